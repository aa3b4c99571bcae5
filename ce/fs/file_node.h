// One host file open in this process, shared by every handle on it: the host descriptor,
// the open handles' access and share modes, and one user-space window of the file's bytes.
// Because all handles on a file read and write through the same window, they always see each
// other's bytes, however the window is buffered.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ce/types.h"
#include "device_changes.h"
#include "unsynced_changes.h"

namespace ce::fs {

class FileNode {
 public:
  // Bytes a window reads; reads and writes of at least this size bypass it.
  static constexpr std::size_t kWindowSize = 64 * 1024;
  // Bytes a window holds once it is written to: the host takes them in fewer, larger writes,
  // which its page cache serves with fewer and larger allocations.
  static constexpr std::size_t kWriteWindowSize = 256 * 1024;
  // Bytes written out after which the host starts putting them on storage.
  static constexpr std::size_t kStartWriteBack = 1024 * 1024;

  // Takes `fd`, the file `device` and `inode`; `writable` when it was opened for writing. The
  // window is used only while the device's count of writes to the file (by every process)
  // stays where it was when the window was read, or is moved on by this node's own writes.
  // Every change of the host file's bytes, and its fsync, is told to `unsynced`.
  FileNode(int fd, bool writable, std::shared_ptr<DeviceChanges> changes,
           std::shared_ptr<UnsyncedChanges> unsynced, dev_t device, ino_t inode);
  ~FileNode();
  FileNode(const FileNode&) = delete;
  FileNode& operator=(const FileNode&) = delete;

  // One open handle's claim on the file. Handles that ask for neither reading nor writing
  // take part in no sharing check.
  struct Opener {
    DWORD access;
    DWORD share;
  };
  // Adds `opener` unless it clashes with a handle already open: false (a sharing violation).
  bool AddOpener(const Opener& opener, std::uint64_t& id);
  void RemoveOpener(std::uint64_t id);
  bool HasOpeners();

  // Replaces a read-only descriptor by `fd` opened for writing (the node keeps one
  // descriptor however many handles share it); closes `fd` when it is not needed. A node with
  // no handle open (one still held by a closed handle's object) takes `fd` and forgets the
  // bytes it held.
  void OfferDescriptor(int fd, bool writable);

  // One handle's place in the file and whether the handle is closed. The node's lock guards
  // both, as it guards the window: a handle shared between threads stays whole, and no read,
  // write or move of a handle comes after its close.
  struct Cursor {
    std::uint64_t position = 0;
    bool closed = false;
  };

  // Each returns 0 or the host errno; EBADF for a closed cursor.
  int Read(Cursor& cursor, void* out, std::size_t size, std::size_t& done);
  int Write(Cursor& cursor, const void* in, std::size_t size);
  // Moves the cursor `distance` bytes from the start (SEEK_SET), from where it stands
  // (SEEK_CUR) or from the end (SEEK_END): EINVAL, and the cursor left alone, for a place
  // before the start. `position` gets the new place.
  int Seek(Cursor& cursor, std::int64_t distance, int origin, std::uint64_t& position);
  // Closes the cursor, first writing out the window when `flush`: 0 as well when it was
  // closed already.
  int Close(Cursor& cursor, bool flush);
  int Size(std::uint64_t& size);
  int Truncate();
  // Writes what the window holds that the host file lacks.
  int Flush();
  // Flush, then has the host put the file's bytes on storage (fsync).
  int Sync();

 private:
  int SizeLocked(std::uint64_t& size);
  int FlushLocked();
  // Writes bytes to the host file (not yet counted: NoteWrittenLocked does that).
  int WriteOutLocked(const char* data, std::size_t size, std::uint64_t offset);
  int FillLocked(std::uint64_t position);
  // Drops the windows when another process wrote to the file since they were read; first
  // writes out what this node holds unwritten.
  int CatchUpLocked();
  // Counts a write of this node to the host file (bytes written out, a truncation).
  void NoteWrittenLocked();

  std::mutex mutex_;
  int fd_;
  bool writable_;
  // Bytes written out since the host last started to put the file on storage.
  std::size_t notStarted_ = 0;
  // Kept alive by the node: a handle may be closed after its device's environment is gone.
  std::shared_ptr<DeviceChanges> changes_;
  std::shared_ptr<UnsyncedChanges> unsynced_;
  const dev_t device_;
  const ino_t inode_;
  std::atomic<std::uint64_t>& contents_;
  // The count of writes to the file that the windows' bytes are as of.
  std::uint64_t seenContents_;
  std::vector<std::pair<std::uint64_t, Opener>> openers_;
  std::uint64_t nextOpenerId_ = 1;

  // The window: bytes [windowStart_, windowStart_ + windowLength_) of the file as it stands
  // for this process, of which [dirtyBegin_, dirtyEnd_) (offsets in the window) are not yet
  // in the host file. Nothing past windowLength_ is ever read (writes extend it only from its
  // end), so the buffer is not cleared when it is made.
  // A window's memory, with its size (kWindowSize, or kWriteWindowSize once written to).
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    char* get() const { return bytes.get(); }
    void Make(std::size_t size);
    void reset() {
      bytes.reset();
      capacity = 0;
    }
  };
  Buffer window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::size_t dirtyBegin_ = 0;
  std::size_t dirtyEnd_ = 0;

  // A file no handle writes keeps the window it read before as well: a reader that goes back
  // and forth between two places (an archive's directory and its entries) reads each from
  // the host once, not at every turn.
  Buffer earlier_;
  std::uint64_t earlierStart_ = 0;
  std::size_t earlierLength_ = 0;
};

}  // namespace ce::fs
