// The CryptoAPI calls: argument checks, handles and last-error codes here; the digest itself
// is libcrypto's.
#include "ce/crypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "ce/handles.h"
#include "ce/last_error.h"

namespace {

constexpr DWORD kSha256Size = 32;

class CryptContext final : public ce::KernelObject {};

class Sha256Hash final : public ce::KernelObject {
 public:
  Sha256Hash() : context_(EVP_MD_CTX_new()) {}
  ~Sha256Hash() override { EVP_MD_CTX_free(context_); }

  bool Start() { return context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1; }

  // 0 or the last-error code.
  DWORD Add(const BYTE* data, DWORD length) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (finished_) return NTE_BAD_HASH_STATE;
    return EVP_DigestUpdate(context_, data, length) == 1 ? 0 : NTE_BAD_HASH_STATE;
  }

  DWORD Value(BYTE* out) {
    std::lock_guard<std::mutex> guard(mutex_);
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

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

HANDLE AsHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

template <class T>
std::shared_ptr<T> Find(std::uintptr_t value) {
  auto object = ce::LookupHandleAs<T>(AsHandle(value));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Takes the handle out of the table when it names a T; of two threads giving back the same
// handle, one succeeds.
template <class T>
BOOL Forget(std::uintptr_t value) {
  if (!Find<T>(value)) return FALSE;
  return ce::RemoveHandle(AsHandle(value)) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

// Hands out a value of `size` bytes as CryptGetHashParam does.
template <class Fill>
BOOL GiveOut(BYTE* data, DWORD* length, DWORD size, Fill fill) {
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
  if (flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  if (providerType != PROV_RSA_AES) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (container) return Fail(NTE_BAD_KEYSET_PARAM);
  if (providerName) return Fail(NTE_KEYSET_NOT_DEF);
  *provider = reinterpret_cast<HCRYPTPROV>(ce::AddHandle(std::make_shared<CryptContext>()));
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (!Find<CryptContext>(provider)) return FALSE;
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  return Forget<CryptContext>(provider);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (!Find<CryptContext>(provider)) return FALSE;
  if (algorithm != CALG_SHA_256) return Fail(NTE_BAD_ALGID);
  if (key != 0) return Fail(NTE_BAD_KEY);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  auto object = std::make_shared<Sha256Hash>();
  if (!object->Start()) return Fail(NTE_NO_MEMORY);
  *hash = reinterpret_cast<HCRYPTHASH>(ce::AddHandle(object));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto object = Find<Sha256Hash>(hash);
  if (!object) return FALSE;
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (!data && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (const DWORD error = object->Add(data, length)) return Fail(error);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                       DWORD flags) {
  auto object = Find<Sha256Hash>(hash);
  if (!object) return FALSE;
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  switch (parameter) {
    case HP_ALGID:
      return GiveOut(data, length, sizeof(ALG_ID), [](BYTE* out) {
        const ALG_ID algorithm = CALG_SHA_256;
        std::memcpy(out, &algorithm, sizeof algorithm);
        return DWORD{0};
      });
    case HP_HASHSIZE:
      return GiveOut(data, length, sizeof(DWORD), [](BYTE* out) {
        std::memcpy(out, &kSha256Size, sizeof kSha256Size);
        return DWORD{0};
      });
    case HP_HASHVAL:
      return GiveOut(data, length, kSha256Size, [&](BYTE* out) { return object->Value(out); });
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return Forget<Sha256Hash>(hash); }
