/*
 * Carries out one HTTP GET or POST through WinInet on two threads, so that a hanging send can be
 * cut off. After Reset, Start cracks the URL and launches the request thread, which opens the root
 * handle and leaves connecting and sending to a second thread. It waits for that thread with a
 * time limit, then turns the outcome into a callback value and its own exit code. The answer is
 * read through the request handle, which stays open until Close.
 */
#include "net/http_request.h"

#include <cstdlib>
#include <cstring>

#include "ce/last_error.h"
#include "ce/threads.h"
#include "settings/settings.h"
#include "settings/text_helpers.h"

// Built right after the update object and destroyed right before it (see update/updater.cc).
CHttpRequest g_httpRequest __attribute__((init_priority(1001)));

namespace {

constexpr WCHAR kFormHeader[] = u"Content-Type: application/x-www-form-urlencoded\r\n";

// `capacity` includes the terminator: with 256, at most 255 characters are copied and the rest is
// cut silently. A null `in` gives an empty text.
void CopyWide(LPWSTR out, LPCWSTR in, int capacity) {
  int n = 0;
  if (in) {
    for (; n < capacity - 1 && in[n]; ++n) out[n] = in[n];
  }
  out[n] = u'\0';
}

// The exchange takes the handle and leaves null in one step, so if Close and the request thread's
// timeout reach the same handle, just one of them closes it.
void CloseInternetHandle(std::atomic<HINTERNET>& handle) {
  if (HINTERNET open = handle.exchange(nullptr)) InternetCloseHandle(open);
}

}  // namespace

CHttpRequest::CHttpRequest() {
  agent[0] = scheme[0] = hostName[0] = userName[0] = password[0] = urlPath[0] = u'\0';
  requestHeaders[0] = u'\0';
  std::memset(&urlComponents, 0, sizeof urlComponents);
}

CHttpRequest::~CHttpRequest() { Close(); }

// Close also drops the body, so a body or request headers must be set after this call and before
// Start.
void CHttpRequest::Reset(RequestCompleteProc completion, LPCWSTR agentName) {
  Close();
  CopyWide(agent, agentName, 256);
  callback = completion;
  scheme[0] = hostName[0] = userName[0] = password[0] = urlPath[0] = u'\0';
  requestHeaders[0] = u'\0';
  std::memset(&urlComponents, 0, sizeof urlComponents);
  urlComponents.dwStructSize = URL_COMPONENTSW_HANDSET_SIZE;
  urlComponents.lpszScheme = scheme;
  // The lengths are capacities going in and part lengths coming out: a host of 11 characters turns
  // 256 into 11. Another Start therefore needs another Reset first.
  urlComponents.dwSchemeLength = 32;
  urlComponents.lpszHostName = hostName;
  urlComponents.dwHostNameLength = 256;
  urlComponents.lpszUserName = userName;
  urlComponents.dwUserNameLength = 128;
  urlComponents.lpszPassword = password;
  urlComponents.dwPasswordLength = 128;
  urlComponents.lpszUrlPath = urlPath;
  urlComponents.dwUrlPathLength = 2048;
}

BOOL CHttpRequest::Start(LPCWSTR url) {
  if (!InternetCrackUrlW(url, static_cast<DWORD>(WideLength(url)), ICU_ESCAPE, &urlComponents)) {
    return FALSE;
  }
  // TRUE means only that the thread was created; the outcome comes later, through the callback on
  // that thread. The thread works on this object, which must outlive it.
  requestThread = CreateThread(nullptr, 0, RequestThreadProc, this, 0, nullptr);
  return requestThread != nullptr;
}

void CHttpRequest::Close() {
  CloseInternetHandle(request);
  CloseInternetHandle(connection);
  CloseInternetHandle(root);
  // The object owns the body, which must come from malloc or its relatives.
  std::free(body);
  body = nullptr;
  bodyLength = 0;
}

// 0 stands both for an empty body and for a length that can't be read.
DWORD CHttpRequest::GetContentLength() {
  DWORD length = 0;
  DWORD size = sizeof length;
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size,
                      nullptr)) {
    return 0;
  }
  return length;
}

BOOL CHttpRequest::GetHeaderText(DWORD level, LPSTR out, DWORD capacity) {
  out[0] = '\0';
  WCHAR text[kRequestHeadersCapacity];
  DWORD size = sizeof text;
  if (!HttpQueryInfoW(request, level, text, &size, nullptr)) return FALSE;
  if (!WideToAnsi(out, text, static_cast<int>(capacity), CP_ACP)) return FALSE;
  return TRUE;
}

// TRUE with no bytes means nothing more is available. A short read gives FALSE yet still delivers
// data: 500 bytes into a 2048-byte buffer return FALSE with `*bytesRead` at 500, so callers must
// look at the count too.
BOOL CHttpRequest::ReadChunk(LPVOID buffer, DWORD size, LPDWORD bytesRead) {
  *bytesRead = 0;
  DWORD available = 0;
  if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0) return TRUE;
  if (!InternetReadFile(request, buffer, size, bytesRead) && *bytesRead == 0) return FALSE;
  return *bytesRead == size;
}

DWORD RequestThreadProc(LPVOID requestObject) {
  auto* r = static_cast<CHttpRequest*>(requestObject);
  DWORD result;
  DWORD callbackValue;
  HINTERNET root = InternetOpenW(r->agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  r->root = root;
  if (!root) {
    result = callbackValue = GetLastError();
  } else if (g_caFile[0] &&
             !InternetSetOptionW(root, INTERNET_OPTION_CA_FILE, g_caFile,
                                 static_cast<DWORD>(WideLength(g_caFile)))) {
    result = callbackValue = GetLastError();
  } else if (HANDLE send = CreateThread(nullptr, 0, SendThreadProc, r, 0, nullptr); !send) {
    result = callbackValue = GetLastError();
  } else {
    if (WaitForSingleObject(send, kSendTimeoutMs) == WAIT_TIMEOUT) {
      // Closing the handles makes the pending send fail. The root goes too when the
      // connection isn't open yet, so that no connection can be opened under it any more.
      CloseInternetHandle(r->connection);
      CloseInternetHandle(r->root);
      // The send thread still uses this object, so it must have ended before the callback runs.
      WaitForSingleObject(send, INFINITE);
      result = callbackValue = ERROR_INTERNET_TIMEOUT;
    } else {
      DWORD exitCode = 0;
      if (!GetExitCodeThread(send, &exitCode)) {
        result = callbackValue = 0;
      } else if (exitCode != 1) {
        // A failed send keeps its error code as this thread's exit code, while the callback gets
        // 0. A received status such as 404 goes to both.
        result = exitCode;
        callbackValue = 0;
      } else {
        DWORD status = 0;
        DWORD size = sizeof status;
        result = HttpQueryInfoW(r->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                &status, &size, nullptr)
                     ? status
                     : GetLastError();
        callbackValue = result;
      }
    }
    CloseHandle(send);
  }
  if (r->callback) r->callback(static_cast<int>(callbackValue));
  return result;
}

DWORD SendThreadProc(LPVOID requestObject) {
  auto* r = static_cast<CHttpRequest*>(requestObject);
  // The HTTP scheme's number is also the HTTP service's; https is the HTTP service over TLS.
  // Any other scheme names no HTTP service, so its connection fails.
  const bool secure = r->urlComponents.nScheme == INTERNET_SCHEME_HTTPS;
  const DWORD service =
      secure ? INTERNET_SERVICE_HTTP : static_cast<DWORD>(r->urlComponents.nScheme);
  // Stops at the first failed step, so the result names the cause rather than the invalid
  // handle that the later steps would meet.
  HINTERNET connection = InternetConnectW(r->root, r->hostName, r->urlComponents.nPort,
                                          r->userName, r->password, service, 0, 0);
  r->connection = connection;
  if (!connection) return GetLastError();
  LPCWSTR acceptTypes[] = {u"*/*", nullptr};
  // Without automatic redirects, a 302 is reported as the status itself.
  const DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
  HINTERNET request = HttpOpenRequestW(connection, r->body ? u"POST" : u"GET", r->urlPath,
                                       u"HTTP/1.0", u"", acceptTypes, flags, 0);
  r->request = request;
  if (!request) return GetLastError();
  // A POST sends only the form header; `requestHeaders` goes out with a GET alone.
  const BOOL sent =
      r->body ? HttpSendRequestW(request, kFormHeader, WideLength(kFormHeader), r->body,
                                 r->bodyLength)
              : HttpSendRequestW(request, r->requestHeaders[0] ? r->requestHeaders : nullptr,
                                 static_cast<DWORD>(WideLength(r->requestHeaders)), nullptr, 0);
  return sent ? 1 : GetLastError();
}
