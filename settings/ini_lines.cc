/*
 * Hands out the next line through fgets, or copies it from memory by the same rules and advances
 * `pos_`.
 */
#include "settings/ini_reader.h"

bool IniLines::Read(char* line, int size) {
  // With one byte there is room for the terminator only, and the memory loop would report success
  // without advancing.
  if (size < 2) return false;
  if (file_) return std::fgets(line, size, file_) != nullptr;
  if (pos_ >= length_) return false;
  int n = 0;
  while (n + 1 < size && pos_ < length_) {
    const char c = text_[pos_++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return true;
}
