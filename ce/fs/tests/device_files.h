// Small helpers for the file tests: whole-file reads and writes through the handset's calls.
#pragma once

#include <optional>
#include <string>

#include "ce/files.h"

namespace fs_test {

// Writes `bytes` to a device file with CREATE_ALWAYS; false when any call failed.
bool WriteDeviceFile(const std::u16string& path, const std::string& bytes,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL);
// The whole content of a device file, or nothing when it can't be opened for reading.
std::optional<std::string> ReadDeviceFile(const std::u16string& path);

}  // namespace fs_test
