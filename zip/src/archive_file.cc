#include "zip/archive_file.h"

#include "ce/files.h"

ArchiveFile::~ArchiveFile() {
  if (handle != nullptr) Close();
}

BOOL ArchiveFile::Open(LPCWSTR path, DWORD access, DWORD sharing, DWORD creation) {
  handle = CreateFileW(path, access, sharing, nullptr, creation, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    handle = nullptr;
    return FALSE;
  }
  return TRUE;
}

void ArchiveFile::Close() {
  CloseHandle(handle);
  handle = nullptr;
}

void ArchiveFile::Seek(DWORD offset) {
  // A zero high part makes the low part an unsigned offset, so positions past 2 GB stay
  // positions rather than negative moves.
  LONG high = 0;
  SetFilePointer(handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
}

DWORD ArchiveFile::Read(void* buffer, DWORD count) {
  if (handle == nullptr) return 0;
  DWORD read = 0;
  if (!ReadFile(handle, buffer, count, &read, nullptr)) return 0;
  return read;
}

DWORD ArchiveFile::Size() { return GetFileSize(handle, nullptr); }
