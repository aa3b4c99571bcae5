/*
 * Decides whether a package on disk has the SHA-256 that the caller's text spells. The text is
 * parsed before the file is opened, so a malformed expectation costs no disk access. The file is
 * then fed to a CryptoAPI hash, and the two 32-byte values are compared in binary, which makes the
 * case of the hex digits irrelevant.
 */
#include "net/package_digest.h"

#include <cstring>

#include "ce/crypt.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "settings/text_helpers.h"

namespace {

constexpr DWORD kDigestBytes = 32;
// The file is hashed a chunk at a time, so memory does not grow with the package.
constexpr DWORD kReadChunk = 16384;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digest `text` spells; FALSE unless it is exactly 64 hexadecimal digits.
BOOL ParseDigest(LPCSTR text, BYTE* digest) {
  if (!text) return FALSE;
  for (DWORD i = 0; i < kDigestBytes; ++i) {
    // A terminator met early is no digit, so the text is never read past its end.
    const int high = HexDigitValue(text[2 * i]);
    if (high < 0) return FALSE;
    const int low = HexDigitValue(text[2 * i + 1]);
    if (low < 0) return FALSE;
    // "a7" gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<BYTE>(high * 16 + low);
  }
  // A 65th character makes the text too long, even if it is a digit.
  return text[2 * kDigestBytes] == '\0';
}

BOOL HashRestOfFile(HANDLE file, HCRYPTHASH hash) {
  BYTE chunk[kReadChunk];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, kReadChunk, &read, nullptr)) return FALSE;
    // A successful read of 0 bytes is the end of the file; an empty file therefore gets the digest
    // of no data.
    if (read == 0) return TRUE;
    if (!CryptHashData(hash, chunk, read, 0)) return FALSE;
  }
}

BOOL DigestOfFile(HANDLE file, BYTE* digest) {
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT needs no stored key container, which is enough for hashing.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return FALSE;
  }
  HCRYPTHASH hash = 0;
  BOOL done = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  if (done) {
    DWORD size = kDigestBytes;
    done = HashRestOfFile(file, hash) &&
           CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == kDigestBytes;
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return done;
}

}  // namespace

BOOL PackageDigestMatches(LPCSTR packagePath, LPCSTR expectedHex) {
  BYTE expected[kDigestBytes];
  if (!packagePath || !ParseDigest(expectedHex, expected)) return FALSE;
  WCHAR widePath[MAX_PATH];
  if (!AnsiToWide(widePath, packagePath, MAX_PATH, CP_ACP)) return FALSE;
  HANDLE file = CreateFileW(widePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) return FALSE;
  BYTE actual[kDigestBytes];
  const BOOL digested = DigestOfFile(file, actual);
  CloseHandle(file);
  return digested && std::memcmp(actual, expected, kDigestBytes) == 0 ? TRUE : FALSE;
}
