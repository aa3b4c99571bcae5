/*
 * Byte-string helpers that work in place and allocate nothing. Case folding covers ASCII letters
 * only, and the comparison remembers whether the next byte is the trail of a double-byte
 * character, so that byte is compared unfolded.
 */
#include <cstring>

#include "ce/text.h"
#include "settings/ini_reader.h"

namespace {

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// A byte that the ANSI code page can't convert on its own starts a double-byte character.
bool IsLeadByte(unsigned char c) {
  if (c < 0x80) return false;
  const char one[1] = {static_cast<char>(c)};
  WCHAR unit;
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, one, 1, &unit, 1) == 0;
}

}  // namespace

int CompareNoCase(const char* a, const char* b, std::size_t n) {
  bool trail = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    const unsigned char fa = trail ? ca : FoldAscii(ca);
    const unsigned char fb = trail ? cb : FoldAscii(cb);
    if (fa != fb) return fa < fb ? -1 : 1;
    if (ca == '\0') return 0;
    // Testing `ca` alone is enough: bytes that get here are equal or differ only in ASCII case,
    // and an ASCII byte is never a lead byte. A trail byte can't start another character.
    trail = !trail && IsLeadByte(ca);
  }
  return 0;
}

void TrimLeft(char* s) {
  const std::size_t skip = std::strspn(s, " \t");
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  if (skip) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
}

void TrimRight(char* s) {
  for (std::size_t n = std::strlen(s); n > 0; --n) {
    const char c = s[n - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    s[n - 1] = '\0';
  }
}
