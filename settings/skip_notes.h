// The last offer of a newer version each application skipped and told the log server of, kept
// as "<tag>_Skipped" (<tag> "CM" or "AL") in the program's registry key
// (settings/program_key.h): an offer skipped run after run for the same reason is told once.
#pragma once

#include "ce/types.h"

// TRUE when `note` (8-bit text naming the version and the reason) is the one kept for `tag`.
BOOL SkipAlreadyTold(LPCSTR tag, LPCSTR note);
// Keeps `note` for `tag`, in place of the one before.
void RememberSkipTold(LPCSTR tag, LPCSTR note);
