// What the handset last told the log server of, where the same thing can happen run after run
// and must be told once: a note (8-bit text naming what was told) kept as a string value of
// the program's registry key (settings/program_key.h). "CM_Skipped" and "AL_Skipped" hold the
// last offer of a newer version each application skipped; "LastRefusal" the last signed
// description refused as a replay or as expired.
#pragma once

#include "ce/types.h"

// TRUE when `note` is the one kept as `value`.
BOOL AlreadyTold(LPCWSTR value, LPCSTR note);
// Keeps `note` as `value`, in place of the one before.
void RememberTold(LPCWSTR value, LPCSTR note);
// Forgets what `value` kept: the next note is told whatever it is.
void ForgetTold(LPCWSTR value);
