/*
 * Reads one file in two ways: at a cursor, with small reads served from two read-ahead copies, and
 * at a stated offset through ReadAt, which leaves cursor and copies alone. Both end in ReadLocked,
 * which tracks where the handle stands and moves it only when the wanted offset differs. The lock
 * covers the handle and that tracked position, so ReadAt can run on one thread while another owns
 * the cursor.
 */
#include "zip/archive_file.h"

#include <cstring>

#include "ce/files.h"
#include "ce/last_error.h"

ArchiveFile::~ArchiveFile() {
  if (handle != nullptr) Close();
}

BOOL ArchiveFile::Open(LPCWSTR path, DWORD access, DWORD sharing, DWORD creation) {
  std::lock_guard<std::mutex> hold(lock_);
  handle = CreateFileW(path, access, sharing, nullptr, creation, 0, nullptr);
  handleAtKnown_ = false;
  cursor_ = 0;
  DropCopies();
  // Both failure values become null, so the other methods need to test for null alone.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    handle = nullptr;
    return FALSE;
  }
  return TRUE;
}

void ArchiveFile::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  CloseHandle(handle);
  handle = nullptr;
  handleAtKnown_ = false;
  DropCopies();
}

void ArchiveFile::Seek(DWORD offset) { cursor_ = offset; }

void ArchiveFile::DropCopies() {
  for (Copy& copy : copies_) copy.length = 0;
}

ArchiveFile::Copy* ArchiveFile::Holding(DWORD count) {
  for (DWORD i = 0; i < 2; ++i) {
    if (Holds(copies_[i], count)) {
      lastUsed_ = i;
      return &copies_[i];
    }
  }
  return nullptr;
}

DWORD ArchiveFile::ReadElsewhere(void* buffer, DWORD count) {
  Copy* copy = count <= kSmallRead ? Holding(count) : nullptr;
  // The copies and the cursor are the reading thread's alone; the lock guards the handle.
  if (copy == nullptr) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count > kSmallRead) {
      const DWORD read = ReadLocked(cursor_, buffer, count);
      cursor_ += read;
      return read;
    }
    // The copy not used last is refilled, so reads alternating between two areas of the file do
    // not evict each other's bytes.
    lastUsed_ = 1 - lastUsed_;
    copy = &copies_[lastUsed_];
    copy->start = cursor_;
    copy->length = ReadLocked(cursor_, copy->bytes, kAheadSize);
  }
  const DWORD offset = cursor_ - copy->start;
  const DWORD available = copy->length > offset ? copy->length - offset : 0;
  const DWORD read = count < available ? count : available;
  std::memcpy(buffer, copy->bytes + offset, read);
  cursor_ += read;
  return read;
}

DWORD ArchiveFile::ReadAt(DWORD offset, void* buffer, DWORD count) {
  std::lock_guard<std::mutex> hold(lock_);
  return ReadLocked(offset, buffer, count);
}

DWORD ArchiveFile::ReadLocked(DWORD offset, void* buffer, DWORD count) {
  if (handle == nullptr) return 0;
  if (!handleAtKnown_ || handleAt_ != offset) {
    // A zero high part makes the low part an unsigned offset, so positions past 2 GB stay
    // positions rather than negative moves.
    LONG high = 0;
    // 0xFFFFFFFF can also be a valid low part, and only the last error tells it from a failure. An
    // older error left standing would be taken for this call's.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
    handleAtKnown_ = low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
    handleAt_ = offset;
  }
  DWORD read = 0;
  if (!ReadFile(handle, buffer, count, &read, nullptr)) {
    handleAtKnown_ = false;
    return 0;
  }
  // Counting what was really read lets a following read at that offset skip the move.
  handleAt_ += read;
  return read;
}

DWORD ArchiveFile::Size() { return GetFileSize(handle, nullptr); }
