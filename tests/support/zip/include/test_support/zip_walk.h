// Walks an archive as the extraction does, without writing anything: every entry's header,
// name and data, read in the extraction's 255-byte slices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ce/types.h"

class CUnzipFile;

namespace testing_support {

struct WalkedEntry {
  std::string name;
  std::string data;
  DWORD method = 0;
};

// FALSE when OpenArchive refused the file. No entry gives more than `maxEntryBytes` bytes
// (a declared size may be anything up to 4 GB).
BOOL WalkArchive(CUnzipFile& reader, LPCWSTR path, std::vector<WalkedEntry>& entries,
                 std::size_t maxEntryBytes = 1 << 26);

}  // namespace testing_support
