// One HTTP request on libcurl, driven by whichever thread calls it (one at a time). The body
// is pulled into a bounded buffer: when the buffer is full the transfer pauses until the
// reader has emptied it, so memory stays the same whatever the size of the body.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ca_certificates.h"
#include "internet_object.h"

namespace ce::net {

struct RequestSettings {
  std::string url;    // absolute, escaped
  bool secure = false;  // https
  std::string verb;
  bool http10 = false;
  bool followRedirects = true;
  std::string agent;
  std::string referrer;
  std::optional<std::string> accept;  // the Accept header; none when empty optional
  std::string userName;
  std::string password;
};

class Request final : public InternetObject {
 public:
  Request(std::shared_ptr<Connection> connection, RequestSettings settings);
  ~Request() override;

  const std::shared_ptr<Connection>& connection() const { return connection_; }

  // Sends the request, through `proxy` unless it is "", and returns once the final status
  // line and headers have arrived. An https request trusts the handset's store and the
  // certificate authorities of the device file `caFile` (unless it is empty); plain http never
  // reads the file. Results are WinINet error codes; 0 on success.
  DWORD Send(const std::vector<std::string>& extraHeaders, std::string body,
             const std::string& proxy, const std::u16string& caFile);

  // After a successful Send.
  long StatusCode() const { return status_; }
  const std::string& StatusText() const { return statusText_; }
  std::optional<std::string> Header(const std::string& name) const;
  std::string RawHeaders() const;

  // Blocks until body bytes are buffered (their number in *available) or the body has ended
  // (0).
  DWORD QueryAvailable(std::size_t* available);
  DWORD Read(void* out, std::size_t size, std::size_t* read);

 private:
  void OnCancel() override;
  // Runs the transfer until `enough()` or its end.
  template <class Pred>
  DWORD Drive(Pred enough);
  DWORD EndResult() const;
  // The error of a server certificate that failed verification, from OpenSSL's verdict on
  // it: another host, outside its dates, or (whatever else failed) no trusted authority.
  DWORD CertificateError() const;
  // Sets up the verification of the server's certificate; 0 or the error that fails the send.
  DWORD SetUpTrust(const std::u16string& caFile);
  static CURLcode OnTlsContext(CURL* easy, void* sslContext, void* self);

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  std::size_t Buffered() const { return tail_ - head_; }

  const std::shared_ptr<Connection> connection_;
  const RequestSettings settings_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string body_;
  std::string proxy_;
  CaCertificates operatorCas_;
  bool sent_ = false;
  bool headersDone_ = false;
  bool transferDone_ = false;
  CURLcode transferResult_ = CURLE_OK;
  bool paused_ = false;

  long status_ = 0;
  std::string statusText_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string rawHeaders_;

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// The WinINet error code for a failed transfer.
DWORD InternetErrorOfCurl(CURLcode code);

}  // namespace ce::net
