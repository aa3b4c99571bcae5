// HTTP through the handset's WinINet calls, synchronous mode only.
//
// Handles form a tree: a root from InternetOpenW, connections under it, requests under those.
// Closing a handle cancels every pending and later operation on it and on the handles under
// it: a HttpSendRequestW or InternetReadFile blocked on the network returns FALSE with
// ERROR_INTERNET_OPERATION_CANCELLED within a fraction of a second, whichever thread closed
// the handle. The handles under a closed one stay valid until they are closed themselves.
#pragma once

#include <cstdint>

#include "ce/types.h"

using HINTERNET = void*;
using DWORD_PTR = std::uintptr_t;
using INTERNET_PORT = WORD;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

constexpr DWORD INTERNET_SERVICE_HTTP = 3;

enum INTERNET_SCHEME : int {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
};

// Each part: a buffer with its capacity in characters (terminator included) receives a copy;
// a null pointer with a non-zero length receives a pointer into the URL and the part's length;
// both zero: the part is not wanted. Without an extra-information buffer the query stays in
// the URL path.
struct URL_COMPONENTSW {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
// The structure's size on the handset (32-bit pointers). InternetCrackUrlW takes this or the
// host's sizeof(URL_COMPONENTSW).
constexpr DWORD URL_COMPONENTSW_HANDSET_SIZE = 60;

// InternetCrackUrlW: ICU_ESCAPE turns the %xx sequences of the parts into the characters they
// stand for; ICU_DECODE is taken the same way.
constexpr DWORD ICU_ESCAPE = 0x80000000u;
constexpr DWORD ICU_DECODE = 0x10000000u;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;

// This platform's own option, for a root handle: the device path of a PEM file of certificate
// authorities (UTF-16) that https requests under the root trust besides the handset's store
// (ce/system_ca_store.h). The buffer holds the path and `length` counts its characters; the
// path ends at a terminator within them. A null buffer or an empty path takes the file away.
// The file is read afresh when each https request is sent; plain http requests never read it.
constexpr DWORD INTERNET_OPTION_CA_FILE = 0x00010001u;

constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
constexpr DWORD HTTP_QUERY_CONTENT_RANGE = 53;
constexpr DWORD HTTP_QUERY_ETAG = 54;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// The WinINet error codes this layer gives through GetLastError.
constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
// The server's certificate is outside its dates, names another host, or leads to no trusted
// certificate authority.
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;

// INTERNET_OPEN_TYPE_PRECONFIG takes the proxy from http_proxy / HTTP_PROXY (else all_proxy /
// ALL_PROXY) and the bypass list from no_proxy / NO_PROXY, read when a request is sent.
// Loopback hosts (localhost, *.localhost, 127.0.0.0/8, ::1) never go through a proxy, and
// names under the reserved top-level domain "invalid" fail with
// ERROR_INTERNET_NAME_NOT_RESOLVED without any resolver being asked.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass,
                        DWORD flags);
BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* components);
// Only the HTTP service. No network traffic happens here.
HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR serverName, INTERNET_PORT port,
                           LPCWSTR userName, LPCWSTR password, DWORD service, DWORD flags,
                           DWORD_PTR context);
// `version` "HTTP/1.0" or "HTTP/1.1" (null: 1.1); `acceptTypes` a null-terminated list (null:
// none). Without INTERNET_FLAG_NO_AUTO_REDIRECT redirections are followed. With
// INTERNET_FLAG_SECURE the request goes over TLS (https), and the server's certificate must
// verify against the handset's store and the root's INTERNET_OPTION_CA_FILE, for the host
// name or address the connection names; nothing turns that check off.
HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                           LPCWSTR version, LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags,
                           DWORD_PTR context);
// Sends the request and returns once the status line and headers have arrived; the body is
// then read with InternetReadFile. `headersLength` -1 (0xFFFFFFFF): NUL-terminated.
// A certificate that fails verification fails the send before any of the request is sent:
// ERROR_INTERNET_SEC_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID or
// ERROR_INTERNET_INVALID_CA; other failures of the TLS handshake give
// ERROR_INTERNET_SECURITY_CHANNEL_ERROR. An https send with an INTERNET_OPTION_CA_FILE that
// can't be read fails with the file's error (ERROR_FILE_NOT_FOUND ...), and with
// ERROR_INTERNET_INVALID_CA when the file holds no PEM certificate; nothing is sent then.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
// With HTTP_QUERY_FLAG_NUMBER the answer is a DWORD; otherwise UTF-16 text, `*bufferLength`
// in bytes (on ERROR_INSUFFICIENT_BUFFER it holds the size needed). The levels answered: the
// status code and text, the raw headers, and the headers Content-Type, Content-Length,
// Content-Range, ETag, Last-Modified and Location (ERROR_HTTP_HEADER_NOT_FOUND when the answer
// has none; ERROR_INTERNET_INVALID_OPTION for any other level).
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD index);
// Blocks until body bytes are at hand or the body has ended (then 0).
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD flags,
                                DWORD_PTR context);
// Blocks until `toRead` bytes have arrived or the body has ended; `*read` 0 with TRUE means
// the body had ended already. A connection closed before the announced Content-Length also
// just ends the body.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL InternetCloseHandle(HINTERNET handle);
// Only INTERNET_OPTION_CA_FILE, on a root handle (ERROR_INTERNET_INVALID_OPTION for another
// option, ERROR_INTERNET_INCORRECT_HANDLE_TYPE for another handle).
BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length);
