// One host file open in this process, shared by every handle on it: the host descriptor,
// the open handles' access and share modes, and one user-space window of the file's bytes.
// Because all handles on a file read and write through the same window, they always see each
// other's bytes, however the window is buffered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ce/types.h"

namespace ce::fs {

class FileNode {
 public:
  // Bytes the window holds; reads and writes of at least this size bypass it.
  static constexpr std::size_t kWindowSize = 64 * 1024;

  // Takes `fd`; `writable` when it was opened for writing.
  FileNode(int fd, bool writable);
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
  // descriptor however many handles share it); closes `fd` when it is not needed.
  void OfferDescriptor(int fd, bool writable);

  // Each returns 0 or the host errno. `position` is the caller's handle position, read and
  // advanced under the node's lock so that handles shared between threads stay whole.
  int Read(std::uint64_t& position, void* out, std::size_t size, std::size_t& done);
  int Write(std::uint64_t& position, const void* in, std::size_t size);
  int Size(std::uint64_t& size);
  int Truncate();
  // Writes what the window holds that the host file lacks.
  int Flush();

 private:
  int FlushLocked();
  int FillLocked(std::uint64_t position);

  std::mutex mutex_;
  int fd_;
  bool writable_;
  std::vector<std::pair<std::uint64_t, Opener>> openers_;
  std::uint64_t nextOpenerId_ = 1;

  // The window: bytes [windowStart_, windowStart_ + windowLength_) of the file as it stands
  // for this process, of which [dirtyBegin_, dirtyEnd_) (offsets in the window) are not yet
  // in the host file.
  std::unique_ptr<char[]> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::size_t dirtyBegin_ = 0;
  std::size_t dirtyEnd_ = 0;

  // A file no handle writes keeps the window it read before as well: a reader that goes back
  // and forth between two places (an archive's directory and its entries) reads each from
  // the host once, not at every turn.
  std::unique_ptr<char[]> earlier_;
  std::uint64_t earlierStart_ = 0;
  std::size_t earlierLength_ = 0;
};

}  // namespace ce::fs
