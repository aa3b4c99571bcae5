// The handset's C run-time fopen: a real FILE* (glibc's fopencookie) over a FileObject, so
// the stream shares sharing checks, read-only marks and buffered bytes with the Win32 calls.
#include <cerrno>
#include <cstring>
#include <string>

#include "ce/crt.h"
#include "ce/files.h"
#include "ce/text.h"
#include "file_system.h"
#include "host_error.h"

namespace ce {

namespace {

struct OpenMode {
  DWORD access = 0;
  DWORD creation = 0;
  bool append = false;
  bool text = true;  // the run-time's default: without "b" a stream is in text mode
  const char* hostMode = "r";
};

bool ParseMode(const char* mode, OpenMode& out) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
      out.creation = OPEN_EXISTING;
      break;
    case 'w':
      out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
      out.creation = CREATE_ALWAYS;
      break;
    case 'a':
      out.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
      out.creation = OPEN_ALWAYS;
      out.append = true;
      break;
    default:
      return false;
  }
  out.text = std::strchr(mode, 'b') == nullptr;
  // Creation and truncation are done by the open; glibc needs only the direction.
  out.hostMode = out.access == GENERIC_READ ? "r" : out.access == GENERIC_WRITE ? "w" : "r+";
  return true;
}

// In text mode CR LF reads as LF and LF writes as CR LF; a CR followed by anything else, or
// ending the file, stays as it is.
class CrtStream {
 public:
  CrtStream(std::shared_ptr<fs::FileObject> file, const OpenMode& mode)
      : file_(std::move(file)), text_(mode.text), append_(mode.append) {}

  static ssize_t Read(void* cookie, char* out, std::size_t size) {
    return static_cast<CrtStream*>(cookie)->DoRead(out, size);
  }
  static ssize_t Write(void* cookie, const char* in, std::size_t size) {
    return static_cast<CrtStream*>(cookie)->DoWrite(in, size);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    return static_cast<CrtStream*>(cookie)->DoSeek(offset, whence);
  }
  static int Close(void* cookie) {
    auto* stream = static_cast<CrtStream*>(cookie);
    const DWORD error = stream->file_->Close();
    delete stream;
    return Fail(error) ? -1 : 0;
  }

 private:
  static bool Fail(DWORD error) {
    if (error == ERROR_SUCCESS) return false;
    errno = fs::ErrnoOfWin32Error(error);
    return true;
  }

  ssize_t DoRead(char* out, std::size_t size) {
    if (!text_) {
      std::size_t done = 0;
      return Fail(file_->Read(out, size, done)) ? -1 : static_cast<ssize_t>(done);
    }
    std::size_t produced = 0;
    while (produced < size) {
      if (rawPos_ == rawLength_) {
        if (produced > 0) break;
        std::size_t got = 0;
        if (Fail(file_->Read(raw_, std::min(size, sizeof raw_), got))) return -1;
        rawPos_ = 0;
        rawLength_ = got;
        if (got == 0) {
          if (pendingCr_) out[produced++] = '\r';
          pendingCr_ = false;
          break;
        }
      }
      const char c = raw_[rawPos_];
      if (pendingCr_) {
        pendingCr_ = false;
        if (c == '\n') ++rawPos_;
        out[produced++] = c == '\n' ? '\n' : '\r';
        continue;
      }
      ++rawPos_;
      if (c == '\r') {
        pendingCr_ = true;
      } else {
        out[produced++] = c;
      }
    }
    return static_cast<ssize_t>(produced);
  }

  ssize_t DoWrite(const char* in, std::size_t size) {
    if (append_) {
      std::uint64_t end = 0;
      if (Fail(file_->Seek(0, FILE_END, end))) return -1;
    }
    if (!text_) return Fail(file_->Write(in, size)) ? -1 : static_cast<ssize_t>(size);
    std::string translated;
    translated.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
      if (in[i] == '\n') translated += '\r';
      translated += in[i];
    }
    return Fail(file_->Write(translated.data(), translated.size())) ? -1
                                                                    : static_cast<ssize_t>(size);
  }

  // Positions are the host file's byte offsets; in text mode glibc's own reckoning of a
  // position holding CRs read away is approximate, as it is on the handset.
  int DoSeek(off64_t* offset, int whence) {
    DWORD method = FILE_BEGIN;
    std::int64_t distance = *offset;
    switch (whence) {
      case SEEK_SET: break;
      case SEEK_CUR:
        method = FILE_CURRENT;
        distance -= static_cast<std::int64_t>(rawLength_ - rawPos_) + (pendingCr_ ? 1 : 0);
        break;
      case SEEK_END: method = FILE_END; break;
      default: errno = EINVAL; return -1;
    }
    std::uint64_t position = 0;
    if (Fail(file_->Seek(distance, method, position))) return -1;
    rawPos_ = rawLength_ = 0;
    pendingCr_ = false;
    *offset = static_cast<off64_t>(position);
    return 0;
  }

  std::shared_ptr<fs::FileObject> file_;
  const bool text_;
  const bool append_;
  char raw_[4096];
  std::size_t rawPos_ = 0;
  std::size_t rawLength_ = 0;
  bool pendingCr_ = false;
};

}  // namespace

std::FILE* fopen(const char* ansiPath, const char* mode) {
  OpenMode parsed;
  if (!ansiPath || !mode || !ParseMode(mode, parsed)) {
    errno = EINVAL;
    return nullptr;
  }
  const int units = MultiByteToWideChar(CP_ACP, 0, ansiPath, -1, nullptr, 0);
  if (units <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::u16string path(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansiPath, -1, path.data(), units);
  path.resize(static_cast<std::size_t>(units) - 1);

  DWORD error = ERROR_SUCCESS;
  bool existed = false;
  // The run-time opens without denying others anything.
  std::shared_ptr<fs::FileObject> file = fs::CurrentFileSystem().Open(
      path, parsed.access, FILE_SHARE_READ | FILE_SHARE_WRITE, parsed.creation,
      FILE_ATTRIBUTE_ARCHIVE, error, existed);
  if (!file) {
    errno = fs::ErrnoOfWin32Error(error);
    return nullptr;
  }
  auto* stream = new CrtStream(std::move(file), parsed);
  const cookie_io_functions_t io{CrtStream::Read, CrtStream::Write, CrtStream::Seek,
                                 CrtStream::Close};
  std::FILE* result = fopencookie(stream, parsed.hostMode, io);
  if (!result) {
    delete stream;
    errno = ENOMEM;
  }
  return result;
}

}  // namespace ce
