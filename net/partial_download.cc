#include "net/partial_download.h"

#include <cstring>

#include "ce/files.h"
#include "ce/handles.h"
#include "settings/text_helpers.h"

namespace {

constexpr WCHAR kPartSuffix[] = u".part";
constexpr WCHAR kRecordSuffix[] = u".part-info";
constexpr WCHAR kRecordNewSuffix[] = u".part-info-new";

// `base` followed by `suffix` into `out` (MAX_PATH units); FALSE when it doesn't fit.
BOOL JoinWide(LPWSTR out, LPCWSTR base, LPCWSTR suffix) {
  const int baseLength = WideLength(base);
  const int suffixLength = WideLength(suffix);
  if (baseLength + suffixLength >= static_cast<int>(MAX_PATH)) return FALSE;
  std::memcpy(out, base, baseLength * sizeof(WCHAR));
  std::memcpy(out + baseLength, suffix, (suffixLength + 1) * sizeof(WCHAR));
  return TRUE;
}

bool IsOpen(HANDLE file) { return file && file != INVALID_HANDLE_VALUE; }

}  // namespace

BOOL CPartialDownload::SetTarget(LPCSTR targetPath) {
  WCHAR target[MAX_PATH];
  partPath_[0] = recordPath_[0] = recordNewPath_[0] = u'\0';
  if (!AnsiToWide(target, targetPath, MAX_PATH, CP_ACP)) return FALSE;
  return JoinWide(partPath_, target, kPartSuffix) && JoinWide(recordPath_, target, kRecordSuffix) &&
         JoinWide(recordNewPath_, target, kRecordNewSuffix);
}

BOOL CPartialDownload::Load(LPCSTR url) {
  BOOL usable = FALSE;
  HANDLE file = CreateFileW(recordPath_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (IsOpen(file)) {
    CHAR text[kResumeRecordCapacity];
    DWORD length = 0;
    // One byte more than a record can take, so that a longer file is seen as one.
    const BOOL read = ReadFile(file, text, sizeof text, &length, nullptr);
    CloseHandle(file);
    usable = read && length < sizeof text && ParseResumeRecord(text, length, record) &&
             std::strcmp(record.url, url) == 0;
  }
  if (usable) {
    HANDLE part = CreateFileW(partPath_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    usable = IsOpen(part) && GetFileSize(part, nullptr) >= record.held;
    if (IsOpen(part)) CloseHandle(part);
  }
  if (!usable) Discard();
  return usable;
}

HANDLE CPartialDownload::StartAfresh(const CResumeRecord& fresh) {
  Discard();
  record = fresh;
  record.held = 0;
  HANDLE file = CreateFileW(partPath_, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen(file)) return nullptr;
  // Without its record the part file is only this attempt's: it can't be continued.
  if (record.kind != ValidatorKind::kNone && !WriteRecord()) record.kind = ValidatorKind::kNone;
  return file;
}

HANDLE CPartialDownload::OpenToContinue() {
  HANDLE file = CreateFileW(partPath_, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen(file)) return nullptr;
  LONG high = 0;
  if (SetFilePointer(file, static_cast<LONG>(record.held), &high, FILE_BEGIN) != record.held ||
      high != 0) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

BOOL CPartialDownload::Checkpoint(HANDLE partFile, DWORD held) {
  if (record.kind == ValidatorKind::kNone || !FlushFileBuffers(partFile)) return FALSE;
  const DWORD counted = record.held;
  record.held = held;
  if (WriteRecord()) return TRUE;
  record.held = counted;
  return FALSE;
}

BOOL CPartialDownload::Complete(LPCSTR targetPath) {
  WCHAR target[MAX_PATH];
  if (!AnsiToWide(target, targetPath, MAX_PATH, CP_ACP) ||
      !MoveFileExW(partPath_, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return FALSE;
  }
  // A record left behind by a failed removal has no part file any more, and Load removes it.
  DeleteFileW(recordPath_);
  return TRUE;
}

void CPartialDownload::Discard() {
  // The record goes first, so that the part file is never counted by a record it outlived.
  DeleteFileW(recordPath_);
  DeleteFileW(recordNewPath_);
  DeleteFileW(partPath_);
}

BOOL CPartialDownload::WriteRecord() {
  CHAR text[kResumeRecordCapacity];
  const DWORD length = FormatResumeRecord(record, text, sizeof text);
  if (length == 0) return FALSE;
  HANDLE file = CreateFileW(recordNewPath_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen(file)) return FALSE;
  DWORD written = 0;
  const BOOL stored = WriteFile(file, text, length, &written, nullptr) && written == length &&
                      FlushFileBuffers(file);
  CloseHandle(file);
  return stored && MoveFileExW(recordNewPath_, recordPath_,
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void DiscardPartialDownload(LPCSTR folder, LPCSTR fileName) {
  CHAR target[MAX_PATH];
  CPartialDownload partial;
  if (fileName && fileName[0] && JoinAnsi(target, MAX_PATH, folder, fileName) && partial.SetTarget(target)) {
    partial.Discard();
  }
}
