/*
 * Keeps an installation's state as a file in the given folder, so it outlasts the run that wrote
 * it; presence is judged by attributes alone, without reading the text.
 */
#include "update/install_mark.h"

#include <cstdio>

#include "ce/files.h"
#include "ce/handles.h"
#include "update/file_steps.h"

BOOL WriteInstallMark(LPCSTR folder, LPCSTR version) {
  const WidePath mark(folder, kInstallMarkName);
  if (mark.text[0] == 0) return FALSE;
  HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return FALSE;
  char text[MAX_PATH];
  // The version is cut at 200 characters, so the text is at most 11 + 200 + 2 = 213 and length is
  // what the buffer holds.
  const int length = std::snprintf(text, sizeof text, "Installing=%.200s\r\n", version);
  DWORD done = 0;
  const BOOL written = WriteFile(file, text, static_cast<DWORD>(length), &done, nullptr) &&
                       done == static_cast<DWORD>(length) && FlushFileBuffers(file);
  return CloseHandle(file) && written;
}

BOOL InstallMarkPresent(LPCSTR folder) {
  const DWORD attributes = GetFileAttributesW(WidePath(folder, kInstallMarkName));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveInstallMark(LPCSTR folder) { ForceDelete(WidePath(folder, kInstallMarkName)); }
