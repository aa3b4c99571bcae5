// InternetCrackUrlW: splits "scheme://[user[:password]@]host[:port][/path][?query]".
#include <string>

#include "ce/last_error.h"
#include "ce/text.h"
#include "ce/wininet.h"

namespace {

// One piece of the URL on its way from InternetCrackUrlW, which cuts the pieces out, to Deliver,
// which hands them to the caller. The text is kept as written in the URL, so its size and the
// offset together mark the same span in the caller's string. A piece the URL lacks keeps empty
// text and, for user, password and extra information, offset 0.
struct Part {
  std::u16string text;
  std::size_t offset = 0;  // where the part starts in the URL
};

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// %xx sequences become the characters they stand for. A run of them that forms UTF-8 becomes
// those characters, so that the request sends back the same bytes; other bytes stand alone.
std::u16string Unescape(const std::u16string& in) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size();) {
    std::string bytes;
    std::size_t j = i;
    // The bound on j + 2 leaves a sequence cut short at the end, such as "%4", as plain
    // characters.
    while (j + 2 < in.size() && in[j] == u'%' && HexValue(in[j + 1]) >= 0 &&
           HexValue(in[j + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(in[j + 1]) * 16 + HexValue(in[j + 2]));
      j += 3;
    }
    if (bytes.empty()) {
      out += in[i++];
      continue;
    }
    std::u16string decoded = ce::Utf8ToUtf16(bytes);
    // The round trip tests the whole run at once: "%C3%A9" comes back unchanged and gives the
    // single character U+00E9, while "%E9" alone doesn't and becomes U+00E9 from its byte value.
    // One bad byte makes the entire run go byte by byte.
    if (ce::Utf16ToUtf8(decoded) != bytes) {
      decoded.clear();
      for (unsigned char b : bytes) decoded += static_cast<char16_t>(b);
    }
    out += decoded;
    i = j;
  }
  return out;
}

// Fills one part of `components`. False with ERROR_INSUFFICIENT_BUFFER when a caller's buffer
// is too small; its length then gives the characters needed, terminator included.
bool Deliver(const Part& part, LPCWSTR url, bool unescape, LPWSTR* buffer, DWORD* length) {
  // The pointer goes into the caller's own URL, so it lives as long as that string, and no
  // terminator follows the part: only the length marks its end.
  if (!*buffer) {
    // Pointers into the caller's URL show the part as written, never unescaped.
    if (*length != 0) {
      *buffer = const_cast<LPWSTR>(url) + part.offset;
      *length = static_cast<DWORD>(part.text.size());
    }
    return true;
  }
  const std::u16string text = unescape ? Unescape(part.text) : part.text;
  // The length counts the terminator going in but not coming out: "/a/b" needs 5, and success
  // reports 4. On failure the buffer is left untouched.
  if (text.size() + 1 > *length) {
    *length = static_cast<DWORD>(text.size() + 1);
    return false;
  }
  text.copy(*buffer, text.size());
  (*buffer)[text.size()] = u'\0';
  *length = static_cast<DWORD>(text.size());
  return true;
}

INTERNET_SCHEME SchemeNumber(const std::u16string& scheme) {
  std::string lower;
  // Characters beyond ASCII become '?', which matches no scheme and keeps tolower within its valid
  // range.
  for (char16_t c : scheme) lower += static_cast<char>(c < 128 ? std::tolower(c) : '?');
  if (lower == "http") return INTERNET_SCHEME_HTTP;
  if (lower == "https") return INTERNET_SCHEME_HTTPS;
  if (lower == "ftp") return INTERNET_SCHEME_FTP;
  if (lower == "gopher") return INTERNET_SCHEME_GOPHER;
  if (lower == "file") return INTERNET_SCHEME_FILE;
  return INTERNET_SCHEME_UNKNOWN;
}

INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme) {
  switch (scheme) {
    case INTERNET_SCHEME_HTTP: return INTERNET_DEFAULT_HTTP_PORT;
    case INTERNET_SCHEME_HTTPS: return INTERNET_DEFAULT_HTTPS_PORT;
    case INTERNET_SCHEME_FTP: return 21;
    case INTERNET_SCHEME_GOPHER: return 70;
    default: return INTERNET_INVALID_PORT_NUMBER;
  }
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

// Every check of the URL comes before the first write to `c`, so a malformed URL leaves the
// structure as it was.
BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* c) {
  if (!url || !c ||
      (c->dwStructSize != URL_COMPONENTSW_HANDSET_SIZE && c->dwStructSize != sizeof(*c))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::u16string whole =
      urlLength == 0 ? std::u16string(url) : std::u16string(url, urlLength);
  const std::size_t colon = whole.find(u':');
  if (colon == std::u16string::npos || colon == 0) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  Part scheme{whole.substr(0, colon), 0};
  const INTERNET_SCHEME number = SchemeNumber(scheme.text);
  if (number == INTERNET_SCHEME_UNKNOWN) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  if (whole.compare(colon, 3, u"://") != 0) return Fail(ERROR_INTERNET_INVALID_URL);

  const std::size_t authorityStart = colon + 3;
  std::size_t authorityEnd = whole.find_first_of(u"/?#", authorityStart);
  if (authorityEnd == std::u16string::npos) authorityEnd = whole.size();
  std::u16string authority = whole.substr(authorityStart, authorityEnd - authorityStart);

  Part user, password, host;
  const std::size_t at = authority.rfind(u'@');
  if (at != std::u16string::npos) {
    const std::u16string credentials = authority.substr(0, at);
    const std::size_t split = credentials.find(u':');
    user = {credentials.substr(0, split), authorityStart};
    if (split != std::u16string::npos) {
      password = {credentials.substr(split + 1), authorityStart + split + 1};
    }
    authority.erase(0, at + 1);
  }
  INTERNET_PORT port = DefaultPort(number);
  std::size_t portColon = authority.rfind(u':');
  // A ']' after the last colon means the colon belongs to a bracketed address: "[::1]" has no
  // port, "[::1]:8080" has. The brackets stay in the host.
  if (portColon != std::u16string::npos && authority.find(u']', portColon) == std::u16string::npos) {
    const std::u16string digits = authority.substr(portColon + 1);
    // Five digits at most keep the sum below 100000, so it can't overflow before the range check.
    if (digits.empty() || digits.size() > 5) return Fail(ERROR_INTERNET_INVALID_URL);
    unsigned long value = 0;
    for (char16_t d : digits) {
      if (d < u'0' || d > u'9') return Fail(ERROR_INTERNET_INVALID_URL);
      value = value * 10 + (d - u'0');
    }
    if (value == 0 || value > 65535) return Fail(ERROR_INTERNET_INVALID_URL);
    port = static_cast<INTERNET_PORT>(value);
    authority.erase(portColon);
  }
  host = {authority, authorityStart + (at == std::u16string::npos ? 0 : at + 1)};
  if (host.text.empty() && number != INTERNET_SCHEME_FILE) return Fail(ERROR_INTERNET_INVALID_URL);

  Part path{whole.substr(authorityEnd), authorityEnd};
  Part extra;
  const bool extraWanted = c->lpszExtraInfo || c->dwExtraInfoLength != 0;
  if (extraWanted) {
    const std::size_t q = path.text.find_first_of(u"?#");
    if (q != std::u16string::npos) {
      extra = {path.text.substr(q), authorityEnd + q};
      path.text.erase(q);
    }
  }

  // Unescaping happens after the split, so an escaped "%3F" in the path never starts the query.
  const bool unescape = (flags & (ICU_ESCAPE | ICU_DECODE)) != 0;
  c->nScheme = number;
  c->nPort = port;
  // `&=` doesn't short-circuit: every part is delivered even after one fails, so a single call
  // reports the sizes of all buffers that were too small.
  bool ok = Deliver(scheme, url, false, &c->lpszScheme, &c->dwSchemeLength);
  ok &= Deliver(host, url, false, &c->lpszHostName, &c->dwHostNameLength);
  ok &= Deliver(user, url, unescape, &c->lpszUserName, &c->dwUserNameLength);
  ok &= Deliver(password, url, unescape, &c->lpszPassword, &c->dwPasswordLength);
  ok &= Deliver(path, url, unescape, &c->lpszUrlPath, &c->dwUrlPathLength);
  ok &= Deliver(extra, url, unescape, &c->lpszExtraInfo, &c->dwExtraInfoLength);
  if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}
