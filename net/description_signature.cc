/*
 * Checks a detached Ed25519 signature file over a description file against a list of public keys.
 * The signature is read and decoded first, so the description is opened only once 64 signature
 * bytes are in hand. The description then goes into one hash object, and the keys are tried on it
 * in order until one verifies. The helpers share the public result type: their kMatches means only
 * that their own step succeeded, and it becomes the final answer only after a key has verified.
 */
#include "net/description_signature.h"

#include <cstring>

#include "ce/crypt.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "settings/text_helpers.h"

namespace {

constexpr DWORD kReadChunk = 16384;

// Exactly `size` bytes of base64 in `text` (length 0: up to its NUL) into `out`.
BOOL DecodeExactly(const char* text, DWORD length, BYTE* out, DWORD size) {
  if (!text) return FALSE;
  DWORD needed = 0;
  // Asking for the size first keeps a long text from ever reaching the caller's buffer.
  if (!CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64, nullptr, &needed, nullptr, nullptr) ||
      needed != size) {
    return FALSE;
  }
  // `needed` equals `size` here, so it tells the decoder the true capacity of `out`.
  return CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64, out, &needed, nullptr, nullptr);
}

HANDLE OpenForReading(LPCSTR path) {
  WCHAR widePath[MAX_PATH];
  // A path that can't be converted is reported like a file that can't be opened.
  if (!AnsiToWide(widePath, path, MAX_PATH, CP_ACP)) return INVALID_HANDLE_VALUE;
  const HANDLE file = CreateFileW(widePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // Folds a null handle into INVALID_HANDLE_VALUE, so callers have one failure value to test.
  return file ? file : INVALID_HANDLE_VALUE;
}

// Up to `capacity` bytes from the start of the file; the count read, or -1 when reading failed.
long ReadStart(HANDLE file, char* buffer, DWORD capacity) {
  DWORD total = 0;
  // One ReadFile may return less than asked, so it repeats until the buffer is full or a read of 0
  // bytes marks the end.
  while (total < capacity) {
    DWORD read = 0;
    if (!ReadFile(file, buffer + total, capacity - total, &read, nullptr)) return -1;
    if (read == 0) break;
    total += read;
  }
  return static_cast<long>(total);
}

// The signature file's 64 bytes, or why there are none.
SignatureCheck ReadSignature(LPCSTR path, BYTE* signature) {
  const HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return SignatureCheck::kMissing;
  // The extra byte tells a file at the limit from a larger one: 1024 bytes give a size of 1024 and
  // pass, while a longer file fills all 1025 and is refused.
  char text[SIGNATURE_FILE_MAX + 1];
  const long size = ReadStart(file, text, sizeof text);
  CloseHandle(file);
  if (size < 0) return SignatureCheck::kMissing;
  if (size > static_cast<long>(SIGNATURE_FILE_MAX)) return SignatureCheck::kTooLarge;
  if (size == 0 || !ParseSignatureText(text, static_cast<DWORD>(size), signature)) return SignatureCheck::kMalformed;
  return SignatureCheck::kMatches;
}

// Feeds the whole file into `hash`; kMatches when it all went in.
SignatureCheck HashFile(LPCSTR path, HCRYPTHASH hash) {
  const HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return SignatureCheck::kUnreadable;
  SignatureCheck result = SignatureCheck::kMatches;
  BYTE chunk[kReadChunk];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, kReadChunk, &read, nullptr)) {
      result = SignatureCheck::kUnreadable;
      break;
    }
    if (read == 0) break;
    if (!CryptHashData(hash, chunk, read, 0)) {
      // The error is read before CloseHandle, which could replace it. Only NTE_BAD_LEN is put down
      // to the description's size.
      result = GetLastError() == NTE_BAD_LEN ? SignatureCheck::kDescriptionTooLarge : SignatureCheck::kUnreadable;
      break;
    }
  }
  CloseHandle(file);
  return result;
}

// Whether `key` made `signature` of the message in `hash`; FALSE also when the key can't be
// imported.
bool MadeBy(HCRYPTPROV provider, HCRYPTHASH hash, const BYTE* key, const BYTE* signature) {
  // The blob is the header followed directly by the raw key, 8 + 32 = 40 bytes.
  BYTE blob[sizeof(PUBLICKEYSTRUC) + UPDATE_KEY_SIZE];
  const PUBLICKEYSTRUC header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_ED25519};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, key, UPDATE_KEY_SIZE);
  HCRYPTKEY imported = 0;
  if (!CryptImportKey(provider, blob, sizeof blob, 0, 0, &imported)) return false;
  const BOOL valid = CryptVerifySignatureW(hash, signature, UPDATE_SIGNATURE_SIZE, imported, nullptr, 0);
  CryptDestroyKey(imported);
  return valid == TRUE;
}

}  // namespace

BOOL ParseUpdateKey(LPCSTR text, BYTE* key) {
  // Length 0 makes the decoder read up to the NUL.
  return text && text[0] && DecodeExactly(text, 0, key, UPDATE_KEY_SIZE);
}

BOOL ParseSignatureText(const char* text, DWORD length, BYTE* signature) {
  // Length 0 must be refused here: the decoder would take it as "up to the NUL", and
  // ReadSignature's buffer has no terminator.
  return length > 0 && DecodeExactly(text, length, signature, UPDATE_SIGNATURE_SIZE);
}

SignatureCheck CheckDescriptionSignature(LPCSTR descriptionPath, LPCSTR signaturePath,
                                         const BYTE (*keys)[UPDATE_KEY_SIZE], int keyCount, int* matchedKey) {
  // Set before the first return, so a failure at any step leaves -1.
  if (matchedKey) *matchedKey = -1;
  BYTE signature[UPDATE_SIGNATURE_SIZE];
  const SignatureCheck read = ReadSignature(signaturePath, signature);
  if (read != SignatureCheck::kMatches) return read;

  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT needs no stored key container, which suits a check that only imports
  // public keys.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return SignatureCheck::kUnreadable;
  }
  HCRYPTHASH hash = 0;
  SignatureCheck result = SignatureCheck::kUnreadable;
  if (CryptCreateHash(provider, CALG_ED25519, 0, 0, &hash)) {
    result = HashFile(descriptionPath, hash);
    if (result == SignatureCheck::kMatches) {
      // kNoMatch keeps the loop going and is also the answer when `keyCount` is 0.
      result = SignatureCheck::kNoMatch;
      for (int i = 0; i < keyCount && result == SignatureCheck::kNoMatch; ++i) {
        if (MadeBy(provider, hash, keys[i], signature)) {
          result = SignatureCheck::kMatches;
          if (matchedKey) *matchedKey = i;
        }
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return result;
}
