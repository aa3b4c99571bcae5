#include "file_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ce/files.h"

namespace ce::fs {

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Win32 sharing: a handle may read only if every other handle shares reading, and may
// write only if every other handle shares writing, both ways round.
bool Clash(const FileNode::Opener& a, const FileNode::Opener& b) {
  if ((a.access & kReadWrite) == 0 || (b.access & kReadWrite) == 0) return false;
  auto denies = [](const FileNode::Opener& x, const FileNode::Opener& y) {
    return ((x.access & GENERIC_READ) && !(y.share & FILE_SHARE_READ)) ||
           ((x.access & GENERIC_WRITE) && !(y.share & FILE_SHARE_WRITE));
  };
  return denies(a, b) || denies(b, a);
}

int WriteAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Reads until `size` bytes or the end of the file; `done` says how many came.
int ReadFully(int fd, char* data, std::size_t size, std::uint64_t offset, std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

FileNode::FileNode(int fd, bool writable, std::shared_ptr<DeviceChanges> changes,
                   std::shared_ptr<UnsyncedChanges> unsynced, dev_t device, ino_t inode)
    : fd_(fd),
      writable_(writable),
      changes_(std::move(changes)),
      unsynced_(std::move(unsynced)),
      device_(device),
      inode_(inode),
      contents_(changes_->Contents(device, inode)),
      seenContents_(contents_.load()) {}

FileNode::~FileNode() {
  // A failure here has already been reported by the CloseHandle that flushed last.
  FlushLocked();
  close(fd_);
}

bool FileNode::AddOpener(const Opener& opener, std::uint64_t& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& [otherId, other] : openers_)
    if (Clash(opener, other)) return false;
  id = nextOpenerId_++;
  openers_.emplace_back(id, opener);
  return true;
}

void FileNode::RemoveOpener(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(openers_, [id](const auto& entry) { return entry.first == id; });
}

bool FileNode::HasOpeners() {
  std::lock_guard<std::mutex> guard(mutex_);
  return !openers_.empty();
}

void FileNode::Buffer::Make(std::size_t size) {
  bytes = std::make_unique_for_overwrite<char[]>(size);
  capacity = size;
}

void FileNode::OfferDescriptor(int fd, bool writable) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (openers_.empty()) {
    // Every handle was closed, and the file may have changed on the host since: the node
    // starts again from the new descriptor. Bytes whose write-out failed at the last close
    // were reported lost then and are not written now.
    close(fd_);
    fd_ = fd;
    writable_ = writable;
    windowLength_ = 0;
    dirtyBegin_ = dirtyEnd_ = 0;
    earlierLength_ = 0;
    return;
  }
  if (writable && !writable_) {
    close(fd_);
    fd_ = fd;
    writable_ = true;
    earlier_.reset();
    earlierLength_ = 0;
  } else {
    close(fd);
  }
}

int FileNode::FlushLocked() {
  if (dirtyEnd_ <= dirtyBegin_) return 0;
  const int error = WriteOutLocked(window_.get() + dirtyBegin_, dirtyEnd_ - dirtyBegin_,
                                   windowStart_ + dirtyBegin_);
  if (error == 0) dirtyBegin_ = dirtyEnd_ = 0;
  NoteWrittenLocked();
  return error;
}

int FileNode::WriteOutLocked(const char* data, std::size_t size, std::uint64_t offset) {
  unsynced_->BeforeData(fd_, device_, inode_);
  const int error = WriteAll(fd_, data, size, offset);
  if (error != 0) return error;
  // The host is asked to start putting a large file's bytes on storage while the rest is still
  // being written, so that the flush of the whole storage that follows an extraction (syncfs)
  // finds less to wait for. Small files are left to that flush: started one by one, their
  // writes would reach the disk in many small pieces.
  notStarted_ += size;
  if (notStarted_ >= kStartWriteBack) {
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    notStarted_ = 0;
  }
  return 0;
}

void FileNode::NoteWrittenLocked() {
  const std::uint64_t before = contents_.fetch_add(1, std::memory_order_acq_rel);
  if (before != seenContents_) {
    // Another process wrote too: what the windows hold besides this node's own bytes may be
    // stale. While some of those bytes are still unwritten (their write-out failed) the
    // window stays, and so does the count it is as of, so that it is dropped once they are
    // out.
    if (dirtyEnd_ > dirtyBegin_) return;
    windowLength_ = 0;
    earlierLength_ = 0;
  }
  seenContents_ = before + 1;
}

int FileNode::CatchUpLocked() {
  if (contents_.load(std::memory_order_acquire) == seenContents_) return 0;
  if (int error = FlushLocked()) return error;
  windowLength_ = 0;
  earlierLength_ = 0;
  return 0;
}

int FileNode::FillLocked(std::uint64_t position) {
  // The count is taken before the bytes are read: a write counted later makes them stale.
  const std::uint64_t count = contents_.load(std::memory_order_acquire);
  if (count != seenContents_) {
    windowLength_ = 0;
    earlierLength_ = 0;
    seenContents_ = count;
  }
  if (!writable_ && windowLength_ > 0) {
    if (position >= earlierStart_ && position < earlierStart_ + earlierLength_) {
      std::swap(window_, earlier_);
      std::swap(windowStart_, earlierStart_);
      std::swap(windowLength_, earlierLength_);
      return 0;
    }
    std::swap(window_, earlier_);
    earlierStart_ = windowStart_;
    earlierLength_ = windowLength_;
  }
  if (!window_.get()) window_.Make(kWindowSize);
  windowStart_ = position;
  windowLength_ = 0;
  return ReadFully(fd_, window_.get(), kWindowSize, position, windowLength_);
}

int FileNode::Flush() {
  std::lock_guard<std::mutex> guard(mutex_);
  return FlushLocked();
}

int FileNode::Sync() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (const int error = FlushLocked()) return error;
  if (fsync(fd_) != 0) return errno;
  unsynced_->DataDurable(device_, inode_);
  return 0;
}

int FileNode::Read(Cursor& cursor, void* out, std::size_t size, std::size_t& done) {
  std::lock_guard<std::mutex> guard(mutex_);
  done = 0;
  if (cursor.closed) return EBADF;
  if (int error = CatchUpLocked()) return error;
  std::uint64_t& position = cursor.position;
  char* data = static_cast<char*>(out);
  while (done < size) {
    if (position >= windowStart_ && position < windowStart_ + windowLength_) {
      const std::size_t offset = static_cast<std::size_t>(position - windowStart_);
      const std::size_t n = std::min(size - done, windowLength_ - offset);
      std::memcpy(data + done, window_.get() + offset, n);
      done += n;
      position += n;
      continue;
    }
    if (int error = FlushLocked()) return error;
    if (size - done >= kWindowSize) {
      std::size_t n = 0;
      const int error = ReadFully(fd_, data + done, size - done, position, n);
      done += n;
      position += n;
      return error;
    }
    if (int error = FillLocked(position)) return error;
    if (windowLength_ == 0) break;  // the end of the file
  }
  return 0;
}

int FileNode::Write(Cursor& cursor, const void* in, std::size_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cursor.closed || !writable_) return EBADF;
  std::uint64_t& position = cursor.position;
  const char* data = static_cast<const char*>(in);
  if (size >= kWindowSize) {
    if (int error = FlushLocked()) return error;
    const int error = WriteOutLocked(data, size, position);
    if (position < windowStart_ + windowLength_ && windowStart_ < position + size)
      windowLength_ = 0;
    NoteWrittenLocked();
    if (error == 0) position += size;
    return error;
  }
  auto fits = [&] {
    return window_.get() && position >= windowStart_ &&
           position <= windowStart_ + windowLength_ &&
           position + size <= windowStart_ + window_.capacity;
  };
  // The unwritten bytes are kept as one range, written out whole. A piece apart from them
  // goes out on its own: in one range with them, the bytes between would be written back as
  // this process last read them, over what another process may have written since.
  if (fits() && dirtyEnd_ > dirtyBegin_) {
    const std::uint64_t begin = position - windowStart_;
    if (begin > dirtyEnd_ || begin + size < dirtyBegin_) {
      if (int error = FlushLocked()) return error;
    }
  }
  // Asked again: a write-out that finds another process's write drops the window.
  if (!fits()) {
    if (int error = FlushLocked()) return error;
    if (window_.capacity < kWriteWindowSize) window_.Make(kWriteWindowSize);
    windowStart_ = position;
    windowLength_ = 0;
  }
  const std::size_t offset = static_cast<std::size_t>(position - windowStart_);
  std::memcpy(window_.get() + offset, data, size);
  if (dirtyEnd_ <= dirtyBegin_) {
    dirtyBegin_ = offset;
    dirtyEnd_ = offset + size;
  } else {
    dirtyBegin_ = std::min(dirtyBegin_, offset);
    dirtyEnd_ = std::max(dirtyEnd_, offset + size);
  }
  windowLength_ = std::max(windowLength_, offset + size);
  position += size;
  return 0;
}

int FileNode::Seek(Cursor& cursor, std::int64_t distance, int origin,
                   std::uint64_t& position) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cursor.closed) return EBADF;
  std::int64_t base = 0;
  switch (origin) {
    case SEEK_SET: break;
    case SEEK_CUR: base = static_cast<std::int64_t>(cursor.position); break;
    case SEEK_END: {
      std::uint64_t size = 0;
      if (int error = SizeLocked(size)) return error;
      base = static_cast<std::int64_t>(size);
      break;
    }
    default: return EINVAL;
  }
  if (base + distance < 0) return EINVAL;
  cursor.position = static_cast<std::uint64_t>(base + distance);
  position = cursor.position;
  return 0;
}

int FileNode::Close(Cursor& cursor, bool flush) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cursor.closed) return 0;
  cursor.closed = true;
  return flush ? FlushLocked() : 0;
}

int FileNode::Size(std::uint64_t& size) {
  std::lock_guard<std::mutex> guard(mutex_);
  return SizeLocked(size);
}

int FileNode::SizeLocked(std::uint64_t& size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  size = static_cast<std::uint64_t>(st.st_size);
  if (dirtyEnd_ > dirtyBegin_) size = std::max(size, windowStart_ + dirtyEnd_);
  return 0;
}

int FileNode::Truncate() {
  std::lock_guard<std::mutex> guard(mutex_);
  windowLength_ = 0;
  earlierLength_ = 0;
  dirtyBegin_ = dirtyEnd_ = 0;
  unsynced_->BeforeData(fd_, device_, inode_);
  const int error = ftruncate(fd_, 0) == 0 ? 0 : errno;
  NoteWrittenLocked();
  return error;
}

}  // namespace ce::fs
