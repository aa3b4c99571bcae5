// Small file steps the installers share.
#pragma once

#include "ce/types.h"

class CStagedFiles;

// TRUE when `path` (8-bit, ANSI code page) can be opened for reading.
BOOL FileIsPresent(LPCSTR path);
// Stages `to` as a copy of `from` (its staged file when `from` is staged, else the live file)
// and `from`'s removal: the file moves when the change is placed. TRUE, staging nothing, when
// `from` will not exist.
BOOL StageMove(CStagedFiles& files, LPCWSTR from, LPCWSTR to);

// The 8-bit path `folder` + `name` in UTF-16 (260 units); empty when it doesn't fit.
struct WidePath {
  WidePath(LPCSTR folder, LPCSTR name);
  WCHAR text[MAX_PATH];
  operator LPCWSTR() const { return text; }
};
