// One INI file by path, read afresh by every lookup (no file stays open between queries).
#pragma once

#include "ce/types.h"
#include "settings/ce_array.h"
#include "settings/ini_reader.h"

class CIniFile {
 public:
  CIniFile();
  ~CIniFile();

  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Points the object at another file and releases both tables. A null path, or one too long
  // for `path` (259 bytes at most), leaves `path` empty, so later lookups fail as for a file
  // that can't be opened instead of reading a file the caller didn't name.
  void SetPath(const char* newPath);

  // The line lookup on `path`: TRUE when ReadIniString gives 0. `value` as for ReadIniString.
  BOOL GetString(const char* section, const char* key, char* value, DWORD valueSize);

  // The text-search lookup on the file at `filePath` (callers pass the path they gave to
  // SetPath): 0 when `key`, the search text ending in "=", was found in the first
  // INI_RAW_TEXT_SIZE bytes after "[section]"; `value` then holds the rest of that line,
  // untrimmed. -1 otherwise, with `value` unchanged.
  int GetRawValue(const char* filePath, const char* section, const char* key, char* value,
                  DWORD valueSize);

  // Each frees the blocks its table's elements address, the table's storage and its companion
  // block. The tables hold addresses, so their elements are pointer-sized.
  void ReleaseTableA();
  void ReleaseTableB();

  CeArray<UINT_PTR> tableA;
  CeArray<UINT_PTR> tableB;
  char path[MAX_PATH];
  void* blockA = nullptr;
  void* blockB = nullptr;
};
