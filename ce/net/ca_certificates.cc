#include "ca_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/wininet.h"

namespace ce::net {

namespace {

// Far more than the public authorities' whole bundle (about 200 KB): a bigger file is no CA
// file, and isn't read into memory for every request.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The whole file through the handset's own file calls, so the path is a device path like
// every other; 0 or the file call's error (ERROR_INTERNET_INVALID_CA for a file too big).
DWORD ReadDeviceFile(const std::u16string& devicePath, std::string& bytes) {
  HANDLE file = CreateFileW(devicePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD result = 0;
  char chunk[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr)) {
      result = GetLastError();
      break;
    }
    if (read == 0) break;
    if (bytes.size() + read > kMaxFileBytes) {
      result = ERROR_INTERNET_INVALID_CA;
      break;
    }
    bytes.append(chunk, read);
  }
  CloseHandle(file);
  return result;
}

}  // namespace

DWORD CaCertificates::Load(const std::u16string& devicePath) {
  certificates_.clear();
  std::string pem;
  if (const DWORD error = ReadDeviceFile(devicePath, pem)) return error;
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!in) return ERROR_NOT_ENOUGH_MEMORY;
  while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    certificates_.emplace_back(certificate);
  }
  BIO_free(in);
  // The read that found no further certificate left its complaint on this thread's error
  // queue, where the TLS handshake would take it for one of its own.
  ERR_clear_error();
  return certificates_.empty() ? ERROR_INTERNET_INVALID_CA : 0;
}

bool CaCertificates::AddTo(X509_STORE* store) const {
  for (const auto& certificate : certificates_) {
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

}  // namespace ce::net
