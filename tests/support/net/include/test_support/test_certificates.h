// Certificates made at test time for TLS servers on loopback: a certificate authority of the
// test's own, server certificates it signs, and self-signed ones. Every key is a fresh EC
// P-256 key that lives only in the test's memory and the files the test writes.
#pragma once

#include <memory>
#include <string>

namespace testing_support {

struct TlsIdentity {
  std::string certificatePem;
  std::string keyPem;
};

// Validity of a server certificate, in seconds from now.
struct Validity {
  long from = -3600;
  long to = 86400;
};

class TestCa {
 public:
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's own certificate.
  const std::string& CertificatePem() const;
  // A server certificate for the IP address `address` (its only name), signed by this
  // authority.
  TlsIdentity Issue(const std::string& address, Validity validity = {}) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// A server certificate for `address`, signed by its own key.
TlsIdentity SelfSigned(const std::string& address);

}  // namespace testing_support
