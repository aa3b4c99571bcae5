#include "file_object.h"

#include "ce/files.h"
#include "ce/last_error.h"
#include "host_error.h"

namespace ce::fs {

FileObject::FileObject(std::shared_ptr<FileNode> node, std::uint64_t openerId, DWORD access)
    : node_(std::move(node)), openerId_(openerId), access_(access) {}

FileObject::~FileObject() { Close(); }

BOOL FileObject::OnClose() {
  const DWORD error = Close();
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

DWORD FileObject::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return ERROR_SUCCESS;
  closed_ = true;
  const int error = (access_ & GENERIC_WRITE) ? node_->Flush() : 0;
  node_->RemoveOpener(openerId_);
  return Win32ErrorOfErrno(error);
}

DWORD FileObject::Read(void* out, std::size_t size, std::size_t& done) {
  done = 0;
  if (!(access_ & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return ERROR_INVALID_HANDLE;
  return Win32ErrorOfErrno(node_->Read(position_, out, size, done));
}

DWORD FileObject::Write(const void* in, std::size_t size) {
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return ERROR_INVALID_HANDLE;
  return Win32ErrorOfErrno(node_->Write(position_, in, size));
}

DWORD FileObject::Seek(std::int64_t distance, DWORD method, std::uint64_t& position) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::int64_t base = 0;
  switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(position_); break;
    case FILE_END: {
      std::uint64_t size = 0;
      if (int error = node_->Size(size)) return Win32ErrorOfErrno(error);
      base = static_cast<std::int64_t>(size);
      break;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
  if (base + distance < 0) return ERROR_NEGATIVE_SEEK;
  position_ = static_cast<std::uint64_t>(base + distance);
  position = position_;
  return ERROR_SUCCESS;
}

DWORD FileObject::Size(std::uint64_t& size) {
  return Win32ErrorOfErrno(node_->Size(size));
}

DWORD FileObject::Truncate() { return Win32ErrorOfErrno(node_->Truncate()); }

}  // namespace ce::fs
