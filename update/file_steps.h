// The file steps of the installers. A file in "\Windows" or in an application's folder is
// never removed before its replacement stands complete: a new file is copied under a temporary
// name, put on storage, and swapped for the old one in one step (MoveFileExW replacing), so a
// crash leaves the old file or the new one, never none and never a part of one.
#pragma once

#include "ce/types.h"

// TRUE when `path` (8-bit, ANSI code page) can be opened for reading.
BOOL FileIsPresent(LPCSTR path);
// Clears read-only, hidden and system (attributes ARCHIVE | NORMAL), then deletes `path`.
void ForceDelete(LPCWSTR path);
// The name a file waits under before it replaces `path`: its last character replaced by "~"
// (260 units); FALSE when `path` is empty.
BOOL TemporaryNameOf(LPCWSTR path, WCHAR* out);
// Copies `from` to the temporary name of `to` and puts it on storage. FALSE, with nothing of
// it left, when the copy or the flush failed (a full storage, a folder in the way).
BOOL StageCopy(LPCWSTR from, LPCWSTR to);
// Swaps the staged copy for `to` (read-only cleared first), its name on storage. FALSE, with
// the staged copy dropped and `to` as it was, when the swap failed.
BOOL PlaceStaged(LPCWSTR to);
// StageCopy then PlaceStaged: `to` is replaced by a copy of `from`, or stays as it was.
BOOL ReplaceWithCopy(LPCWSTR from, LPCWSTR to);
// Replaces `to` with a copy of `from` and, once it is in place, clears and deletes `from`. A
// failed copy leaves both where they were. TRUE when the copy arrived.
BOOL MoveByCopy(LPCWSTR from, LPCWSTR to);
// TRUE when both files can be read and hold the same bytes.
BOOL SameContents(LPCWSTR a, LPCWSTR b);

// The 8-bit path `folder` + `name` in UTF-16 (260 units); empty when it doesn't fit.
struct WidePath {
  WidePath(LPCSTR folder, LPCSTR name);
  WCHAR text[MAX_PATH];
  operator LPCWSTR() const { return text; }
};
