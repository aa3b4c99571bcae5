// The Win32 calls on files and folders named by path, and the device-to-host mapping.
#include "ce/env.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "fault_switch.h"
#include "file_system.h"

namespace {

// As on the handset, a call that succeeds leaves the last-error code alone.
BOOL Report(DWORD error) {
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

// A call that may change the device's files, through the fault layer.
template <class F>
BOOL Change(F act) {
  return Report(ce::fs::CurrentFaults().Call(false, act));
}

// Any bit outside this mask makes MoveFileExW refuse the whole call. With the two flags at 0x1 and
// 0x8 the mask is 0x9, so flags of 0x3 leave 0x2 over and fail with ERROR_INVALID_PARAMETER.
constexpr DWORD kKnownMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

}  // namespace

// The null check comes before Change, so a bad argument is reported without reaching the fault
// layer or the file system.
BOOL DeleteFileW(LPCWSTR path) {
  if (!path) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] { return ce::fs::CurrentFileSystem().Delete(path); });
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  if (!from || !to) return Report(ERROR_INVALID_PARAMETER);
  // The two false arguments are `replace` and `writeThrough`: a plain move asks neither to swap
  // out an existing target nor to wait for storage.
  return Change([&] { return ce::fs::CurrentFileSystem().Move(from, to, false, false); });
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !to || (flags & ~kKnownMoveFlags)) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] {
    // Each masked flag converts to bool, so 0x8 arrives as true and not as a number.
    return ce::fs::CurrentFileSystem().Move(from, to, flags & MOVEFILE_REPLACE_EXISTING,
                                            flags & MOVEFILE_WRITE_THROUGH);
  });
}

BOOL FlushStorage(LPCWSTR path) {
  if (!path) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] { return ce::fs::CurrentFileSystem().FlushStorage(path); });
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to) return Report(ERROR_INVALID_PARAMETER);
  // Copy hands the fault layer true where Change hands it false, so it can't go through Change.
  return Report(ce::fs::CurrentFaults().Call(true, [&] {
    return ce::fs::CurrentFileSystem().Copy(from, to, failIfExists != FALSE);
  }));
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (!path) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] { return ce::fs::CurrentFileSystem().SetAttributes(path, attributes); });
}

// The result is the attribute bits and not a BOOL, so failures set the last error here instead of
// through Report. The query bypasses the fault layer.
DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  const DWORD error = ce::fs::CurrentFileSystem().GetAttributes(path, attributes);
  if (error == ERROR_SUCCESS) return attributes;
  SetLastError(error);
  return INVALID_FILE_ATTRIBUTES;
}

// The security attributes are accepted and ignored.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
  if (!path) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] { return ce::fs::CurrentFileSystem().MakeDirectory(path); });
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path) return Report(ERROR_INVALID_PARAMETER);
  return Change([&] { return ce::fs::CurrentFileSystem().RemoveDirectory(path); });
}

namespace ce {

// Failure travels in `result.error`; this function doesn't set the last-error code itself.
// `hostPath` is filled only when `ok` is true, so check that first.
HostPathResult ResolveDevicePath(const std::u16string& devicePath) {
  const fs::ResolvedPath resolved = fs::CurrentFileSystem().Resolve(devicePath);
  HostPathResult result;
  result.ok = resolved.ok();
  result.error = resolved.error;
  if (result.ok) result.hostPath = resolved.host;
  return result;
}

}  // namespace ce
