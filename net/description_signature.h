// Signed update descriptions: the Ed25519 public keys brivaner.ini gives, the base64
// signature file fetched beside update.ini, and the check of one against the other. The
// verification is the platform's CryptoAPI (CALG_ED25519).
#pragma once

#include "ce/types.h"

constexpr DWORD UPDATE_KEY_SIZE = 32;
constexpr DWORD UPDATE_SIGNATURE_SIZE = 64;
// The most of a signature file that is read. Its base64 is 88 characters; a line end or blanks
// around it leave ample room. A larger file is refused without being read further.
constexpr DWORD SIGNATURE_FILE_MAX = 1024;

// TRUE when `text` is the base64 of exactly 32 bytes (blanks, tabs and line ends anywhere are
// skipped; padding and the bits after the last byte as RFC 4648 has them), which are then
// copied to `key`. FALSE for a null or empty text and anything else, with `key` unspecified.
BOOL ParseUpdateKey(LPCSTR text, BYTE* key);

// TRUE when the `length` bytes at `text` are the base64 of exactly 64 bytes (the same rules),
// copied to `signature`.
BOOL ParseSignatureText(const char* text, DWORD length, BYTE* signature);

enum class SignatureCheck {
  kMatches,             // made by one of the keys
  kMissing,             // the signature file can't be opened
  kTooLarge,            // the signature file holds more than SIGNATURE_FILE_MAX bytes
  kMalformed,           // not the base64 of 64 bytes (an empty file included)
  kNoMatch,             // a signature, made by none of the keys
  kDescriptionTooLarge, // the description is larger than CRYPT_ED25519_MESSAGE_MAX
  kUnreadable,          // the description can't be read, or the CryptoAPI failed
};

// Checks the signature in the file at `signaturePath` over the exact bytes of the file at
// `descriptionPath` (device paths in the ANSI code page) against each of the `keyCount` keys
// in turn. `matchedKey` (when not null) receives the index of the key that made it, or -1.
// Reads at most SIGNATURE_FILE_MAX + 1 bytes of the signature file, and the description in
// chunks; nothing is deleted or changed.
SignatureCheck CheckDescriptionSignature(LPCSTR descriptionPath, LPCSTR signaturePath,
                                         const BYTE (*keys)[UPDATE_KEY_SIZE], int keyCount, int* matchedKey);
