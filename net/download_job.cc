#include "net/download_job.h"

#include <cstdio>
#include <cstring>

#include "ce/files.h"
#include "ce/handles.h"
#include "ce/text.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "ce/wininet.h"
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
constexpr DWORD kStatusOk = 200;
constexpr DWORD kStatusPartial = 206;
constexpr DWORD kStatusRangeNotSatisfiable = 416;
constexpr DWORD kMinCheckpointStep = 256 * 1024;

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
  if (g_currentDownload) {
    g_currentDownload->statusOk = result == kStatusOk || result == kStatusPartial ? TRUE : FALSE;
  }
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
  // The names come first: the part file to continue decides what is asked for. A name that
  // can't be used fails the download before anything is sent.
  CHAR name[MAX_PATH];
  WCHAR wideName[MAX_PATH];
  wideName[0] = u'\0';
  heldAtStart = heldBytes = 0;
  resuming = FALSE;
  answerStatus = 0;
  // A name holding a backslash would place the file outside the target folder, so it is
  // refused; an empty one names the folder itself.
  if (!url || !FileNameFromUrl(name, url) || name[0] == '\0' || !AnsiToWide(wideName, name, MAX_PATH, CP_ACP) ||
      HasBackslash(wideName) || !JoinAnsi(targetPath, MAX_PATH, folder, name) ||
      !partial.SetTarget(targetPath)) {
    return FALSE;
  }
  // A kept part with nothing counted yet is fetched as a new file.
  resuming = partial.Load(url) && partial.record.held > 0;
  heldAtStart = heldBytes = resuming ? partial.record.held : 0;
  if (!SendRequest()) {
    g_httpRequest.Close();
    // The server says the rest asked for is not there: the kept part can't be continued.
    if (answerStatus == kStatusRangeNotSatisfiable) {
      partial.Discard();
      heldBytes = 0;
    }
    return FALSE;
  }
  return ReceiveFile();
}

BOOL CDownloadJob::DownloadResuming(int attempts) {
  for (int attempt = 1;; ++attempt) {
    if (Download()) return TRUE;
    if (attempt >= attempts || heldBytes <= heldAtStart) return FALSE;
  }
}

BOOL CDownloadJob::SendRequest() {
  WCHAR wideUrl[kUrlCapacity];
  wideUrl[0] = u'\0';
  AnsiToWide(wideUrl, url, kUrlCapacity, CP_ACP);
  g_httpRequest.Reset(OnRequestComplete, nullptr);
  if (resuming) {
    CHAR headers[kRequestHeadersCapacity];
    std::snprintf(headers, sizeof headers, "Range: bytes=%lu-\r\nIf-Range: %s\r\n",
                  static_cast<unsigned long>(partial.record.held), partial.record.validator);
    if (!AnsiToWide(g_httpRequest.requestHeaders, headers, kRequestHeadersCapacity, CP_ACP)) {
      return FALSE;
    }
  }
  if (!g_httpRequest.Start(wideUrl)) return FALSE;
  WaitForSingleObject(g_httpRequest.requestThread, INFINITE);
  DWORD exitCode = 0;
  const BOOL gotCode = GetExitCodeThread(g_httpRequest.requestThread, &exitCode);
  CloseHandle(g_httpRequest.requestThread);
  g_httpRequest.requestThread = nullptr;
  if (!gotCode) return FALSE;
  answerStatus = exitCode;
  // A range is an answer only to a request for one.
  if (exitCode == kStatusOk || (exitCode == kStatusPartial && resuming)) return TRUE;
  if (exitCode == kResultPausedFailure) Sleep(kPauseMs);
  return FALSE;
}

namespace {

// The validator of the answer's `level` header into `out`; FALSE when it has none that can
// be recorded as `kind`.
BOOL AnswerValidator(DWORD level, ValidatorKind kind, LPSTR out) {
  return g_httpRequest.GetHeaderText(level, out, kValidatorCapacity) && IsUsableValidator(out, kind);
}

DWORD ValidatorHeader(ValidatorKind kind) {
  return kind == ValidatorKind::kEntityTag ? HTTP_QUERY_ETAG : HTTP_QUERY_LAST_MODIFIED;
}

// The record of a file that starts again with this answer: its strong ETag, else its
// Last-Modified, else none (the file is then fetched in this attempt or not at all).
void RecordOfAnswer(CResumeRecord& fresh, LPCSTR url, DWORD total) {
  std::snprintf(fresh.url, sizeof fresh.url, "%s", url);
  fresh.total = total;
  fresh.held = 0;
  fresh.kind = ValidatorKind::kNone;
  for (const ValidatorKind kind : {ValidatorKind::kEntityTag, ValidatorKind::kLastModified}) {
    if (AnswerValidator(ValidatorHeader(kind), kind, fresh.validator)) {
      fresh.kind = kind;
      return;
    }
  }
  fresh.validator[0] = '\0';
}

// TRUE when a 206 continues the kept file exactly: its Content-Range starts at the bytes
// held, ends at the file's end, has the total the first answer gave, its length is that of
// the rest, and its validator, if it names one, is the recorded one.
BOOL RangeContinues(const CResumeRecord& record, DWORD contentLength) {
  CHAR text[kValidatorCapacity];
  CByteRange range;
  if (!g_httpRequest.GetHeaderText(HTTP_QUERY_CONTENT_RANGE, text, sizeof text) ||
      !ParseContentRange(text, range) || range.first != record.held ||
      range.total != record.total || range.last != record.total - 1 ||
      contentLength != record.total - record.held) {
    return FALSE;
  }
  const DWORD level = ValidatorHeader(record.kind);
  if (!g_httpRequest.GetHeaderText(level, text, sizeof text)) return TRUE;
  return std::strcmp(text, record.validator) == 0 ? TRUE : FALSE;
}

// The next count of held bytes at which the part file may be put on storage and recorded: a
// quarter more than the last, at least 256 KiB more.
DWORD NextCheckpoint(DWORD held) {
  const DWORD step = held / 4 > kMinCheckpointStep ? held / 4 : kMinCheckpointStep;
  return held > 0xFFFFFFFFu - step ? 0xFFFFFFFFu : held + step;
}

}  // namespace

BOOL CDownloadJob::ReceiveFile() {
  const DWORD contentLength = g_httpRequest.GetContentLength();
  // A range that continues anything but the kept bytes (a length that can't be read
  // included) can't be trusted to continue them. Every way out closes the request, so no
  // Internet handle outlives the download.
  if (answerStatus == kStatusPartial && !RangeContinues(partial.record, contentLength)) {
    partial.Discard();
    heldBytes = 0;
    g_httpRequest.Close();
    return FALSE;
  }
  if (contentLength == 0) {
    g_httpRequest.Close();
    return FALSE;
  }
  DWORD start = 0;
  if (answerStatus == kStatusPartial) {
    start = partial.record.held;
    file = partial.OpenToContinue();
  } else {
    // A 200: the server sends the whole file, changed or not; what was kept goes.
    CResumeRecord fresh;
    RecordOfAnswer(fresh, url, contentLength);
    heldBytes = 0;
    file = partial.StartAfresh(fresh);
  }
  if (!file) {
    g_httpRequest.Close();
    return FALSE;
  }
  const DWORD total = partial.record.total;

  CHAR name[MAX_PATH];
  WCHAR wideName[MAX_PATH];
  wideName[0] = u'\0';
  FileNameFromUrl(name, url);
  AnsiToWide(wideName, name, MAX_PATH, CP_ACP);
  WCHAR status[kStatusCapacity];
  wsprintfW(status, u"다운로드 중: %s", wideName);
  ShowStatus(status);

  // The bar shows the whole file, from where the kept part ends.
  if (progressBar) {
    const DWORD blocks = total < kDownloadChunk ? 10 : total / kDownloadChunk;
    SendMessageW(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(blocks * 10)));
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WORD>(start / kDownloadChunk * 10), 0);
    SendMessageW(progressBar, PBM_SETSTEP, 10, 0);
  }

  BYTE chunk[kDownloadChunk];
  DWORD held = start;
  DWORD checkpointAt = NextCheckpoint(start);
  DWORD checkpointedAtMs = GetTickCount();
  bool written = true;
  DWORD read = 0;
  do {
    read = 0;
    g_httpRequest.ReadChunk(chunk, kDownloadChunk, &read);
    // Never more than the file's length, whatever arrives.
    if (read > total - held) read = total - held;
    DWORD done = 0;
    if (read > 0 && (!WriteFile(file, chunk, read, &done, nullptr) || done != read)) {
      written = false;
      break;
    }
    held += read;
    if (progressBar) SendMessageW(progressBar, PBM_STEPIT, 0, 0);
    // Each count waits on the storage three times, so a fast link that brings the whole file
    // within the interval makes none; a kill or a power cut costs at most the bytes of the
    // last interval or of the last step, whichever is more.
    if (held >= checkpointAt && held < total && GetTickCount() - checkpointedAtMs >= checkpointIntervalMs) {
      partial.Checkpoint(file, held);
      checkpointAt = NextCheckpoint(held);
      checkpointedAtMs = GetTickCount();
    }
  } while (read == kDownloadChunk);
  g_httpRequest.Close();

  // Only the whole file, on storage, takes the target's name.
  if (written && held == total && FlushFileBuffers(file)) {
    CloseFile();
    if (partial.Complete(targetPath)) {
      heldBytes = total;
      if (progressBar) {
        const LRESULT upper = SendMessageW(progressBar, PBM_GETRANGE, FALSE, 0);
        SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(upper), 0);
      }
      return TRUE;
    }
    // The complete part stays counted as far as its record counts it.
    heldBytes = partial.record.kind == ValidatorKind::kNone ? 0 : partial.record.held;
    return FALSE;
  }
  // Ended early: what arrived is kept for the next attempt when it can be continued.
  if (held > partial.record.held) partial.Checkpoint(file, held);
  CloseFile();
  if (partial.record.kind == ValidatorKind::kNone) {
    partial.Discard();
    heldBytes = 0;
  } else {
    heldBytes = partial.record.held;
  }
  return FALSE;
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
