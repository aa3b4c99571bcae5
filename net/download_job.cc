/*
 * Fetches one URL into a file through the shared `g_httpRequest`, blocking the calling thread
 * until it is done. Prepare comes first and makes the job current; Download then sends the
 * request, goes on only after a 200, and copies the body to disk chunk by chunk. The completion
 * callback gets no context pointer, so it finds its job through `g_currentDownload`. The progress
 * bar and status text are optional and are skipped while null.
 */
#include "net/download_job.h"

#include <cstring>

#include "ce/files.h"
#include "ce/handles.h"
#include "ce/text.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "net/http_request.h"
#include "settings/text_helpers.h"

CDownloadJob* g_currentDownload = nullptr;

namespace {

constexpr CHAR kDefaultFolder[] = "\\Temp\\";
constexpr DWORD kUrlCapacity = 2048;
// Room for the status prefix and the longest file name.
constexpr int kStatusCapacity = MAX_PATH + 16;
// The request thread's result that is followed by a pause before the download gives up.
constexpr DWORD kResultPausedFailure = 2;
constexpr DWORD kPauseMs = 500;

// Works on the converted text, so the second byte of a double-byte character can't be mistaken for
// a backslash.
bool HasBackslash(LPCWSTR text) {
  for (; *text; ++text) {
    if (*text == u'\\') return true;
  }
  return false;
}

}  // namespace

void OnRequestComplete(int result) {
  // Runs on the request thread while SendRequest waits for that thread to end.
  if (g_currentDownload) g_currentDownload->statusOk = result == 200 ? TRUE : FALSE;
}

CDownloadJob::CDownloadJob() {
  // Prepare leaves `targetPath` alone, so it is terminated here.
  targetPath[0] = '\0';
  Prepare(nullptr, nullptr, nullptr);
}

CDownloadJob::~CDownloadJob() {
  CloseFile();
  // Another job may have been prepared since; that one stays current.
  if (g_currentDownload == this) g_currentDownload = nullptr;
}

void CDownloadJob::Prepare(LPCSTR address, HWND owner, LPCSTR targetFolder) {
  CloseFile();
  statusOk = FALSE;
  progressBar = nullptr;
  statusText = nullptr;
  url = address;
  ownerWindow = owner;
  // Only the pointer is kept, so the folder's text must stay valid until ReceiveFile has joined it
  // into `targetPath`.
  folder = targetFolder ? targetFolder : kDefaultFolder;
  g_currentDownload = this;
}

BOOL CDownloadJob::Download() {
  if (!SendRequest()) {
    g_httpRequest.Close();
    return FALSE;
  }
  return ReceiveFile();
}

BOOL CDownloadJob::SendRequest() {
  WCHAR wideUrl[kUrlCapacity];
  wideUrl[0] = u'\0';
  AnsiToWide(wideUrl, url, kUrlCapacity, CP_ACP);
  g_httpRequest.Reset(OnRequestComplete, nullptr);
  if (!g_httpRequest.Start(wideUrl)) return FALSE;
  // The exit code is final only once the thread has ended. The wait needs no limit of its own
  // because the request thread times the send.
  WaitForSingleObject(g_httpRequest.requestThread, INFINITE);
  DWORD exitCode = 0;
  const BOOL gotCode = GetExitCodeThread(g_httpRequest.requestThread, &exitCode);
  CloseHandle(g_httpRequest.requestThread);
  g_httpRequest.requestThread = nullptr;
  if (!gotCode) return FALSE;
  if (exitCode == 200) return TRUE;
  if (exitCode == kResultPausedFailure) Sleep(kPauseMs);
  return FALSE;
}

BOOL CDownloadJob::ReceiveFile() {
  const DWORD contentLength = g_httpRequest.GetContentLength();
  CHAR name[MAX_PATH];
  WCHAR wideName[MAX_PATH];
  wideName[0] = u'\0';
  // Every way out closes the request, so no Internet handle outlives the download. A name
  // holding a backslash would place the file outside the target folder, so it is refused.
  if (contentLength == 0 || !FileNameFromUrl(name, url) ||
      !AnsiToWide(wideName, name, MAX_PATH, CP_ACP) || HasBackslash(wideName) ||
      !JoinAnsi(targetPath, MAX_PATH, folder, name)) {
    g_httpRequest.Close();
    return FALSE;
  }

  WCHAR widePath[MAX_PATH];
  widePath[0] = u'\0';
  AnsiToWide(widePath, targetPath, MAX_PATH, CP_ACP);
  // CREATE_ALWAYS empties an existing file of the same name.
  file = CreateFileW(widePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) {
    // CloseFile takes any non-null value for an open file, so INVALID_HANDLE_VALUE must not stay
    // here.
    file = nullptr;
    g_httpRequest.Close();
    return FALSE;
  }

  WCHAR status[kStatusCapacity];
  wsprintfW(status, u"다운로드 중: %s", wideName);
  ShowStatus(status);

  if (progressBar) {
    // Each block is 10 units of the bar: 10240 bytes give 5 blocks and a range of 0 to 50. Less
    // than one chunk gets a range of 100.
    const DWORD blocks = contentLength < kDownloadChunk ? 10 : contentLength / kDownloadChunk;
    SendMessageW(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(blocks * 10)));
    SendMessageW(progressBar, PBM_SETPOS, 0, 0);
    SendMessageW(progressBar, PBM_SETSTEP, 10, 0);
  }

  BYTE chunk[kDownloadChunk];
  DWORD read = 0;
  // The byte count alone decides the end: 5000 bytes arrive as 2048, 2048 and 904, and the short
  // chunk stops the loop. After exactly 4096 bytes a third read of 0 bytes does.
  do {
    read = 0;
    g_httpRequest.ReadChunk(chunk, kDownloadChunk, &read);
    DWORD written = 0;
    WriteFile(file, chunk, read, &written, nullptr);
    if (progressBar) SendMessageW(progressBar, PBM_STEPIT, 0, 0);
  } while (read == kDownloadChunk);

  if (progressBar) {
    // The steps needn't add up to the range, as 5000 bytes give a range of 20 but three steps of
    // 10, so the bar is set to its upper limit.
    const LRESULT upper = SendMessageW(progressBar, PBM_GETRANGE, FALSE, 0);
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(upper), 0);
  }
  CloseFile();
  g_httpRequest.Close();
  return TRUE;
}

void CDownloadJob::ShowStatus(LPCWSTR text) {
  // Painted at once, since this thread handles no messages while the download runs.
  if (statusText && SetWindowTextW(statusText, text)) UpdateWindow(statusText);
}

void CDownloadJob::CloseFile() {
  if (file) {
    CloseHandle(file);
    // Cleared so that a repeated call, as from the destructor after ReceiveFile, doesn't close the
    // handle twice.
    file = nullptr;
  }
}

BOOL CDownloadJob::FileNameFromUrl(LPSTR out, LPCSTR address) {
  out[0] = '\0';
  WCHAR wideUrl[kUrlCapacity];
  if (!AnsiToWide(wideUrl, address, kUrlCapacity, CP_ACP)) return FALSE;
  const int length = WideLength(wideUrl);
  int slash = length - 1;
  while (slash >= 0 && wideUrl[slash] != u'/') --slash;
  if (slash < 0) return FALSE;
  return WideToAnsi(out, wideUrl + slash + 1, MAX_PATH, CP_ACP) != nullptr;
}
