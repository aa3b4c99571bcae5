/*
 * Builds X.509 certificates in memory and returns them as PEM text. Make does the work for
 * authorities and servers alike: an empty address selects an authority, and a null issuer a
 * certificate signed by its own key. TestCa keeps its key and certificate so that Issue can pass
 * them to Make as the issuer. Require turns a failed OpenSSL step into an exception that names the
 * step.
 */
#include "test_support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>

namespace testing_support {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Require(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension is freed here whether or not that worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  Require(added, "adding an extension");
}

struct Subject {
  std::string commonName;
  std::string address;  // empty for an authority
  Validity validity;
};

// A certificate for `key`, signed by `issuerKey` under `issuer` (null: by `key` itself).
Certificate Make(EVP_PKEY* key, const Subject& subject, X509* issuer, EVP_PKEY* issuerKey) {
  Certificate certificate(X509_new());
  X509* x = certificate.get();
  Require(x != nullptr, "allocation");
  std::uint64_t serial = 0;
  Require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // Version 2 stands for X.509 v3, which extensions require. The shift clears the serial's top
  // bit, so it stays positive within eight bytes. The dates are offsets from now in seconds: -3600
  // is an hour ago.
  Require(X509_set_version(x, 2) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), subject.validity.from) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x), subject.validity.to) != nullptr &&
              X509_set_pubkey(x, key) == 1,
          "fields");
  // The name belongs to the certificate: it is changed in place and must not be freed.
  X509_NAME* name = X509_get_subject_name(x);
  Require(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC,
              reinterpret_cast<const unsigned char*>(subject.commonName.c_str()), -1, -1, 0) == 1,
          "name");
  // A self-signed certificate takes its own name as issuer, so this must follow the common name.
  Require(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Tells the extension builder whose keys to use for the two key identifiers; the public key must
  // be set by now.
  X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
  const bool authority = subject.address.empty();
  AddExtension(x, context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(x, context, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // Must come before the authority identifier: in a self-signed certificate that one is taken from
  // this very extension.
  AddExtension(x, context, NID_subject_key_identifier, "hash");
  AddExtension(x, context, NID_authority_key_identifier, "keyid:always");
  if (!authority) {
    // Clients that connect to an IP address look for it in this entry; the common name is just a
    // label.
    AddExtension(x, context, NID_subject_alt_name, "IP:" + subject.address);
    AddExtension(x, context, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields and extensions above. X509_sign
  // returns the signature's size, hence the test for more than 0.
  Require(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

// `write` gets a memory BIO and returns 1 on success, as the PEM_write_bio functions do.
template <class Write>
std::string Pem(Write write) {
  BIO* out = BIO_new(BIO_s_mem());
  Require(out != nullptr && write(out) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // Copied because the bytes belong to the BIO and go away with it.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return pem;
}

TlsIdentity IdentityOf(X509* certificate, EVP_PKEY* key) {
  return {Pem([&](BIO* out) { return PEM_write_bio_X509(out, certificate); }),
          Pem([&](BIO* out) {
            return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCa::Parts {
  Key key;
  Certificate certificate;
  std::string pem;
};

// The empty address makes this an authority, and the null issuer makes it sign itself. It is valid
// from a day ago to ten days ahead.
TestCa::TestCa(const std::string& name) : parts_(std::make_unique<Parts>()) {
  parts_->key = NewKey();
  // Valid well around now, so that only the server certificates' dates are ever at stake.
  parts_->certificate =
      Make(parts_->key.get(), {name, "", {-86400, 10 * 86400}}, nullptr, nullptr);
  // Converted once, so CertificatePem can return a reference that lasts as long as the object.
  parts_->pem = Pem([&](BIO* out) { return PEM_write_bio_X509(out, parts_->certificate.get()); });
}

// Must stand where Parts is complete, since unique_ptr deletes it here.
TestCa::~TestCa() = default;

const std::string& TestCa::CertificatePem() const { return parts_->pem; }

TlsIdentity TestCa::Issue(const std::string& address, Validity validity) const {
  // Each call makes a new key, so two identities for one address still differ.
  Key key = NewKey();
  Certificate certificate = Make(key.get(), {"server " + address, address, validity},
                                 parts_->certificate.get(), parts_->key.get());
  return IdentityOf(certificate.get(), key.get());
}

TlsIdentity SelfSigned(const std::string& address) {
  Key key = NewKey();
  // The empty braces take Validity's defaults, an hour ago to a day ahead. As the address is set,
  // the certificate is marked as no authority although it signs itself.
  Certificate certificate = Make(key.get(), {"self " + address, address, {}}, nullptr, nullptr);
  return IdentityOf(certificate.get(), key.get());
}

}  // namespace testing_support
