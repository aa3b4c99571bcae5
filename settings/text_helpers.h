// Text helpers every subsystem uses at the boundary between its 8-bit texts (the handset's
// ANSI code page) and the UTF-16 Windows calls.
#pragma once

#include "ce/text.h"
#include "ce/types.h"

// Number of UTF-16 units before the terminator; 0 for a null pointer.
int WideLength(LPCWSTR s);

// Converts the NUL-terminated 8-bit text `in`, terminator included, into `out`, which holds
// `capacity` UTF-16 units. Returns `out`, or null when the text doesn't fit or can't be
// converted; `out` is then the empty string. With a null `out` or `in`, or no capacity,
// returns null and touches nothing. Callers pass code page 0 (CP_ACP).
LPWSTR AnsiToWide(LPWSTR out, LPCSTR in, int capacity, UINT codePage);

// The other direction: `capacity` is in bytes; characters the code page lacks become '?'.
LPSTR WideToAnsi(LPSTR out, LPCWSTR in, int capacity, UINT codePage);

// `first` followed by `second` into `out`, which holds `capacity` bytes. FALSE, with `out` the
// empty string, when the two don't fit together with the terminator: a path or URL is never cut.
BOOL JoinAnsi(LPSTR out, DWORD capacity, LPCSTR first, LPCSTR second);
