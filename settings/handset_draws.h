// What a handset draws once from its random source (CeGenRandom) and keeps in the program's
// registry key (settings/program_key.h): its rollout draw and its handset id. Both are made on
// first use and never again while they are kept, so the same handset answers the same way to
// every release and in every report.
#pragma once

#include "ce/types.h"

// "RolloutDraw", a DWORD 0..99, uniformly drawn. A handset takes a version offered to P % of
// the fleet when its draw is below P. When no draw can be kept (the registry can't be
// written, no random bytes), 99: such a handset is the last to go, in no share below 100,
// rather than drawing afresh on every run and so, sooner or later, joining any share.
DWORD RolloutDraw();

constexpr DWORD HANDSET_ID_DIGITS = 16;
// "HandsetId", 16 lowercase hexadecimal digits from 8 random bytes: nothing of the handset or
// its user, only a name under which the log server can count it. Into `out` with its
// terminator. When none can be kept, one made for this run (or zeros without random bytes).
void HandsetId(char (&out)[HANDSET_ID_DIGITS + 1]);
