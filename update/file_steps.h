// The file steps of the installers. Their failures are not reported: each step goes on, as
// the installers' design has it; a file is only ever given up once its copy has arrived.
#pragma once

#include "ce/types.h"

// TRUE when `path` (8-bit, ANSI code page) can be opened for reading.
BOOL FileIsPresent(LPCSTR path);
// Clears read-only, hidden and system (attributes ARCHIVE | NORMAL), then deletes `path`.
void ForceDelete(LPCWSTR path);
// Copies `from` over `to` and, once the copy has arrived, clears and deletes `from`. A failed
// copy leaves `from` where it was. TRUE when the copy arrived.
BOOL MoveByCopy(LPCWSTR from, LPCWSTR to);

// The 8-bit path `folder` + `name` in UTF-16 (260 units); empty when it doesn't fit.
struct WidePath {
  WidePath(LPCSTR folder, LPCSTR name);
  WCHAR text[MAX_PATH];
  operator LPCWSTR() const { return text; }
};
