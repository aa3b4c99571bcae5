// The process-wide HTTP request: the WinINet handles of the request in flight, the split-up URL
// and the worker threads that run the request phase.
#pragma once

#include <atomic>

#include "ce/types.h"
#include "ce/wininet.h"

// Called on the request thread with the request's result (the status code, or an error).
using RequestCompleteProc = void (*)(int result);

// Room for the extra header lines of a GET, terminator included.
constexpr int kRequestHeadersCapacity = 512;

class CHttpRequest {
 public:
  CHttpRequest();
  ~CHttpRequest();
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;

  // Closes what a previous request left and prepares the URL parts for `Start`.
  void Reset(RequestCompleteProc callback, LPCWSTR agentName);
  // Splits `url` and starts the request thread. FALSE when the URL can't be split or the
  // thread can't be created.
  BOOL Start(LPCWSTR url);
  // Closes the request, the connection and the root (each only if open) and frees the body.
  void Close();
  // The response's Content-Length, 0 when it is missing or can't be read.
  DWORD GetContentLength();
  // The response's header of `level` (HTTP_QUERY_ETAG ...) as 8-bit text into `out`
  // (`capacity` bytes); FALSE, with `out` empty, when it is missing, can't be read or doesn't
  // fit.
  BOOL GetHeaderText(DWORD level, LPSTR out, DWORD capacity);
  // Reads the next `size` bytes of the body. *bytesRead 0 with TRUE: the body has ended.
  // TRUE for a full chunk, FALSE for a short one or a failed read.
  BOOL ReadChunk(LPVOID buffer, DWORD size, LPDWORD bytesRead);

  // The request thread closes the connection and the root on a time-out while the send thread
  // may still be opening them, so the handles are atomic.
  std::atomic<HINTERNET> root{nullptr};
  std::atomic<HINTERNET> connection{nullptr};
  std::atomic<HINTERNET> request{nullptr};
  HANDLE requestThread = nullptr;
  WCHAR agent[256];
  WCHAR scheme[32];
  WCHAR hostName[256];
  WCHAR userName[128];
  WCHAR password[128];
  WCHAR urlPath[2048];
  URL_COMPONENTSW urlComponents;
  // Header lines (each ending in CR LF) sent with a GET, empty for none: a download that
  // continues a partial file asks for its rest here. Reset empties it.
  WCHAR requestHeaders[kRequestHeadersCapacity];
  // An optional POST body, a block from malloc that `Close` frees.
  LPBYTE body = nullptr;
  DWORD bodyLength = 0;
  RequestCompleteProc callback = nullptr;
};

// The one request object of the process.
extern CHttpRequest g_httpRequest;

// Thread procedures; their parameter is the request object. The request thread's exit code is
// the status code, or the error that ended the request (ERROR_INTERNET_TIMEOUT when the send
// took more than 5000 ms). The send thread's is 1, or the error of its first failed step.
// http and https URLs are fetched; an https server's certificate must verify against the
// handset's store and the CA file that g_caFile names (when it names one), or the send fails.
DWORD RequestThreadProc(LPVOID requestObject);
DWORD SendThreadProc(LPVOID requestObject);

// How long the request thread lets the send thread run before it closes the handles under it.
constexpr DWORD kSendTimeoutMs = 5000;
