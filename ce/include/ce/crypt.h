// The handset's CryptoAPI, as far as the system uses it: a verify-only context of the AES
// provider type, SHA-256 hashes, Ed25519 signature checks with imported public keys, and
// base64 text to bytes. Failures come back as FALSE with the last-error code.
//
// Contexts, hashes and keys are handles of this process. A hash or key keeps working after the
// context it was made under has been released; each must be given back once (CryptDestroyHash,
// CryptDestroyKey, CryptReleaseContext), and a handle given back is invalid from then on.
#pragma once

#include <cstdint>

#include "ce/types.h"

using HCRYPTPROV = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using ALG_ID = unsigned int;

constexpr DWORD PROV_RSA_AES = 24;
// A context for hashing and verifying only: it opens no key container, so the container name
// must be null.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;

constexpr ALG_ID CALG_SHA_256 = 0x800C;
// Ed25519 (pure, RFC 8032), this layer's own identifier in the signature class. As a hash
// algorithm it keeps the message itself, since Ed25519 signs the message, not a digest of it;
// as a key algorithm it names a 32-byte public key.
constexpr ALG_ID CALG_ED25519 = 0x2030;
// The most a CALG_ED25519 hash keeps; more data is refused with NTE_BAD_LEN.
constexpr DWORD CRYPT_ED25519_MESSAGE_MAX = 1024 * 1024;
constexpr DWORD ED25519_PUBLIC_KEY_SIZE = 32;
constexpr DWORD ED25519_SIGNATURE_SIZE = 64;

// A key blob's header, followed by the key's bytes (for CALG_ED25519 the 32 raw bytes of the
// public key, as RFC 8032 encodes it).
struct PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
constexpr BYTE PUBLICKEYBLOB = 0x6;
constexpr BYTE CUR_BLOB_VERSION = 2;

// CryptStringToBinaryA: the text is base64.
constexpr DWORD CRYPT_STRING_BASE64 = 0x1;

// CryptGetHashParam: the algorithm (an ALG_ID), the value (the digest's bytes) and the size
// of the value in bytes (a DWORD).
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

// The CryptoAPI's own last-error codes.
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
constexpr DWORD NTE_BAD_LEN = 0x80090004u;
constexpr DWORD NTE_BAD_DATA = 0x80090005u;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006u;
constexpr DWORD NTE_BAD_VER = 0x80090007u;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
constexpr DWORD NTE_NO_MEMORY = 0x8009000Eu;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
constexpr DWORD NTE_BAD_KEYSET_PARAM = 0x8009001Fu;

// Only PROV_RSA_AES with CRYPT_VERIFYCONTEXT, no container and no provider name (the type's
// default provider): NTE_PROV_TYPE_NOT_DEF for another type, NTE_BAD_FLAGS without
// CRYPT_VERIFYCONTEXT or with other flags, NTE_BAD_KEYSET_PARAM for a container name,
// NTE_KEYSET_NOT_DEF for a provider name.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags);
// `flags` must be 0.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// Only CALG_SHA_256 or CALG_ED25519 (NTE_BAD_ALGID otherwise), without a key (NTE_BAD_KEY)
// and with flags 0.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
// Adds `length` bytes. Once the value has been read (or, for CALG_ED25519, a signature checked),
// the hash takes no more data (NTE_BAD_HASH_STATE). A CALG_ED25519 hash refuses data beyond
// CRYPT_ED25519_MESSAGE_MAX in all (NTE_BAD_LEN, keeping what it had). `flags` must be 0.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// A null `data` asks for the size only (in *length). A buffer smaller than the answer gives
// ERROR_MORE_DATA with the size needed in *length and ends nothing. Reading HP_HASHVAL ends
// the hash; it can be read again and gives the same bytes. NTE_BAD_TYPE for another
// parameter, and for anything but HP_ALGID of a CALG_ED25519 hash; `flags` must be 0.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                       DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Imports a public key: a PUBLICKEYSTRUC of type PUBLICKEYBLOB, version CUR_BLOB_VERSION and
// algorithm CALG_ED25519, followed by exactly ED25519_PUBLIC_KEY_SIZE bytes. NTE_BAD_TYPE,
// NTE_BAD_VER or NTE_BAD_ALGID for another header, NTE_BAD_DATA for another length or a
// null blob; `importKey` must be 0 (NTE_BAD_KEY) and `flags` 0 (NTE_BAD_FLAGS).
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD dataLength, HCRYPTKEY importKey,
                    DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// TRUE when `signature` is a valid Ed25519 signature by `key` of the message the CALG_ED25519
// `hash` holds; FALSE with NTE_BAD_SIGNATURE for any other signature (of another length
// included). The message can be checked against several keys in turn. NTE_BAD_ALGID for a
// SHA-256 hash; `description` must be null and `flags` 0 (NTE_BAD_FLAGS).
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLength,
                           HCRYPTKEY key, LPCWSTR description, DWORD flags);

// Decodes the base64 text of `length` characters (0: up to its NUL) into `binary`. Only
// CRYPT_STRING_BASE64: the alphabet of RFC 4648 with "=" padding, the bits after the last byte
// zero; blanks, tabs, CR and LF anywhere are skipped. ERROR_INVALID_DATA for any other text,
// ERROR_INVALID_PARAMETER for other flags or null text or length. A null `binary` asks for the
// size only; a buffer too small gives ERROR_MORE_DATA with the size needed in *binaryLength.
// `skip` and `flagsOut` may be null; when given they receive 0 and CRYPT_STRING_BASE64.
BOOL CryptStringToBinaryA(LPCSTR text, DWORD length, DWORD flags, BYTE* binary,
                          DWORD* binaryLength, DWORD* skip, DWORD* flagsOut);
