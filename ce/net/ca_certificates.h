// Certificate authorities read from a PEM file on the device, for the TLS connection of one
// request.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ce/types.h"

namespace ce::net {

class CaCertificates {
 public:
  // Reads every PEM certificate of the device file `devicePath` (text around them is
  // skipped). 0, or the handset's error code: the file call's when the file can't be opened or
  // read, ERROR_INTERNET_INVALID_CA when it holds no certificate or is over 1 MiB.
  DWORD Load(const std::u16string& devicePath);

  // Adds them to `store`, next to what it holds already. False when one could not be added.
  bool AddTo(X509_STORE* store) const;

  bool empty() const { return certificates_.empty(); }

 private:
  struct Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  std::vector<std::unique_ptr<X509, Free>> certificates_;
};

}  // namespace ce::net
