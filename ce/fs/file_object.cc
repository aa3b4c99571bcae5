/*
 * Checks a handle's own access bits, passes its cursor to the node shared by all handles on the
 * file, and turns the host errno into the handset's error code.
 */
#include "file_object.h"

#include <cerrno>

#include "ce/files.h"
#include "ce/last_error.h"
#include "host_error.h"

namespace ce::fs {

FileObject::FileObject(std::shared_ptr<FileNode> node, std::uint64_t openerId, DWORD access)
    : node_(std::move(node)), openerId_(openerId), access_(access) {}

// Covers a handle dropped without OnClose; a flush error is lost here.
FileObject::~FileObject() { Close(); }

BOOL FileObject::OnClose() {
  const DWORD error = Close();
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

DWORD FileObject::Close() {
  const int error = node_->Close(cursor_, (access_ & GENERIC_WRITE) != 0);
  // Given up even when the flush failed, and only after it, so a clashing open gets in once the
  // bytes are written out.
  node_->RemoveOpener(openerId_);
  return Win32ErrorOfErrno(error);
}

DWORD FileObject::Read(void* out, std::size_t size, std::size_t& done) {
  done = 0;
  if (!(access_ & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  return Win32ErrorOfErrno(node_->Read(cursor_, out, size, done));
}

DWORD FileObject::Write(const void* in, std::size_t size) {
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  return Win32ErrorOfErrno(node_->Write(cursor_, in, size));
}

// In a 10-byte file, FILE_END with -4 gives position 6; -11 gives ERROR_NEGATIVE_SEEK.
DWORD FileObject::Seek(std::int64_t distance, DWORD method, std::uint64_t& position) {
  int origin = SEEK_SET;
  switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: origin = SEEK_CUR; break;
    case FILE_END: origin = SEEK_END; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  const int error = node_->Seek(cursor_, distance, origin, position);
  // The only EINVAL is a place before the start.
  if (error == EINVAL) return ERROR_NEGATIVE_SEEK;
  return Win32ErrorOfErrno(error);
}

DWORD FileObject::Size(std::uint64_t& size) {
  return Win32ErrorOfErrno(node_->Size(size));
}

DWORD FileObject::Flush() {
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  return Win32ErrorOfErrno(node_->Sync());
}

// Checks no access, because CREATE_ALWAYS may empty a file through a handle opened without
// GENERIC_WRITE.
DWORD FileObject::Truncate() { return Win32ErrorOfErrno(node_->Truncate()); }

}  // namespace ce::fs
