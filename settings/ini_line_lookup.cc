/*
 * Finds a key's value in one forward pass over lines. FindIniSection consumes lines up to and
 * including the header, and ReadIniStringFrom reads on from there, so the input must still stand
 * before the section. The first matching key wins, and a line that starts with "[" ends the
 * search.
 */
#include <cstring>

#include "settings/ini_internal.h"
#include "settings/ini_reader.h"

int FindIniSection(IniLines& lines, const char* section) {
  char header[INI_HEADER_SIZE];
  if (!section || !FormatIniHeader(header, section)) return -1;
  const std::size_t headerLength = std::strlen(header);
  char line[INI_LINE_SIZE];
  while (lines.Read(line, sizeof line)) {
    if (CompareNoCase(line, header, headerLength) == 0) return 0;
  }
  return -1;
}

int FindIniSection(std::FILE* file, const char* section) {
  if (!file) return -1;
  IniLines lines(file);
  return FindIniSection(lines, section);
}

int ReadIniStringFrom(IniLines& lines, const char* section, const char* key, char* value,
                      DWORD valueSize) {
  if (!section || !key || !value || valueSize == 0) return -1;
  if (FindIniSection(lines, section) != 0) return -1;
  const std::size_t keyLength = std::strlen(key);
  char line[INI_LINE_SIZE];
  while (lines.Read(line, sizeof line)) {
    TrimLeft(line);
    if (line[0] == '[') break;
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    char* comment = std::strchr(line, ';');
    // An "=" behind a ";" is comment text, so the line holds no setting. A ";" behind the "=" ends
    // the value: "A=1;x" gives "1".
    if (comment && comment < equals) continue;
    if (comment) *comment = '\0';
    // Only the key's own length is compared: what follows it up to "=" is not examined.
    if (CompareNoCase(line, key, keyLength) != 0) continue;
    char* text = equals + 1;
    TrimLeft(text);
    TrimRight(text);
    CopyIniValue(value, valueSize, text, std::strlen(text));
    return 0;
  }
  // Reached only once the section was found, which is how an absent key differs from an absent
  // section.
  value[0] = '\0';
  return -1;
}
