// Files of the handset, on the device directory's fs/ tree. Device paths use "\" or "/",
// compare case-insensitively and never reach outside fs/.
#pragma once

#include <string>

#include "ce/handles.h"
#include "ce/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// RemoveDirectoryW on a file.
constexpr DWORD ERROR_DIRECTORY = 267;

// MoveFileExW's flags. REPLACE_EXISTING swaps the target for the source in one step: at every
// instant the target's name holds the old file or the new one. WRITE_THROUGH returns only once
// the new names are on storage.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL DeleteFileW(LPCWSTR path);
// Puts what was written through `file` on storage; the handle needs write access.
BOOL FlushFileBuffers(HANDLE file);
// Puts everything written on the storage that holds `path` (any file or folder of the device)
// onto that storage: the bytes of every file and every folder's names. One call serves a whole
// package's files where a FlushFileBuffers per file would wait on the storage once per file.
BOOL FlushStorage(LPCWSTR path);
// Fails with ERROR_ALREADY_EXISTS when `to` exists (other than `from` under another case).
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// MoveFileW with MOVEFILE_ flags. With REPLACE_EXISTING an existing file `to` is replaced
// (ERROR_ACCESS_DENIED when it is read-only or a folder, ERROR_SHARING_VIOLATION when open).
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(LPCWSTR path);

namespace ce {

// The host path of a device path: existing components are matched case-insensitively
// (Korean names included), a missing last one keeps the given case. Fails with the handset's
// error code (ERROR_PATH_NOT_FOUND when a folder on the way is missing, ERROR_INVALID_NAME
// for ".." and characters no name may hold, ERROR_FILENAME_EXCED_RANGE for MAX_PATH units or
// more, ERROR_ACCESS_DENIED for a symbolic link that leaves fs/) without changing anything.
struct HostPathResult {
  bool ok = false;
  DWORD error = ERROR_SUCCESS;
  std::string hostPath;  // UTF-8
};
HostPathResult ResolveDevicePath(const std::u16string& devicePath);

}  // namespace ce
