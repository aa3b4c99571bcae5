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

struct WalkLimits {
  std::size_t entryBytes = 1 << 26;  // declared sizes may be anything up to 4 GB
  std::size_t totalBytes = 1 << 28;
  std::size_t entries = 70000;       // a lying directory may repeat one entry 65535 times
};

// FALSE when OpenArchive refused the file. The walk stops at the first limit reached.
BOOL WalkArchive(CUnzipFile& reader, LPCWSTR path, std::vector<WalkedEntry>& entries,
                 const WalkLimits& limits = {});

}  // namespace testing_support
