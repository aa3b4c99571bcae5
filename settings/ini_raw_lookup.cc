/*
 * Searches a bounded copy of the text for the header, then for the key, then for the end of the
 * line. The copy is needed because strstr wants a terminator, which the input need not have.
 */
#include <cstring>

#include "settings/ini_internal.h"
#include "settings/ini_reader.h"

int FindRawIniValue(const char* text, std::size_t length, const char* section, const char* key,
                    char* value, DWORD valueSize) {
  if (!text || !section || !key || !value || valueSize == 0) return -1;
  char examined[INI_RAW_TEXT_SIZE + 1];
  const std::size_t n = length < INI_RAW_TEXT_SIZE ? length : INI_RAW_TEXT_SIZE;
  std::memcpy(examined, text, n);
  examined[n] = '\0';

  char header[INI_HEADER_SIZE];
  if (!FormatIniHeader(header, section)) return -1;
  const char* start = std::strstr(examined, header);
  if (!start) return -1;
  // Any "[" after the header's own opens the next section, even one inside a value.
  const char* next = std::strchr(start + 1, '[');
  const char* found = std::strstr(start, key);
  // A match beyond `next` belongs to a later section.
  if (!found || (next && found > next)) return -1;

  const char* begin = found + std::strlen(key);
  const char* end = nullptr;
  // With a later section the value runs up to LF and keeps a CR before it: "A=1\r\n" gives "1\r".
  // In the last section CR LF is tried first, which gives "1".
  if (next) {
    end = std::strchr(begin, '\n');
  } else {
    end = std::strstr(begin, "\r\n");
    if (!end) end = std::strchr(begin, '\n');
  }
  CopyIniValue(value, valueSize, begin, end ? static_cast<std::size_t>(end - begin) : std::strlen(begin));
  return 0;
}
