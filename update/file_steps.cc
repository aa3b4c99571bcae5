/*
 * Replaces a file through a staged copy: StageCopy writes and flushes the new bytes under the name
 * TemporaryNameOf derives from the target, and PlaceStaged renames that file over the target. The
 * two share nothing but that name, so both must be given the same target path, and a caller may
 * stage several files before placing the first.
 */
#include "update/file_steps.h"

#include <cstring>

#include "ce/files.h"
#include "ce/handles.h"
#include "settings/text_helpers.h"
#include "zip/package_extractor.h"

namespace {

constexpr DWORD kPlainAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kCompareChunk = 4096;

// Puts a file's bytes on storage.
BOOL FlushFile(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return FALSE;
  const BOOL flushed = FlushFileBuffers(file);
  // CloseHandle stands first so that the handle is closed even when the flush failed.
  return CloseHandle(file) && flushed;
}

HANDLE OpenToRead(LPCWSTR path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

WidePath::WidePath(LPCSTR folder, LPCSTR name) {
  // Emptied first, so a join that fails leaves an empty path, which WriteInstallMark tests for.
  text[0] = u'\0';
  char joined[MAX_PATH];
  if (JoinAnsi(joined, MAX_PATH, folder, name)) AnsiToWide(text, joined, MAX_PATH, CP_ACP);
}

BOOL FileIsPresent(LPCSTR path) {
  WCHAR wide[MAX_PATH];
  return AnsiToWide(wide, path, MAX_PATH, CP_ACP) && CPackageExtractor::FileExists(wide);
}

void ForceDelete(LPCWSTR path) {
  SetFileAttributesW(path, kPlainAttributes);
  DeleteFileW(path);
}

BOOL TemporaryNameOf(LPCWSTR path, WCHAR* out) {
  const int length = lstrlenW(path);
  if (length == 0 || length >= static_cast<int>(MAX_PATH)) return FALSE;
  std::memcpy(out, path, sizeof(WCHAR) * (length + 1));
  // "\Windows\Vesk.exe" waits as "\Windows\Vesk.ex~", in the same folder, so placing it is a
  // rename. Targets that differ only in their last character would share one staged name.
  out[length - 1] = u'~';
  return TRUE;
}

BOOL StageCopy(LPCWSTR from, LPCWSTR to) {
  WCHAR staged[MAX_PATH];
  if (!TemporaryNameOf(to, staged)) return FALSE;
  // A copy left by an interrupted run goes first; the copy below replaces it anyway, but not
  // a read-only one.
  if (GetFileAttributesW(staged) != INVALID_FILE_ATTRIBUTES) ForceDelete(staged);
  if (!CopyFileW(from, staged, FALSE)) return FALSE;
  // The bytes must be on storage before the rename, or a power loss could leave the target's name
  // on incomplete data.
  if (FlushFile(staged)) return TRUE;
  DeleteFileW(staged);
  return FALSE;
}

BOOL PlaceStaged(LPCWSTR to) {
  WCHAR staged[MAX_PATH];
  if (!TemporaryNameOf(to, staged)) return FALSE;
  const DWORD attributes = GetFileAttributesW(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(to, kPlainAttributes);
  if (MoveFileExW(staged, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return TRUE;
  ForceDelete(staged);
  return FALSE;
}

BOOL ReplaceWithCopy(LPCWSTR from, LPCWSTR to) { return StageCopy(from, to) && PlaceStaged(to); }

BOOL MoveByCopy(LPCWSTR from, LPCWSTR to) {
  if (!ReplaceWithCopy(from, to)) return FALSE;
  ForceDelete(from);
  return TRUE;
}

BOOL SameContents(LPCWSTR a, LPCWSTR b) {
  HANDLE first = OpenToRead(a);
  if (first == INVALID_HANDLE_VALUE || first == nullptr) return FALSE;
  HANDLE second = OpenToRead(b);
  if (second == INVALID_HANDLE_VALUE || second == nullptr) {
    CloseHandle(first);
    return FALSE;
  }
  BOOL same = TRUE;
  BYTE left[kCompareChunk], right[kCompareChunk];
  for (;;) {
    DWORD leftRead = 0, rightRead = 0;
    // Differing read counts show differing lengths: for files of 5000 and 4096 bytes the second
    // round reads 904 and 0. Equal files end the loop with a round that reads 0 from both.
    if (!ReadFile(first, left, kCompareChunk, &leftRead, nullptr) ||
        !ReadFile(second, right, kCompareChunk, &rightRead, nullptr) || leftRead != rightRead ||
        std::memcmp(left, right, leftRead) != 0) {
      same = FALSE;
      break;
    }
    if (leftRead == 0) break;
  }
  CloseHandle(first);
  CloseHandle(second);
  return same;
}
