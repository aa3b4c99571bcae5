/*
 * Opens the file, runs the line lookup and closes the file whatever the result. Arguments are
 * checked first, so a bad call opens nothing.
 */
#include "ce/crt.h"
#include "settings/ini_reader.h"

int ReadIniString(const char* path, const char* section, const char* key, char* value,
                  DWORD valueSize) {
  if (!path || !section || !key || !value || valueSize == 0) return -1;
  std::FILE* file = ce::fopen(path, "r");
  if (!file) return -1;
  IniLines lines(file);
  const int result = ReadIniStringFrom(lines, section, key, value, valueSize);
  std::fclose(file);
  return result;
}
