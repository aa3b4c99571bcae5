// The archive's file handle and the few file operations the zip reader needs.
#pragma once

#include "ce/types.h"

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // FALSE (and a null handle) when the file cannot be opened.
  BOOL Open(LPCWSTR path, DWORD access, DWORD sharing, DWORD creation);
  void Close();
  // Absolute position from the start of the file; the whole unsigned 32-bit range.
  void Seek(DWORD offset);
  // Bytes read into `buffer`: 0 when no file is open, the read fails or the file has ended.
  DWORD Read(void* buffer, DWORD count);
  DWORD Size();

  HANDLE handle = nullptr;
};
