// Pieces that both INI lookups share.
#pragma once

#include <cstddef>

#include "ce/types.h"

// Writes "[section]" into `header` (INI_HEADER_SIZE bytes); false when the name doesn't fit.
bool FormatIniHeader(char* header, const char* section);

// Copies `length` bytes of `from` into `value` and terminates it, cutting to `valueSize` - 1
// bytes when the value is longer (`valueSize` is at least 1).
void CopyIniValue(char* value, DWORD valueSize, const char* from, std::size_t length);
