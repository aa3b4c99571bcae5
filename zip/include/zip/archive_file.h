// The archive's file handle and the few file operations the zip reader needs. Reads may come
// from several threads at once (the caller walking the directory with Seek and Read, the
// threads that make entries ahead with ReadAt): each read of the file is one seek and one
// read under the file's lock.
//
// Headers are read a field, often a byte, at a time: small reads at Read's position are
// served from copies of a few hundred bytes, so that each costs a copy instead of a call into
// the file system. There are two copies, since the reader goes back and forth between the
// central directory and the entries' local headers; a read that neither holds replaces the
// one used less recently. The copies and Read's position belong to the one thread that calls
// Seek and Read, so a read served from a copy takes no lock.
#pragma once

#include <cstring>
#include <mutex>

#include "ce/types.h"

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // FALSE (and a null handle) when the file cannot be opened.
  BOOL Open(LPCWSTR path, DWORD access, DWORD sharing, DWORD creation);
  // Only when no other thread reads the file any more.
  void Close();
  // Sets where Read reads next: an absolute position, the whole unsigned 32-bit range.
  void Seek(DWORD offset);
  DWORD Tell() const { return cursor_; }
  // Bytes read into `buffer` from where Seek set, which then moves on by as many: 0 when no
  // file is open, the read fails or the file has ended.
  DWORD Read(void* buffer, DWORD count) {
    // Most header reads fall in the copy read last.
    const Copy& copy = copies_[lastUsed_];
    if (count <= kSmallRead && Holds(copy, count)) {
      std::memcpy(buffer, copy.bytes + (cursor_ - copy.start), count);
      cursor_ += count;
      return count;
    }
    return ReadElsewhere(buffer, count);
  }
  // Bytes read from `offset`, as Read gives them, leaving Read's position where it was.
  DWORD ReadAt(DWORD offset, void* buffer, DWORD count);
  DWORD Size();

  HANDLE handle = nullptr;

 private:
  DWORD ReadLocked(DWORD offset, void* buffer, DWORD count);
  DWORD ReadElsewhere(void* buffer, DWORD count);

  // Reads of at most this many bytes go through the copy.
  static constexpr DWORD kSmallRead = 64;
  static constexpr DWORD kAheadSize = 512;

  struct Copy {
    BYTE bytes[kAheadSize];
    DWORD start = 0;
    DWORD length = 0;  // 0: nothing held
  };
  // True when `copy` holds the `count` bytes at the cursor.
  bool Holds(const Copy& copy, DWORD count) const {
    const DWORD offset = cursor_ - copy.start;
    return copy.length > 0 && cursor_ >= copy.start && offset <= copy.length &&
           count <= copy.length - offset;
  }
  // The copy that holds `count` bytes at the cursor, or null.
  Copy* Holding(DWORD count);
  void DropCopies();

  std::mutex lock_;
  DWORD cursor_ = 0;
  Copy copies_[2];
  DWORD lastUsed_ = 0;  // index of the copy read most recently
  // Where the handle's own file pointer stands, while known: a read that starts there needs
  // no seek, which keeps a header read a byte at a time to one call per byte.
  DWORD handleAt_ = 0;
  bool handleAtKnown_ = false;
};
