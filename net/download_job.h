// The download of one file from an HTTP URL into a folder on the handset.
#pragma once

#include "ce/types.h"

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
  // TRUE when the server answered 200 with a non-zero Content-Length and the file was
  // created under the URL's last part in the target folder (also when the body ended early).
  // No Internet handle, thread handle or file handle stays open.
  BOOL Download();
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
};

// The job that `OnRequestComplete` reports to; set by `Prepare`.
extern CDownloadJob* g_currentDownload;

// Completion callback of the request: marks the current job's status as OK for 200.
void OnRequestComplete(int result);

// The size of the body chunks, each followed by one step of the progress bar.
constexpr DWORD kDownloadChunk = 2048;
