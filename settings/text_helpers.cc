/*
 * Converts null-terminated texts between an 8-bit code page and UTF-16, and joins two 8-bit texts,
 * in buffers the caller provides. A result that doesn't fit is refused with null or FALSE and an
 * empty output, not cut. A null output or a capacity with no room is refused before anything is
 * written.
 */
#include "settings/text_helpers.h"

#include <cstring>

#include "ce/text.h"

int WideLength(LPCWSTR s) {
  if (!s) return 0;
  int n = 0;
  while (s[n] != u'\0') ++n;
  return n;
}

LPWSTR AnsiToWide(LPWSTR out, LPCSTR in, int capacity, UINT codePage) {
  if (!out || !in || capacity <= 0) return nullptr;
  out[0] = u'\0';
  // The -1 has the terminator converted too, so it must also fit in capacity. A failed call may
  // have written part of the text, hence the reset.
  if (MultiByteToWideChar(codePage, 0, in, -1, out, capacity) == 0) {
    out[0] = u'\0';
    return nullptr;
  }
  return out;
}

LPSTR WideToAnsi(LPSTR out, LPCWSTR in, int capacity, UINT codePage) {
  if (!out || !in || capacity <= 0) return nullptr;
  out[0] = '\0';
  if (WideCharToMultiByte(codePage, 0, in, -1, out, capacity, nullptr, nullptr) == 0) {
    out[0] = '\0';
    return nullptr;
  }
  return out;
}

BOOL JoinAnsi(LPSTR out, DWORD capacity, LPCSTR first, LPCSTR second) {
  if (!out || capacity == 0) return FALSE;
  // Neither input may be out itself, as it is emptied before their lengths are taken.
  out[0] = '\0';
  if (!first || !second) return FALSE;
  const std::size_t a = std::strlen(first), b = std::strlen(second);
  // A sum equal to capacity is already too long: 8 bytes hold 7 and the terminator, which the
  // second copy brings along with b + 1.
  if (a + b >= capacity) return FALSE;
  std::memcpy(out, first, a);
  std::memcpy(out + a, second, b + 1);
  return TRUE;
}
