/*
 * Holds one INI path with two tables of heap blocks, and forwards lookups to the shared readers.
 * GetString uses the stored path, while GetRawValue opens the path it is given and never looks at
 * the stored one. A change of path and the destructor both release the tables.
 */
#include "settings/ini_file.h"

#include <cstdlib>
#include <cstring>

#include "ce/crt.h"

namespace {

void ReleaseTable(CeArray<UINT_PTR>& table, void*& block) {
  // The elements are the only addresses of these blocks here, so they are freed before the table's
  // storage goes.
  for (int i = 0; i < table.Count(); ++i) std::free(reinterpret_cast<void*>(*table.At(i)));
  table.FreeStorage();
  std::free(block);
  block = nullptr;
}

}  // namespace

CIniFile::CIniFile() { path[0] = '\0'; }

CIniFile::~CIniFile() {
  ReleaseTableA();
  ReleaseTableB();
}

void CIniFile::SetPath(const char* newPath) {
  // A null path counts as too long, so it takes the branch that empties `path`.
  const std::size_t length = newPath ? std::strlen(newPath) : sizeof path;
  if (length < sizeof path) {
    std::memcpy(path, newPath, length + 1);
  } else {
    path[0] = '\0';
  }
  ReleaseTableA();
  ReleaseTableB();
}

BOOL CIniFile::GetString(const char* section, const char* key, char* value, DWORD valueSize) {
  return ReadIniString(path, section, key, value, valueSize) == 0 ? TRUE : FALSE;
}

int CIniFile::GetRawValue(const char* filePath, const char* section, const char* key, char* value,
                          DWORD valueSize) {
  if (!filePath || !section || !key || !value || valueSize == 0) return -1;
  std::FILE* file = ce::fopen(filePath, "r");
  if (!file) return -1;
  char text[INI_RAW_TEXT_SIZE];
  const std::size_t length = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  return FindRawIniValue(text, length, section, key, value, valueSize);
}

void CIniFile::ReleaseTableA() { ReleaseTable(tableA, blockA); }

void CIniFile::ReleaseTableB() { ReleaseTable(tableB, blockB); }
