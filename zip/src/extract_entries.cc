// The loop over a package's entries: each is written whole under its temporary name; then all
// are put on storage at once, and each is swapped for the file it replaces in one step.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "ce/files.h"
#include "ce/text.h"
#include "ce/window.h"
#include "zip/entry_name.h"
#include "zip/package_extractor.h"
#include "zip/zip_heap.h"

namespace {

// The archive bit with the normal one, which clears read-only before a delete.
constexpr DWORD kWritableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kCopySlice = 255;
// Progress: a step of 10 per 255 compressed bytes, 10 steps for an entry smaller than that.
constexpr DWORD kProgressStep = 10;
constexpr DWORD kSmallEntryBlocks = 10;
// wsprintfW writes at most this many units, terminator included.
constexpr int kStatusCapacity = 1024;

void ShowUnexpectedError(LPCWSTR text) {
  MessageBoxW(nullptr, text, u"Unexpected Error", MB_TOPMOST);
}

// The name the new file is written under: the last character replaced by "_", or "_"
// appended when it already is one (the backup would otherwise be the target itself, and
// deleting the backup would delete the new file). FALSE when that does not fit.
BOOL MakeBackupPath(WCHAR* backup, LPCWSTR target) {
  int length = lstrlenW(target);
  if (length == 0) return FALSE;
  std::memcpy(backup, target, sizeof(WCHAR) * length);
  if (target[length - 1] != u'_') {
    backup[length - 1] = u'_';
    backup[length] = 0;
    return TRUE;
  }
  if (length + 1 >= static_cast<int>(MAX_PATH)) return FALSE;
  backup[length] = u'_';
  backup[length + 1] = 0;
  return TRUE;
}

// The name written under when the backup name is taken by another entry of the package
// (`foo.c` and `foo.h` both give `foo._`): the whole target with "_" appended, so that no two
// targets share it. FALSE when that does not fit.
BOOL MakeSecondPath(WCHAR* second, LPCWSTR target) {
  const int length = lstrlenW(target);
  if (length == 0 || length + 1 >= static_cast<int>(MAX_PATH)) return FALSE;
  std::memcpy(second, target, sizeof(WCHAR) * length);
  second[length] = u'_';
  second[length + 1] = 0;
  return TRUE;
}

// Letters A-Z in lower case: names the device takes for one file fold alike (beyond A-Z, two
// such names are not caught here, and the swap of the second then fails).
WCHAR FoldedUnit(WCHAR ch) { return ch >= u'A' && ch <= u'Z' ? ch + (u'a' - u'A') : ch; }

// TRUE when the entry's name is `held`, letters compared without regard to case (A-Z only: the
// held names are plain ASCII file names).
BOOL IsHeldName(LPCWSTR name, LPCSTR held) {
  for (; *name && *held; ++name, ++held) {
    if (FoldedUnit(*name) != FoldedUnit(static_cast<unsigned char>(*held))) return FALSE;
  }
  return *name == 0 && *held == 0;
}

BOOL FoldedEqual(LPCWSTR a, LPCWSTR b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldedUnit(*a) != FoldedUnit(*b)) return FALSE;
  }
  return *a == 0 && *b == 0;
}

// A hash of the folded name. Two other names may share one; in the names in play that only
// sends an entry to its second name, or the written ones into place early, never the other
// way.
std::uint64_t FoldedHash(LPCWSTR name) {
  WCHAR folded[MAX_PATH];
  std::size_t length = 0;
  for (; name[length] != 0 && length < MAX_PATH; ++length) folded[length] = FoldedUnit(name[length]);
  return std::hash<std::u16string_view>{}(std::u16string_view(folded, length));
}

// Written entries wait for their places in a list of at most this many units: past it they
// are placed, one flush more, so that what the extraction holds stays small whatever the
// package (some 4,000 entries of 60 characters).
constexpr std::size_t kWrittenListLimit = 256 * 1024;
// How an entry of that list names its temporary file, ahead of its target.
constexpr WCHAR kBackupName = u'1';
constexpr WCHAR kSecondName = u'2';

void CopyWide(WCHAR* out, LPCWSTR text) { std::memcpy(out, text, sizeof(WCHAR) * (lstrlenW(text) + 1)); }

}  // namespace

BOOL CPackageExtractor::ExtractEntries() {
  // An archive without entries has nothing to write.
  if (!reader.HasCurrentEntry()) {
    FillProgressBar();
    return TRUE;
  }
  do {
    if (!ExtractEntry()) return FALSE;
  } while (reader.NextEntry());
  FillProgressBar();
  return TRUE;
}

BOOL CPackageExtractor::ExtractEntry() {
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
    DWORD blocks =
        info.compressedSize < kCopySlice ? kSmallEntryBlocks : info.compressedSize / kCopySlice;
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
  // A target that does not fit, or a name that would leave the package's folder, is a target
  // that cannot be created; nothing has been touched yet.
  WCHAR backup[MAX_PATH];
  if (!fits || !IsNameInsideFolder(wideName) || !MakeBackupPath(backup, wideTarget)) {
    ShowUnexpectedError(u"CreateFile Error");
    return FALSE;
  }

  // An entry may name a file an earlier one writes, or one's temporary file: what was written
  // so far takes its place first. Names that differ only in their last character share a
  // backup name, and the later one is written under its second name instead; only when that
  // is taken too does what was written so far take its place first. The held entry's
  // temporary file is never given up before it is placed.
  if (InPlay(wideTarget) || writtenTargets.size() > kWrittenListLimit) {
    if (!PlaceWrittenBefore(wideTarget)) return FALSE;
  }
  WCHAR nameKind = kBackupName;
  HANDLE file = nullptr;
  WCHAR second[MAX_PATH];
  if (InPlay(backup) && MakeSecondPath(second, wideTarget) && !InPlay(second)) {
    // Only a plain file gives the second name up (one an interrupted extraction left): a
    // folder, a read-only or an open file there is the folder's own and is left alone, and
    // the backup name is freed instead.
    file = CreateFileW(second, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) file = nullptr;
    if (file != nullptr) {
      CopyWide(backup, second);
      nameKind = kSecondName;
    }
  }
  if (file == nullptr) {
    if (InPlay(backup) && !PlaceWrittenBefore(backup)) return FALSE;
    file = OpenTemporaryFile(backup);
  }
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
  if (!written || !closed || !reader.IsEntryIntact()) {
    DeleteFileW(backup);
    return FALSE;
  }
  if (heldName != nullptr && IsHeldName(wideName, heldName)) {
    CopyWide(heldTemporary, backup);
    CopyWide(heldTarget, wideTarget);
    return TRUE;
  }
  writtenTargets.push_back(nameKind);
  writtenTargets.append(wideTarget);
  writtenTargets.push_back(u'\0');
  namesInPlay.insert(FoldedHash(wideTarget));
  namesInPlay.insert(FoldedHash(backup));
  return TRUE;
}

HANDLE CPackageExtractor::OpenTemporaryFile(LPCWSTR temporary) {
  // A plain file left under the temporary name by an interrupted extraction is simply
  // replaced; asking first would cost every entry a look that nearly always finds nothing.
  HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE && file != nullptr) return file;
  // Something in the way that refused (a read-only file) goes first; one that cannot go (a
  // folder, a file held open) makes the target one that cannot be created.
  if (GetFileAttributesW(temporary) == INVALID_FILE_ATTRIBUTES) return file;
  SetFileAttributesW(temporary, kWritableAttributes);
  DeleteFileW(temporary);
  return CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

BOOL CPackageExtractor::PlaceWrittenBefore(LPCWSTR name) {
  if (HeldUses(name)) {
    ShowUnexpectedError(u"CreateFile Error");
    return FALSE;
  }
  return PlaceWrittenEntries(FirstWrittenTarget(), FALSE);
}

LPCWSTR CPackageExtractor::FirstWrittenTarget() const {
  return writtenTargets.empty() ? heldTarget : writtenTargets.c_str() + 1;
}

BOOL CPackageExtractor::HeldUses(LPCWSTR name) const {
  // Compared name to name: a shared hash here would fail the extraction.
  return heldTemporary[0] != 0 && FoldedEqual(name, heldTemporary);
}

BOOL CPackageExtractor::InPlay(LPCWSTR name) const {
  return namesInPlay.count(FoldedHash(name)) != 0 || HeldUses(name);
}

BOOL CPackageExtractor::PlaceWrittenEntries(LPCWSTR anyPath, BOOL last) {
  const BOOL anyWritten = !writtenTargets.empty() || heldTemporary[0] != 0;
  if (!anyWritten && !(last && namesToFlush)) return TRUE;
  // Every written file is on storage before any takes a name: a power cut after a swap must
  // not leave a name on a file whose bytes never arrived. One flush for the whole package
  // costs what one file's flush costs.
  BOOL placing = anyWritten ? FlushStorage(anyPath) : TRUE;
  WCHAR temporary[MAX_PATH];
  for (std::size_t at = 0; at < writtenTargets.size();) {
    const WCHAR nameKind = writtenTargets[at];
    LPCWSTR target = writtenTargets.c_str() + at + 1;
    at += lstrlenW(target) + 2;
    if (!(nameKind == kSecondName ? MakeSecondPath(temporary, target)
                                  : MakeBackupPath(temporary, target)))
      continue;
    if (placing) {
      if (SwapIntoPlace(temporary, target, 0)) {
        namesToFlush = TRUE;
      } else {
        ShowUnexpectedError(u"CreateFile Error");
        placing = FALSE;
      }
    }
    if (!placing) DeleteFileW(temporary);
  }
  // The new names are on storage before anything claims the version they make. Names given
  // before the end need no flush of their own: until the last one, a power cut leaves each
  // of those files old or new, and the last flush puts them all on storage.
  if (last && placing && namesToFlush) {
    placing = FlushStorage(anyPath);
    namesToFlush = FALSE;
  }
  // `anyPath` may point into the list.
  writtenTargets.clear();
  namesInPlay.clear();
  return placing;
}

BOOL CPackageExtractor::SwapIntoPlace(LPCWSTR temporary, LPCWSTR target, DWORD flags) {
  const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | flags;
  if (MoveFileExW(temporary, target, moveFlags)) return TRUE;
  // A read-only file is replaced as the handset has always replaced it: its mark goes first.
  // Asked only when the swap was refused, since nearly every target is a plain file.
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return FALSE;
  SetFileAttributesW(target, kWritableAttributes);
  return MoveFileExW(temporary, target, moveFlags);
}

BOOL CPackageExtractor::PlaceHeldEntry() {
  if (heldTemporary[0] == 0) return TRUE;
  if (!SwapIntoPlace(heldTemporary, heldTarget, MOVEFILE_WRITE_THROUGH)) return FALSE;
  heldTemporary[0] = 0;
  return TRUE;
}
