// The WinINet calls: argument checks, handle lookups and the translation to last-error codes.
#include "ce/wininet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ce/last_error.h"
#include "ce/text.h"
#include "http_request.h"
#include "internet_object.h"
#include "proxy_choice.h"

namespace {

using ce::net::Connection;
using ce::net::InternetObject;
using ce::net::Request;
using ce::net::Session;

std::string Utf8(LPCWSTR text) { return text ? ce::Utf16ToUtf8(text) : std::string(); }
std::string Utf8(LPCWSTR text, DWORD length) {
  if (!text) return {};
  // A length of 0xFFFFFFFF (-1 as a DWORD) means the text ends at its null; any other length is
  // taken as given, without needing a terminator.
  if (length == 0xFFFFFFFFu) return ce::Utf16ToUtf8(text);
  return ce::Utf16ToUtf8(std::u16string(text, length));
}

// Callers pick the overload by spelling: Fail<void>(code) gives a null HINTERNET, while plain
// Fail(code) can't deduce T and so takes the BOOL version.
template <class T>
T* Fail(DWORD code) {
  SetLastError(code);
  return nullptr;
}
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}
BOOL Result(DWORD code) { return code ? Fail(code) : TRUE; }

// The object behind `handle` as a T; the last-error code tells a stranger handle from one of
// the wrong kind or one that is closing.
template <class T>
std::shared_ptr<T> Find(HINTERNET handle) {
  auto object = ce::LookupHandleAs<InternetObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // Another thread can close the object between the lookup and this point; the shared_ptr keeps it
  // alive, and the caller gets a cancellation instead of working on it.
  if (typed->IsClosed()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return nullptr;
  }
  return typed;
}

// Registers `child` under `parent` and in the handle table, unless the parent is being closed.
HINTERNET AddChild(InternetObject& parent, const std::shared_ptr<InternetObject>& child) {
  // Adopting under a closing parent leaves the child closed, and testing that before AddHandle
  // keeps a dead object out of the table.
  parent.Adopt(child);
  if (child->IsClosed()) return Fail<void>(ERROR_INTERNET_OPERATION_CANCELLED);
  return ce::AddHandle(child);
}

// Printable ASCII passes except the listed characters. `%` isn't listed, so escapes already in a
// path aren't escaped twice; `#` is, as it would start a fragment. Zero must be ruled out first,
// since strchr() would match it to the string's terminator.
bool IsPathByteSafe(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("\"<>\\^`{|}#", c) == nullptr;
}

// Works on UTF-8 bytes: "a b" becomes "a%20b", and é (C3 A9) becomes "%C3%A9". The unsigned loop
// variable keeps c >> 4 within 0 to 15 for bytes above 0x7F.
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (IsPathByteSafe(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Accepts CRLF and bare LF, drops empty lines and keeps an unterminated last line, so "A:
// 1\r\n\r\nB: 2" gives two lines.
std::vector<std::string> HeaderLines(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass,
                        DWORD) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    return Fail<void>(ERROR_INVALID_PARAMETER);
  }
  // libcurl's global setup runs once per process, under call_once because sessions may be opened
  // from several threads. Its result is kept, so after a failure later opens fail too.
  static std::once_flag once;
  static CURLcode globalInit = CURLE_OK;
  std::call_once(once, [] { globalInit = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (globalInit != CURLE_OK) return Fail<void>(ERROR_INTERNET_INTERNAL_ERROR);
  auto session = std::make_shared<Session>();
  session->agent = Utf8(agent);
  session->accessType = accessType;
  session->proxy = Utf8(proxy);
  session->bypass = Utf8(proxyBypass);
  return ce::AddHandle(session);
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR serverName, INTERNET_PORT port,
                           LPCWSTR userName, LPCWSTR password, DWORD service, DWORD, DWORD_PTR) {
  auto session = Find<Session>(internet);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) return Fail<void>(ERROR_NOT_SUPPORTED);
  if (!serverName || !*serverName) return Fail<void>(ERROR_INVALID_PARAMETER);
  auto connection = std::make_shared<Connection>(session);
  connection->host = Utf8(serverName);
  // Port 0 becomes 80 here, before it's known whether a request will be secure, so a caller
  // wanting HTTPS on 443 has to pass the port.
  connection->port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port;
  connection->userName = Utf8(userName);
  connection->password = Utf8(password);
  return AddChild(*session, connection);
}

HINTERNET HttpOpenRequestW(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName,
                           LPCWSTR version, LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags,
                           DWORD_PTR) {
  auto connection = Find<Connection>(connectionHandle);
  if (!connection) return nullptr;
  ce::net::RequestSettings settings;
  settings.verb = verb && *verb ? Utf8(verb) : "GET";
  const std::string versionText = Utf8(version);
  if (!versionText.empty() && versionText != "HTTP/1.0" && versionText != "HTTP/1.1") {
    return Fail<void>(ERROR_INVALID_PARAMETER);
  }
  settings.http10 = versionText == "HTTP/1.0";
  settings.followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  settings.agent = connection->session->agent;
  settings.referrer = Utf8(referrer);
  if (acceptTypes) {
    std::string accept;
    // The array must end with a null pointer. An array with nothing before it leaves the default
    // of `settings.accept` in place.
    for (LPCWSTR* type = acceptTypes; *type; ++type) {
      if (!accept.empty()) accept += ", ";
      accept += Utf8(*type);
    }
    if (!accept.empty()) settings.accept = accept;
  }
  settings.userName = connection->userName;
  settings.password = connection->password;
  std::string path = Utf8(objectName);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  const std::string& host = connection->host;
  const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  settings.secure = secure;
  // A colon in the host marks an IPv6 address, which a URL needs in brackets so that the port can
  // be told apart: ::1 on port 80 becomes [::1]:80.
  settings.url = std::string(secure ? "https://" : "http://") +
                 (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                 std::to_string(connection->port) + EscapePath(path);
  auto request = std::make_shared<Request>(connection, std::move(settings));
  return AddChild(*connection, request);
}

BOOL HttpSendRequestW(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength,
                      LPVOID optional, DWORD optionalLength) {
  auto request = Find<Request>(requestHandle);
  if (!request) return FALSE;
  const Connection& connection = *request->connection();
  Session& session = *connection.session;
  const std::string proxy =
      ce::net::ChooseProxy(session.accessType, session.proxy, session.bypass, connection.host,
                           [](const char* name) -> const char* { return std::getenv(name); });
  // Such a name fails at once without being looked up; with a proxy, resolving the host is left to
  // the proxy.
  if (proxy.empty() && ce::net::IsReservedInvalidName(connection.host)) {
    return Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  std::string body;
  if (optional && optionalLength) body.assign(static_cast<const char*>(optional), optionalLength);
  return Result(request->Send(HeaderLines(Utf8(headers, headersLength)), std::move(body), proxy,
                              session.CaFile()));
}

BOOL HttpQueryInfoW(HINTERNET requestHandle, DWORD infoLevel, LPVOID buffer,
                    LPDWORD bufferLength, LPDWORD index) {
  auto request = Find<Request>(requestHandle);
  if (!request) return FALSE;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  if (request->StatusCode() == 0) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // One value is offered per header: a caller looping with `index` starts at 0, finds it set to 1
  // and is told on the next call that there are no more.
  if (index && *index != 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  std::optional<std::string> value;
  // The low 16 bits choose the item; of the modifier bits above them, only the number flag is
  // acted on.
  switch (infoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(request->StatusCode()); break;
    case HTTP_QUERY_STATUS_TEXT: value = request->StatusText(); break;
    case HTTP_QUERY_CONTENT_LENGTH: value = request->Header("content-length"); break;
    case HTTP_QUERY_CONTENT_TYPE: value = request->Header("content-type"); break;
    case HTTP_QUERY_LOCATION: value = request->Header("location"); break;
    case HTTP_QUERY_CONTENT_RANGE: value = request->Header("content-range"); break;
    case HTTP_QUERY_ETAG: value = request->Header("etag"); break;
    case HTTP_QUERY_LAST_MODIFIED: value = request->Header("last-modified"); break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: value = request->RawHeaders(); break;
    default: return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
  if (!value) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
    if (*bufferLength < sizeof(DWORD) || !buffer) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const std::string digits = *value;
    // The limit of 10 digits keeps std::stoull from throwing on overflow, and the comparison then
    // catches the rest: 4294967295 passes, 4294967296 doesn't.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(digits) > 0xFFFFFFFFull) {
      return Fail(ERROR_HTTP_INVALID_HEADER);
    }
    const DWORD number = static_cast<DWORD>(std::stoull(digits));
    std::memcpy(buffer, &number, sizeof number);
    *bufferLength = sizeof number;
  } else {
    const std::u16string text = ce::Utf8ToUtf16(*value);
    // Sizes are in bytes. For "200" a caller needs (3 + 1) * 2 = 8, the size reported when the
    // buffer is too small; on success the length comes back as 6, without the terminator.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    if (*bufferLength < needed || !buffer) {
      *bufferLength = needed;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), needed);
    *bufferLength = needed - sizeof(char16_t);
  }
  if (index) *index = 1;
  return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD, DWORD_PTR) {
  auto request = Find<Request>(file);
  if (!request) return FALSE;
  if (!available) return Fail(ERROR_INVALID_PARAMETER);
  std::size_t n = 0;
  // The count is stored even if the query fails, and capped so that a larger size_t doesn't wrap
  // in the DWORD.
  const DWORD r = request->QueryAvailable(&n);
  *available = static_cast<DWORD>(std::min<std::size_t>(n, 0xFFFFFFFFu));
  return Result(r);
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto request = Find<Request>(file);
  if (!request) return FALSE;
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  std::size_t n = 0;
  // Asking for 0 bytes succeeds without touching the request. The count is stored before the
  // result becomes an error, so a failing read still reports it.
  const DWORD r = toRead ? request->Read(buffer, toRead, &n) : 0;
  *read = static_cast<DWORD>(n);
  return Result(r);
}

// Looks the handle up without Find, so it works for sessions, connections and requests alike.
// Because the handle is removed before Close(), new calls no longer find it, while calls already
// holding the object can see it closed. A second close gives ERROR_INVALID_HANDLE.
BOOL InternetCloseHandle(HINTERNET handle) {
  auto object = ce::LookupHandleAs<InternetObject>(handle);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  ce::RemoveHandle(handle);
  object->Close();
  return TRUE;
}

BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) {
  auto session = Find<Session>(internet);
  if (!session) return FALSE;
  if (option != INTERNET_OPTION_CA_FILE) return Fail(ERROR_INTERNET_INVALID_OPTION);
  std::u16string path;
  if (buffer) {
    const auto* text = static_cast<const char16_t*>(buffer);
    // `length` counts UTF-16 units, not bytes, and the path ends at the first null within it, so
    // u"ca.pem" with 6 or 7 gives the same path.
    path.assign(text, std::find(text, text + length, u'\0'));
  }
  // A null buffer arrives here as an empty path. HttpSendRequestW reads the setting at each send,
  // so it also applies to requests already opened.
  session->SetCaFile(std::move(path));
  return TRUE;
}
