// The values the program keeps of its own in the registry, under
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\Brivaner, so that they survive a restart of the
// handset.
#pragma once

#include "ce/types.h"

// The DWORD `name`; false when it is missing or of another type.
bool ReadProgramDword(LPCWSTR name, DWORD& value);
// Writes the DWORD `name`, creating the key; false when it couldn't be written.
bool WriteProgramDword(LPCWSTR name, DWORD value);
// The string `name` into `out` (`units` UTF-16 units, terminator included); false, with `out`
// empty, when it is missing, of another type or doesn't fit.
bool ReadProgramString(LPCWSTR name, LPWSTR out, DWORD units);
// Writes the string `name`, creating the key; false when it couldn't be written.
bool WriteProgramString(LPCWSTR name, LPCWSTR text);
