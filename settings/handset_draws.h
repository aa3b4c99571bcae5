// What a handset draws once from its random source (CeGenRandom) and keeps in the program's
// registry key (settings/program_key.h): its rollout draw. It is made on first use and never
// again while it is kept, so the same handset answers the same way to every release.
#pragma once

#include "ce/types.h"

// "RolloutDraw", a DWORD 0..99, uniformly drawn. A handset takes a version offered to P % of
// the fleet when its draw is below P. When no draw can be kept (the registry can't be
// written, no random bytes), 99: such a handset is the last to go, in no share below 100,
// rather than drawing afresh on every run and so, sooner or later, joining any share.
DWORD RolloutDraw();
