// Ed25519 signature checks through the CryptoAPI calls: the key blob and the message are
// checked here, the verification itself is libcrypto's (EVP_DigestVerify).
#include <openssl/evp.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "crypt_objects.h"

namespace {

using ce::crypt::CryptContext;
using ce::crypt::CryptHash;
using ce::crypt::Fail;
using ce::crypt::Find;
using ce::crypt::Forget;

// Gathers the message in pieces and keeps it until a verification reads it as one block. Both
// methods hold the mutex, so no piece can move the buffer while libcrypto is reading it.
class Ed25519Message final : public CryptHash {
 public:
  ALG_ID Algorithm() const override { return CALG_ED25519; }

  DWORD Add(const BYTE* data, DWORD length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (checked_) return NTE_BAD_HASH_STATE;
    // The limit less the current size can't wrap, because message_ never grows past the limit. A
    // piece that doesn't fit is refused whole: with 1 byte of room left, a piece of 2 adds
    // nothing.
    if (length > CRYPT_ED25519_MESSAGE_MAX - message_.size()) return NTE_BAD_LEN;
    message_.insert(message_.end(), data, data + length);
    return 0;
  }

  // Whether `signature` is `key`'s signature of the message; the message takes no more data.
  bool Verify(EVP_PKEY* key, const BYTE* signature, DWORD length) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set before the outcome is known, so a failed check closes the message to Add as well. Verify
    // doesn't test the flag itself, so one message can be tried against several keys.
    checked_ = true;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) return false;
    // Ed25519 takes no digest of its own: the message goes to EVP_DigestVerify whole.
    const bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                       EVP_DigestVerify(context, signature, length, message_.data(), message_.size()) == 1;
    EVP_MD_CTX_free(context);
    return valid;
  }

 private:
  std::mutex mutex_;
  std::vector<BYTE> message_;
  bool checked_ = false;
};

// Owns the EVP_PKEY from construction on. Lookups hand out a shared_ptr, so a verification that
// has already found the key can finish even if another thread destroys the handle meanwhile.
class Ed25519Key final : public ce::KernelObject {
 public:
  explicit Ed25519Key(EVP_PKEY* key) : key_(key) {}
  ~Ed25519Key() override { EVP_PKEY_free(key_); }
  EVP_PKEY* get() const { return key_; }

 private:
  EVP_PKEY* const key_;
};

}  // namespace

std::shared_ptr<CryptHash> ce::crypt::NewEd25519Message() { return std::make_shared<Ed25519Message>(); }

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD dataLength, HCRYPTKEY importKey,
                    DWORD flags, HCRYPTKEY* key) {
  // The output is zeroed ahead of the other checks, so a later refusal leaves the caller with 0
  // and not a stale value.
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  if (!Find<CryptContext>(provider)) return FALSE;
  if (importKey != 0) return Fail(NTE_BAD_KEY);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (!data || dataLength < sizeof(PUBLICKEYSTRUC)) return Fail(NTE_BAD_DATA);
  PUBLICKEYSTRUC header;
  // Copied out because the caller's bytes may not be aligned for the struct.
  std::memcpy(&header, data, sizeof header);
  if (header.bType != PUBLICKEYBLOB) return Fail(NTE_BAD_TYPE);
  if (header.bVersion != CUR_BLOB_VERSION) return Fail(NTE_BAD_VER);
  if (header.aiKeyAlg != CALG_ED25519) return Fail(NTE_BAD_ALGID);
  // The length must match exactly, 8 bytes of header and 32 of key making 40, so trailing bytes
  // are refused too.
  if (dataLength != sizeof header + ED25519_PUBLIC_KEY_SIZE) return Fail(NTE_BAD_DATA);
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data + sizeof header,
                                              ED25519_PUBLIC_KEY_SIZE);
  if (!raw) return Fail(NTE_BAD_KEY);
  *key = reinterpret_cast<HCRYPTKEY>(ce::AddHandle(std::make_shared<Ed25519Key>(raw)));
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) { return Forget<Ed25519Key>(key); }

BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLength,
                           HCRYPTKEY key, LPCWSTR description, DWORD flags) {
  auto any = Find<CryptHash>(hash);
  if (!any) return FALSE;
  auto publicKey = Find<Ed25519Key>(key);
  if (!publicKey) return FALSE;
  if (description || flags != 0) return Fail(NTE_BAD_FLAGS);
  // Both handles have been found by now; a hash of another kind is a valid handle but holds no
  // message to check.
  auto message = std::dynamic_pointer_cast<Ed25519Message>(any);
  if (!message) return Fail(NTE_BAD_ALGID);
  if (!signature || signatureLength != ED25519_SIGNATURE_SIZE) return Fail(NTE_BAD_SIGNATURE);
  return message->Verify(publicKey->get(), signature, signatureLength) ? TRUE : Fail(NTE_BAD_SIGNATURE);
}
