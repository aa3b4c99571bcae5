// The download of one file from an HTTP URL into a folder on the handset.
#pragma once

#include "ce/types.h"
#include "net/partial_download.h"

// The least time between two counts of a download's bytes on storage (CDownloadJob).
constexpr DWORD kCheckpointIntervalMs = 1000;

class CDownloadJob {
 public:
  CDownloadJob();
  ~CDownloadJob();
  CDownloadJob(const CDownloadJob&) = delete;
  CDownloadJob& operator=(const CDownloadJob&) = delete;

  // Records what to fetch and makes this the current job. `url` must stay valid until
  // `Download` has returned; a null `targetFolder` means "\Temp\". The caller may then set
  // `progressBar` and `statusText`.
  void Prepare(LPCSTR url, HWND owner, LPCSTR targetFolder);
  // One attempt. TRUE when the whole file, as long as the server said, is under the URL's
  // last part in the target folder; only then does that name change. The bytes go first to
  // a part file of their own (net/partial_download.h). When a part file of the same URL is
  // kept, the attempt asks only for the rest (Range, If-Range on the validator the first
  // answer gave): a 206 for exactly that rest continues it, a 200 starts the file again, and
  // any other answer fails the attempt. An attempt that ends early keeps what arrived for the
  // next one, when the server gave a validator. No Internet handle, thread handle or file
  // handle stays open.
  BOOL Download();
  // Up to `attempts` attempts, each after the first only when the one before left more of the
  // file kept than it found: a server that delivers nothing more is not asked again.
  BOOL DownloadResuming(int attempts);
  BOOL SendRequest();
  BOOL ReceiveFile();
  void ShowStatus(LPCWSTR text);
  void CloseFile();
  // The part of `url` after its last "/" into `out` (MAX_PATH bytes). FALSE when the URL has
  // no "/" or the name doesn't fit.
  static BOOL FileNameFromUrl(LPSTR out, LPCSTR url);

  LPCSTR url = nullptr;
  LPCSTR folder = nullptr;
  CHAR targetPath[MAX_PATH];
  HWND progressBar = nullptr;
  HWND statusText = nullptr;
  BOOL statusOk = FALSE;
  HANDLE file = nullptr;
  HWND ownerWindow = nullptr;
  // What is kept of the file between attempts, for the target path.
  CPartialDownload partial;
  // The current attempt continues the part file from `partial.record.held`.
  BOOL resuming = FALSE;
  // The answer's status code (or the request's error) of the last attempt.
  DWORD answerStatus = 0;
  // The least time, on the handset's clock, between two counts of the bytes on storage while
  // an attempt is under way (each count flushes the part file and replaces its record); an
  // attempt that ends early is always counted.
  DWORD checkpointIntervalMs = kCheckpointIntervalMs;
  // The bytes of the file kept when the last attempt began, and when it ended (the whole
  // length after a success).
  DWORD heldAtStart = 0;
  DWORD heldBytes = 0;
};

// The job that `OnRequestComplete` reports to; set by `Prepare`.
extern CDownloadJob* g_currentDownload;

// Completion callback of the request: marks the current job's status as OK for 200 and for
// 206 (a range).
void OnRequestComplete(int result);

// The size of the body chunks, each followed by one step of the progress bar.
constexpr DWORD kDownloadChunk = 2048;
