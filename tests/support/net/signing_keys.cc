/*
 * Makes digests, base64 and Ed25519 signatures with OpenSSL. A SigningKey holds just its 32-byte
 * seed; PrivateKey rebuilds the OpenSSL key from it for each operation and the smart pointer frees
 * it afterwards. Copies of a SigningKey therefore share no OpenSSL state. Ed25519 signing uses no
 * random input, so the same seed and message give the same signature.
 */
#include "test_support/signing_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key PrivateKey(const std::string& seed) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  // OpenSSL returns null for a seed that isn't 32 bytes long, among other failures.
  if (!key) throw std::runtime_error("Ed25519 test key can't be made");
  return key;
}

}  // namespace

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends. 32 bytes need 4 * 11 + 1 = 45, and the resize below cuts the text to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

SigningKey::SigningKey(unsigned char seed) : seed_(32, static_cast<char>(seed)) {}

std::optional<SigningKey> SigningKey::FromPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  // Rejects text that holds no private key, and keys of other kinds such as RSA.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  std::string seed(32, '\0');
  // Goes in as the room available and comes back as the length written.
  std::size_t size = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &size) != 1 ||
      size != seed.size()) {
    return std::nullopt;
  }
  return SigningKey(std::move(seed));
}

std::string SigningKey::PublicBase64() const {
  const Key key = PrivateKey(seed_);
  std::string raw(32, '\0');
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
  return Base64(raw);
}

std::string SigningKey::Sign(const std::string& message) const {
  const Key key = PrivateKey(seed_);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing; it also takes the message in one
  // call, not in pieces.
  const bool signedIt = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get()) == 1 &&
                        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Freed before the check, so the throw doesn't leak it.
  EVP_MD_CTX_free(context);
  if (!signedIt || size != 64) throw std::runtime_error("Ed25519 test signature can't be made");
  return signature;
}

std::string SigningKey::PrivatePem() const {
  const Key key = PrivateKey(seed_);
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher leaves the key unencrypted, so no password is needed to read it.
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before BIO_free.
  std::string pem(data, size);
  BIO_free(bio);
  return pem;
}

}  // namespace testing_support
