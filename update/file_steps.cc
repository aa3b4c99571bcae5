#include "update/file_steps.h"

#include "ce/files.h"
#include "settings/text_helpers.h"
#include "zip/package_extractor.h"

namespace {
constexpr DWORD kPlainAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
}

WidePath::WidePath(LPCSTR folder, LPCSTR name) {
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

BOOL MoveByCopy(LPCWSTR from, LPCWSTR to) {
  if (!CopyFileW(from, to, FALSE)) return FALSE;
  ForceDelete(from);
  return TRUE;
}
