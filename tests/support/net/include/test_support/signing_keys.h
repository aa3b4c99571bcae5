// What an operator makes with stock tools to bind packages and update descriptions: package
// digests, and Ed25519 keys made in memory from a fixed seed, so that a test's keys and
// signatures are the same at every run.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// Standard base64 with padding, on one line (as `base64 -w0` writes it).
std::string Base64(const std::string& bytes);
// The SHA-256 of `bytes` in lower-case hex, as `sha256sum` prints it: update.ini's
// CM_SHA256= / AL_SHA256= value for a package.
std::string Sha256Hex(const std::string& bytes);

class SigningKey {
 public:
  // Every byte of the 32-byte private seed is `seed`.
  explicit SigningKey(unsigned char seed);
  // The key of an Ed25519 private key in PEM (as `openssl genpkey -algorithm ed25519` writes
  // it); none for anything else.
  static std::optional<SigningKey> FromPem(const std::string& pem);

  // The raw 32-byte public key in base64: brivaner.ini's UPDATE_KEY= value.
  std::string PublicBase64() const;
  // The raw 64-byte Ed25519 signature of `message`.
  std::string Sign(const std::string& message) const;
  // What `openssl pkeyutl -sign -rawin ... | base64 -w0` gives: update.ini.sig's contents.
  std::string SignatureFile(const std::string& message) const { return Base64(Sign(message)); }
  // The private key as `openssl genpkey -algorithm ed25519` writes it (PKCS#8 PEM).
  std::string PrivatePem() const;

 private:
  explicit SigningKey(std::string seed) : seed_(std::move(seed)) {}
  std::string seed_;
};

}  // namespace testing_support
