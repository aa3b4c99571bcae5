/*
 * Builds section headers and copies values out, so both lookups refuse long names and cut long
 * values alike.
 */
#include "settings/ini_internal.h"

#include <cstdio>
#include <cstring>

#include "settings/ini_reader.h"

bool FormatIniHeader(char* header, const char* section) {
  const int n = std::snprintf(header, INI_HEADER_SIZE, "[%s]", section);
  return n >= 0 && n < INI_HEADER_SIZE;
}

void CopyIniValue(char* value, DWORD valueSize, const char* from, std::size_t length) {
  // A length equal to `valueSize` is cut too, to leave room for the terminator: 4 bytes into a
  // 4-byte buffer keep 3.
  const std::size_t n = length < valueSize ? length : valueSize - 1;
  std::memcpy(value, from, n);
  value[n] = '\0';
}
