// The handset's CryptoAPI, as far as the system uses it: a verify-only context of the AES
// provider type and SHA-256 hashes. Failures come back as FALSE with the last-error code.
//
// Contexts and hashes are handles of this process. A hash keeps working after the context it
// was made under has been released; each must be given back once (CryptDestroyHash,
// CryptReleaseContext), and a handle given back is invalid from then on.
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

// CryptGetHashParam: the algorithm (an ALG_ID), the value (the digest's bytes) and the size
// of the value in bytes (a DWORD).
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

// The CryptoAPI's own last-error codes.
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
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

// Only CALG_SHA_256 (NTE_BAD_ALGID otherwise), without a key (NTE_BAD_KEY) and with flags 0.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
// Adds `length` bytes. Once the value has been read, the hash takes no more data
// (NTE_BAD_HASH_STATE). `flags` must be 0.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// A null `data` asks for the size only (in *length). A buffer smaller than the answer gives
// ERROR_MORE_DATA with the size needed in *length and ends nothing. Reading HP_HASHVAL ends
// the hash; it can be read again and gives the same bytes. NTE_BAD_TYPE for another
// parameter; `flags` must be 0.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                       DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
