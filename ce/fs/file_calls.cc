// The Win32 file-handle calls, over FileSystem and FileObject.
#include <limits>

#include "ce/files.h"
#include "ce/last_error.h"
#include "fault_switch.h"
#include "file_system.h"

namespace {

// The file object a file call works on, or null with the last-error code set.
ce::fs::FileObject* FileOf(const ce::HandleLease& lease) {
  ce::fs::FileObject* object = lease.As<ce::fs::FileObject>();
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// The file a ReadFile or WriteFile works on, or null with the last-error code set.
ce::fs::FileObject* FileForTransfer(const ce::HandleLease& lease, const void* buffer,
                                    DWORD size, LPDWORD count) {
  if (count) *count = 0;
  ce::fs::FileObject* object = FileOf(lease);
  if (object && !buffer && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_SUCCESS;
  bool existed = false;
  // A created or replaced file is marked for archiving, as the handset marks every new file.
  const DWORD bits = (flagsAndAttributes & ce::fs::kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  std::shared_ptr<ce::fs::FileObject> object;
  auto open = [&] {
    object = ce::fs::CurrentFileSystem().Open(path, access, shareMode, creation, bits, error,
                                              existed);
    return error;
  };
  // Only an open that may create or empty the file changes anything.
  if (creation == OPEN_EXISTING) {
    open();
  } else {
    error = ce::fs::CurrentFaults().Call(false, open);
  }
  if (!object) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return ce::AddHandle(std::move(object));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED*) {
  const ce::HandleLease lease(file);
  ce::fs::FileObject* object = FileForTransfer(lease, buffer, toRead, read);
  if (!object) return FALSE;
  std::size_t done = 0;
  const DWORD error = object->Read(buffer, toRead, done);
  if (read) *read = static_cast<DWORD>(done);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED*) {
  const ce::HandleLease lease(file);
  ce::fs::FileObject* object = FileForTransfer(lease, buffer, toWrite, written);
  if (!object) return FALSE;
  const DWORD error =
      ce::fs::CurrentFaults().Call(true, [&] { return object->Write(buffer, toWrite); });
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (written) *written = toWrite;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  const ce::HandleLease lease(file);
  ce::fs::FileObject* object = FileOf(lease);
  if (!object) return FALSE;
  const DWORD error = ce::fs::CurrentFaults().Call(false, [&] { return object->Flush(); });
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  const ce::HandleLease lease(file);
  ce::fs::FileObject* object = FileOf(lease);
  if (!object) return INVALID_SET_FILE_POINTER;
  // With a high part the distance is one 64-bit number; without, a signed 32-bit one.
  const std::int64_t move =
      distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(
                                                    static_cast<std::uint32_t>(*distanceHigh))
                                                << 32) |
                                               static_cast<std::uint32_t>(distance))
                   : static_cast<std::int64_t>(distance);
  std::uint64_t position = 0;
  const DWORD error = object->Seek(move, method, position);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  // A position whose low part looks like the failure value is told apart by the code.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  const ce::HandleLease lease(file);
  ce::fs::FileObject* object = FileOf(lease);
  if (!object) return INVALID_FILE_SIZE;
  std::uint64_t size = 0;
  if (const DWORD error = object->Size(size); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}
