#include "update/file_steps.h"

#include <string>

#include "ce/files.h"
#include "ce/text.h"
#include "settings/text_helpers.h"
#include "zip/package_extractor.h"
#include "zip/staged_files.h"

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

BOOL StageMove(CStagedFiles& files, LPCWSTR from, LPCWSTR to) {
  if (!files.WillExist(from)) return TRUE;
  const LPCWSTR staged = files.StagedPath(from);
  const std::u16string source = staged ? staged : from;
  if (!files.StageCopy(source.c_str(), to)) return FALSE;
  files.Unstage(from);
  return files.StageRemoval(from);
}
