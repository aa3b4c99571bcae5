// The loop over a package's entries: each is written whole as the staged file of its target.
#include <cstring>

#include "ce/files.h"
#include "ce/text.h"
#include "ce/window.h"
#include "zip/entry_name.h"
#include "zip/package_extractor.h"
#include "zip/zip_heap.h"

namespace {

constexpr DWORD kCopySlice = 255;
// Progress: a step of 10 per 255 compressed bytes, 10 steps for an entry smaller than that.
constexpr DWORD kProgressStep = 10;
constexpr DWORD kSmallEntryBlocks = 10;
// wsprintfW writes at most this many units, terminator included.
constexpr int kStatusCapacity = 1024;

void ShowUnexpectedError(LPCWSTR text) { MessageBoxW(nullptr, text, u"Unexpected Error", MB_TOPMOST); }

}  // namespace

BOOL CPackageExtractor::ExtractEntries(CStagedFiles& files) {
  // An archive without entries has nothing to write.
  if (!reader.HasCurrentEntry()) {
    FillProgressBar();
    return TRUE;
  }
  do {
    if (!ExtractEntry(files)) return FALSE;
  } while (reader.NextEntry());
  FillProgressBar();
  return TRUE;
}

BOOL CPackageExtractor::ExtractEntry(CStagedFiles& files) {
  // The reader has shown "Extract error" when it cannot read the central header; the
  // directory cannot be walked past it, so the extraction stops there.
  ZipEntryInfo info = {};
  if (!reader.GetEntryInfo(&info, nullptr, 0)) return FALSE;
  DWORD nameLength = info.fileNameLength;
  char* name = static_cast<char*>(ZipHeapTake(nameLength + 1));
  if (name == nullptr) return FALSE;
  std::memset(name, 0, nameLength + 1);
  if (!reader.GetEntryInfo(&info, name, nameLength + 1)) {
    ZipHeapGive(name);
    return FALSE;
  }

  if (hProgress != nullptr) {
    DWORD blocks = info.compressedSize < kCopySlice ? kSmallEntryBlocks : info.compressedSize / kCopySlice;
    // The range travels as two 16-bit halves: a larger maximum keeps its low 16 bits.
    SendMessageW(hProgress, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(blocks * kProgressStep)));
    SendMessageW(hProgress, PBM_SETPOS, 0, 0);
    SendMessageW(hProgress, PBM_SETSTEP, kProgressStep, 0);
  }

  char target[MAX_PATH] = {};
  if (!FolderOfPath(target, packagePath)) {
    ShowUnexpectedError(u"GetPathName Error");
    ZipHeapGive(name);
    return FALSE;
  }
  BOOL fits = std::strlen(target) + std::strlen(name) < MAX_PATH;
  if (fits) std::strcat(target, name);

  WCHAR wideName[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, MAX_PATH) == 0) {
    wideName[0] = 0;
    fits = FALSE;
  }
  WCHAR status[kStatusCapacity];
  wsprintfW(status, u"압축푸는 중: %s", wideName);
  ShowStatus(hStatus, status);

  WCHAR wideTarget[MAX_PATH];
  if (fits && MultiByteToWideChar(CP_ACP, 0, target, -1, wideTarget, MAX_PATH) == 0) fits = FALSE;
  ZipHeapGive(name);
  // A target that does not fit, a name that would leave the package's folder, or one of the
  // transaction's own files is a target that cannot be created.
  HANDLE file = fits && IsNameInsideFolder(wideName) ? files.CreateFor(wideTarget) : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    ShowUnexpectedError(u"CreateFile Error");
    return FALSE;
  }
  hOutput = file;

  reader.OpenEntry();
  BYTE slice[kCopySlice];
  BOOL written = TRUE;
  DWORD count = 0;
  do {
    count = reader.ReadEntry(slice, kCopySlice);
    if (count > 0) {
      DWORD done = 0;
      if (!WriteFile(hOutput, slice, count, &done, nullptr) || done != count) written = FALSE;
    }
    if (hProgress != nullptr) SendMessageW(hProgress, PBM_STEPIT, 0, 0);
  } while (count == kCopySlice && written);

  BOOL closed = CloseHandle(hOutput);
  hOutput = nullptr;
  // A file that could not be written in full, or whose data were damaged, never replaces the
  // old one (the reader shows its message for damaged data when it closes the entry).
  return written && closed && reader.IsEntryIntact();
}
