// CryptStringToBinaryA for base64: strict about the alphabet, the padding and the bits after
// the last byte, so that each byte string has exactly one spelling (blanks aside).
#include <cstring>

#include "crypt_objects.h"

namespace {

using ce::crypt::Fail;

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decoded size of `text`, or -1 when it is not base64. With `out` set, the bytes too.
long long Decode(const char* text, DWORD length, BYTE* out) {
  unsigned quad[4];
  int inQuad = 0;
  int padding = 0;
  long long size = 0;
  for (DWORD i = 0; i < length; ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (padding > 0 && c != '=') return -1;  // nothing but padding after padding
    if (c == '=') {
      // Padding only fills the third and fourth places of a group.
      if (inQuad < 2) return -1;
      ++padding;
      quad[inQuad++] = 0;
    } else {
      const int value = SextetOf(c);
      if (value < 0) return -1;
      quad[inQuad++] = static_cast<unsigned>(value);
    }
    if (inQuad == 4) {
      const unsigned bits = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      const int bytes = 3 - padding;
      // The bits a short group leaves over must be zero.
      if ((padding == 1 && (quad[2] & 0x3)) || (padding == 2 && (quad[1] & 0xF))) return -1;
      if (out) {
        const BYTE group[3] = {static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 8),
                               static_cast<BYTE>(bits)};
        std::memcpy(out + size, group, bytes);
      }
      size += bytes;
      inQuad = 0;
      if (padding > 0) padding = 3;  // the group that held padding was the last one
    }
  }
  if (inQuad != 0) return -1;
  return size;
}

}  // namespace

BOOL CryptStringToBinaryA(LPCSTR text, DWORD length, DWORD flags, BYTE* binary,
                          DWORD* binaryLength, DWORD* skip, DWORD* flagsOut) {
  if (!text || !binaryLength || flags != CRYPT_STRING_BASE64) return Fail(ERROR_INVALID_PARAMETER);
  if (length == 0) length = static_cast<DWORD>(std::strlen(text));
  const long long size = Decode(text, length, nullptr);
  if (size < 0) return Fail(ERROR_INVALID_DATA);
  if (skip) *skip = 0;
  if (flagsOut) *flagsOut = CRYPT_STRING_BASE64;
  if (!binary) {
    *binaryLength = static_cast<DWORD>(size);
    return TRUE;
  }
  if (*binaryLength < size) {
    *binaryLength = static_cast<DWORD>(size);
    return Fail(ERROR_MORE_DATA);
  }
  Decode(text, length, binary);
  *binaryLength = static_cast<DWORD>(size);
  return TRUE;
}
