// The handles of one WinINet transfer, opened as the download opens them, for the tests of
// the WinINet calls.
#pragma once

#include <string>

#include "ce/wininet.h"

namespace testing_support {

// A root, a connection and a request as the download opens them.
class Transfer {
 public:
  Transfer(const std::u16string& host, INTERNET_PORT port, const std::u16string& path,
           DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT, const char16_t* verb = u"GET") {
    root = InternetOpenW(u"", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    connection = InternetConnectW(root, host.c_str(), port, u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
    LPCWSTR accept[] = {u"*/*", nullptr};
    request = HttpOpenRequestW(connection, verb, path.c_str(), u"HTTP/1.0", u"", accept, flags, 0);
  }
  ~Transfer() {
    if (request) InternetCloseHandle(request);
    if (connection) InternetCloseHandle(connection);
    if (root) InternetCloseHandle(root);
  }
  bool Ok() const { return root && connection && request; }
  DWORD Number(DWORD level) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!HttpQueryInfoW(request, level | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr)) {
      return 0xFFFFFFFFu;
    }
    return value;
  }
  // Reads the body as the download does: 2048 bytes at a time until a read comes back short.
  std::string ReadAll() {
    std::string body;
    char chunk[2048];
    for (;;) {
      DWORD available = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0) break;
      DWORD n = 0;
      if (!InternetReadFile(request, chunk, sizeof chunk, &n)) break;
      body.append(chunk, n);
      if (n == 0) break;
    }
    return body;
  }

  HINTERNET root = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

}  // namespace testing_support
