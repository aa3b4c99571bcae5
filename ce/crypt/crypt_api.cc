// The CryptoAPI calls: argument checks, handles and last-error codes here; the digest itself
// is libcrypto's.
#include "ce/crypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "crypt_objects.h"

namespace {

using ce::crypt::CryptContext;
using ce::crypt::CryptHash;
using ce::crypt::Fail;
using ce::crypt::Find;
using ce::crypt::Forget;

constexpr DWORD kSha256Size = 32;

// A SHA-256 digest that takes data through Add until Value first succeeds. From then on the hash
// is finished: its value is kept for repeated reads and Add is refused. The mutex keeps adding and
// finishing apart when threads share one hash.
class Sha256Hash final : public CryptHash {
 public:
  Sha256Hash() : context_(EVP_MD_CTX_new()) {}
  ~Sha256Hash() override { EVP_MD_CTX_free(context_); }

  // Must succeed before Add or Value is used; it also reports a context that the constructor could
  // not allocate.
  bool Start() { return context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1; }

  ALG_ID Algorithm() const override { return CALG_SHA_256; }

  DWORD Add(const BYTE* data, DWORD length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (finished_) return NTE_BAD_HASH_STATE;
    return EVP_DigestUpdate(context_, data, length) == 1 ? 0 : NTE_BAD_HASH_STATE;
  }

  DWORD Value(BYTE* out) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A context can be finalized only once, so the first call stores the result and later ones
    // just copy it.
    if (!finished_) {
      unsigned int size = 0;
      if (EVP_DigestFinal_ex(context_, value_, &size) != 1 || size != kSha256Size) {
        return NTE_BAD_HASH_STATE;
      }
      finished_ = true;
    }
    std::memcpy(out, value_, kSha256Size);
    return 0;
  }

 private:
  std::mutex mutex_;
  EVP_MD_CTX* const context_;
  bool finished_ = false;
  BYTE value_[kSha256Size];
};

// Hands out a value of `size` bytes as CryptGetHashParam does.
template <class Fill>
BOOL GiveOut(BYTE* data, DWORD* length, DWORD size, Fill fill) {
  // Without a buffer only the needed size is reported; a buffer that is too short gets the size as
  // well, but with ERROR_MORE_DATA. `fill` runs only after both checks, so asking for the size of
  // a hash value doesn't finish the hash, and more data can still be added.
  if (!data) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return Fail(ERROR_MORE_DATA);
  }
  if (const DWORD error = fill(data)) return Fail(error);
  *length = size;
  return TRUE;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags) {
  if (!provider) return Fail(ERROR_INVALID_PARAMETER);
  *provider = 0;
  // The flags must be exactly CRYPT_VERIFYCONTEXT, and naming a container or a provider is
  // refused. The handle was zeroed first, so the caller finds 0 there after each of these
  // failures.
  if (flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  if (providerType != PROV_RSA_AES) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (container) return Fail(NTE_BAD_KEYSET_PARAM);
  if (providerName) return Fail(NTE_KEYSET_NOT_DEF);
  *provider = reinterpret_cast<HCRYPTPROV>(ce::AddHandle(std::make_shared<CryptContext>()));
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  // The lookup comes first, so a bad handle is noticed ahead of bad flags; with bad flags the
  // context stays open.
  if (!Find<CryptContext>(provider)) return FALSE;
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  return Forget<CryptContext>(provider);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (!Find<CryptContext>(provider)) return FALSE;
  if (algorithm != CALG_SHA_256 && algorithm != CALG_ED25519) return Fail(NTE_BAD_ALGID);
  if (key != 0) return Fail(NTE_BAD_KEY);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  std::shared_ptr<CryptHash> object;
  if (algorithm == CALG_ED25519) {
    object = ce::crypt::NewEd25519Message();
  } else if (auto sha = std::make_shared<Sha256Hash>(); sha->Start()) {
    object = std::move(sha);
  }
  // Still null when Start failed, since `sha` is moved into `object` only after it succeeds.
  if (!object) return Fail(NTE_NO_MEMORY);
  *hash = reinterpret_cast<HCRYPTHASH>(ce::AddHandle(object));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto object = Find<CryptHash>(hash);
  if (!object) return FALSE;
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (!data && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (const DWORD error = object->Add(data, length)) return Fail(error);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                       DWORD flags) {
  auto any = Find<CryptHash>(hash);
  if (!any) return FALSE;
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  // Answered before the cast below, since both kinds of hash have an algorithm id.
  if (parameter == HP_ALGID) {
    return GiveOut(data, length, sizeof(ALG_ID), [&](BYTE* out) {
      const ALG_ID algorithm = any->Algorithm();
      std::memcpy(out, &algorithm, sizeof algorithm);
      return DWORD{0};
    });
  }
  // A message kept for Ed25519 has no value of its own.
  auto object = std::dynamic_pointer_cast<Sha256Hash>(any);
  if (!object) return Fail(NTE_BAD_TYPE);
  switch (parameter) {
    case HP_HASHSIZE:
      return GiveOut(data, length, sizeof(DWORD), [](BYTE* out) {
        std::memcpy(out, &kSha256Size, sizeof kSha256Size);
        return DWORD{0};
      });
    case HP_HASHVAL:
      // Reading the value finishes the hash, so a later CryptHashData on it fails with
      // NTE_BAD_HASH_STATE.
      return GiveOut(data, length, kSha256Size, [&](BYTE* out) { return object->Value(out); });
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return Forget<CryptHash>(hash); }
