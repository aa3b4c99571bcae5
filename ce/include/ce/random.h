// Random bytes from the handset: what the system draws once and keeps (its rollout draw, its
// handset id). On an emulated handset they come from the host's random source, or, when
// device.ini sets random_seed, from a generator seeded with it: every process of that device
// then gets the same bytes in the same order, so tests and rehearsals are reproducible.
#pragma once

#include "ce/types.h"

// Fills `buffer` with `length` random bytes. FALSE, with the last error set, when no bytes
// could be had (a null buffer with a length, or the host's source failing).
BOOL CeGenRandom(DWORD length, LPBYTE buffer);
