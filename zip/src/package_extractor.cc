#include "zip/package_extractor.h"

#include <cstring>

#include "ce/files.h"
#include "ce/text.h"
#include "ce/window.h"

CPackageExtractor::CPackageExtractor() = default;

CPackageExtractor::~CPackageExtractor() {
  if (hOutput != nullptr) {
    CloseHandle(hOutput);
    hOutput = nullptr;
  }
}

BOOL CPackageExtractor::FileExists(LPCWSTR path) {
  HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FALSE;
  CloseHandle(handle);
  return TRUE;
}

BOOL CPackageExtractor::FolderOfPath(char* out, LPCSTR path) {
  WCHAR widePath[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) return FALSE;
  int lastBackslash = -1;
  for (int i = 0; widePath[i] != 0; ++i) {
    if (widePath[i] == u'\\') lastBackslash = i;
  }
  if (lastBackslash < 0) return FALSE;
  // The 8-bit path may hold double-byte characters: the folder's length in bytes is the length
  // of its characters converted back, which must end on the backslash itself.
  char folder[MAX_PATH];
  int bytes = WideCharToMultiByte(CP_ACP, 0, widePath, lastBackslash + 1, folder, MAX_PATH - 1,
                                  nullptr, nullptr);
  if (bytes <= 0 || std::strncmp(folder, path, bytes) != 0 || path[bytes - 1] != '\\') return FALSE;
  std::memcpy(out, path, bytes);
  return TRUE;
}

void CPackageExtractor::ShowStatus(HWND window, LPCWSTR text) {
  if (hStatus == nullptr) return;
  if (SetWindowTextW(window, text)) UpdateWindow(window);
}

void CPackageExtractor::FillProgressBar() {
  if (hProgress == nullptr) return;
  PBRANGE range = {0, 0};
  SendMessageW(hProgress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  SendMessageW(hProgress, PBM_SETPOS, static_cast<WPARAM>(range.iHigh), 0);
}

BOOL CPackageExtractor::ExtractPackage(LPCSTR path, CStagedFiles& files) {
  // A path the 260-byte field cannot hold is refused before anything is opened.
  if (path == nullptr || std::strlen(path) >= MAX_PATH) return FALSE;
  std::strcpy(packagePath, path);
  WCHAR widePath[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, packagePath, -1, widePath, MAX_PATH) == 0) return FALSE;
  if (hOutput != nullptr) {
    CloseHandle(hOutput);
    hOutput = nullptr;
  }
  if (!reader.OpenArchive(widePath)) return FALSE;
  reader.FirstEntry();
  const BOOL result = ExtractEntries(files);
  reader.CloseArchive();
  FillProgressBar();
  return result;
}

BOOL CPackageExtractor::ExtractPackage(LPCSTR path) {
  if (path == nullptr || std::strlen(path) + 4 >= MAX_PATH) return FALSE;
  char journal[MAX_PATH];
  std::strcpy(journal, path);
  std::strcat(journal, ".mrk");
  WCHAR wideJournal[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, journal, -1, wideJournal, MAX_PATH) == 0) return FALSE;
  CStagedFiles files;
  switch (files.Recover(wideJournal, nullptr)) {
    case CStagedFiles::Found::kNone:
      break;
    case CStagedFiles::Found::kCommitted:
      if (!files.Commit()) return FALSE;
      break;
    default:
      if (!files.RollBack()) return FALSE;
  }
  if (!files.Begin(wideJournal, path, "x")) return FALSE;
  if (!ExtractPackage(path, files)) {
    files.RollBack();
    return FALSE;
  }
  if (files.Place() && files.Commit()) return TRUE;
  // A file that could not take its target's name is a target that could not be created.
  MessageBoxW(nullptr, u"CreateFile Error", u"Unexpected Error", MB_TOPMOST);
  files.RollBack();
  return FALSE;
}
