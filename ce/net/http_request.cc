#include "http_request.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "ce/env.h"
#include "ce/system_ca_store.h"
#include "ce/wininet.h"

namespace ce::net {

namespace {

// Big enough that the system's 2048-byte reads are served from memory almost always, small
// enough that memory does not depend on the body.
constexpr std::size_t kBodyBuffer = 1 << 20;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kConnectTimeoutMs = 60000;
// A receive that sees no byte for this long fails with ERROR_INTERNET_TIMEOUT.
constexpr long kIdleReceiveSeconds = 30;
// How long one wait for the network lasts before a close from another thread is looked at
// again; closes also wake the wait at once.
constexpr int kPollMs = 250;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

DWORD InternetErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

Request::Request(std::shared_ptr<Connection> connection, RequestSettings settings)
    : InternetObject(Kind::kRequest),
      connection_(std::move(connection)),
      settings_(std::move(settings)),
      easy_(curl_easy_init()),
      multi_(curl_multi_init()) {}

Request::~Request() {
  if (multi_ && easy_ && sent_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(headerList_);
}

void Request::OnCancel() {
  if (multi_) curl_multi_wakeup(multi_);
}

DWORD Request::Send(const std::vector<std::string>& extraHeaders, std::string body,
                    const std::string& proxy, const std::u16string& caFile) {
  if (IsClosed()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!easy_ || !multi_) return ERROR_NOT_ENOUGH_MEMORY;
  if (sent_) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (settings_.secure) {
    if (const DWORD r = SetUpTrust(caFile)) return r;
  }
  body_ = std::move(body);
  proxy_ = proxy;

  curl_easy_setopt(easy_, CURLOPT_URL, settings_.url.c_str());
  // An empty proxy also keeps libcurl from reading the environment on its own.
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                   settings_.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, settings_.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kIdleReceiveSeconds);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Request::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Request::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (!settings_.agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings_.agent.c_str());
  if (!settings_.referrer.empty()) {
    curl_easy_setopt(easy_, CURLOPT_REFERER, settings_.referrer.c_str());
  }
  if (!settings_.userName.empty()) {
    curl_easy_setopt(easy_, CURLOPT_USERNAME, settings_.userName.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, settings_.password.c_str());
  }

  headerList_ = curl_slist_append(headerList_, settings_.accept
                                                   ? ("Accept: " + *settings_.accept).c_str()
                                                   : "Accept:");
  headerList_ = curl_slist_append(headerList_, "Expect:");
  for (const std::string& line : extraHeaders) headerList_ = curl_slist_append(headerList_, line.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

  const std::string& verb = settings_.verb;
  if (verb == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (verb == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    if (verb != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (verb == "POST" || !body_.empty()) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    }
  }

  // Left uninitialised: zeroing it cost half a millisecond a request, and a small body touches
  // only its first pages.
  buffer_.reset(new (std::nothrow) char[kBodyBuffer]);
  if (!buffer_) return ERROR_NOT_ENOUGH_MEMORY;
  capacity_ = kBodyBuffer;
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  sent_ = true;
  if (const DWORD r = Drive([this] { return headersDone_; })) return r;
  if (headersDone_) return 0;
  const DWORD r = EndResult();
  return r ? r : ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

DWORD Request::SetUpTrust(const std::u16string& caFile) {
  // libcurl's defaults, pinned so that no other setting can ever turn the check off.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::filesystem::path& systemStore = CurrentEnv().Service<SystemCaStore>().pemFile();
  if (!systemStore.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, systemStore.c_str());
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  }
  if (!caFile.empty()) {
    if (const DWORD r = operatorCas_.Load(caFile)) return r;
    // The operator's authorities go into this connection's store only: a store libcurl kept
    // for later connections would take them along.
    if (curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L) != CURLE_OK) {
      return ERROR_NOT_SUPPORTED;
    }
  }
  if (curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Request::OnTlsContext) != CURLE_OK ||
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK) {
    return ERROR_NOT_SUPPORTED;
  }
  return 0;
}

CURLcode Request::OnTlsContext(CURL*, void* sslContext, void* self) {
  const auto* r = static_cast<const Request*>(self);
  auto* context = static_cast<SSL_CTX*>(sslContext);
  // The handshake itself checks the name too (libcurl checks it again after), so a
  // certificate for another host fails with its own verdict, which tells it from the others.
  X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context);
  const std::string& host = r->connection_->host;
  if (!check || (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1 &&
                 X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) != 1)) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  if (r->operatorCas_.empty()) return CURLE_OK;
  // Called once libcurl has loaded the handset's store into the context, so the operator's
  // authorities are added to it, not put in its place.
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  return store && r->operatorCas_.AddTo(store) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

DWORD Request::CertificateError() const {
  long verdict = X509_V_OK;
  curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verdict);
  switch (verdict) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

template <class Pred>
DWORD Request::Drive(Pred enough) {
  for (;;) {
    if (IsClosed()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (enough() || transferDone_) return 0;
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) {
        transferDone_ = true;
        transferResult_ = message->data.result;
      }
    }
    if (enough() || transferDone_ || IsClosed()) continue;
    // A paused transfer waits for the reader, who is this very caller: nothing more to do.
    if (paused_) return 0;
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
}

DWORD Request::EndResult() const {
  if (IsClosed()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (transferResult_ == CURLE_PEER_FAILED_VERIFICATION) return CertificateError();
  return InternetErrorOfCurl(transferResult_);
}

DWORD Request::QueryAvailable(std::size_t* available) {
  *available = 0;
  if (IsClosed()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!sent_ || !headersDone_) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (Buffered() == 0) {
    if (paused_) {
      paused_ = false;
      head_ = tail_ = 0;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    if (const DWORD r = Drive([this] { return Buffered() > 0; })) return r;
    if (Buffered() == 0) return EndResult();
  }
  *available = Buffered();
  return 0;
}

DWORD Request::Read(void* out, std::size_t size, std::size_t* read) {
  // Like the handset's synchronous reads, a read fills the whole buffer unless the body ends
  // first; an error after some bytes shows at the next read.
  *read = 0;
  while (*read < size) {
    std::size_t available = 0;
    const DWORD r = QueryAvailable(&available);
    if (r) return *read ? 0 : r;
    if (available == 0) break;
    const std::size_t n = std::min(size - *read, available);
    std::memcpy(static_cast<char*>(out) + *read, buffer_.get() + head_, n);
    head_ += n;
    *read += n;
  }
  return 0;
}

std::optional<std::string> Request::Header(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : headers_) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::string Request::RawHeaders() const { return rawHeaders_; }

size_t Request::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<Request*>(self);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a followed redirect): only the last one counts.
    r->headers_.clear();
    r->rawHeaders_.clear();
    const auto space = line.find(' ');
    r->status_ = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    const auto textAt = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
    r->statusText_ = textAt == std::string::npos ? std::string() : Trim(line.substr(textAt + 1));
  } else if (Trim(line).empty()) {
    const bool followed = r->settings_.followRedirects && r->status_ >= 300 && r->status_ < 400 &&
                          r->Header("location").has_value();
    if (r->status_ >= 200 && !followed) r->headersDone_ = true;
  } else {
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      r->headers_.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    }
  }
  r->rawHeaders_ += line;
  return size * count;
}

size_t Request::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<Request*>(self);
  const std::size_t n = size * count;
  if (r->IsClosed()) return 0;
  if (r->Buffered() == 0) r->head_ = r->tail_ = 0;
  if (r->capacity_ - r->tail_ < n) {
    if (r->head_ > 0) {
      std::memmove(r->buffer_.get(), r->buffer_.get() + r->head_, r->Buffered());
      r->tail_ -= r->head_;
      r->head_ = 0;
    }
    if (r->capacity_ - r->tail_ < n) {
      if (r->Buffered() > 0) {
        r->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      // Empty, so nothing is kept: a piece larger than the buffer gets one of its size.
      r->buffer_.reset(new (std::nothrow) char[n]);
      r->capacity_ = r->buffer_ ? n : 0;
      if (!r->buffer_) return 0;  // fails the transfer
    }
  }
  std::memcpy(r->buffer_.get() + r->tail_, data, n);
  r->tail_ += n;
  return n;
}

}  // namespace ce::net
