// Small helpers for the file tests: whole-file reads and writes through the handset's calls.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ce/files.h"

namespace fs_test {

// Writes `bytes` to a device file with CREATE_ALWAYS; false when any call failed.
bool WriteDeviceFile(const std::u16string& path, const std::string& bytes,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL);
// The whole content of a device file, or nothing when it can't be opened for reading.
std::optional<std::string> ReadDeviceFile(const std::u16string& path);

// Every file and folder under the host folder `fsRoot` (a device's fs/), by its path below it
// ("d/c.txt"): a file's bytes, "(folder)" for a folder, followed by " [BITS]" when the current
// environment's attributes for it are not the default ones (FILE_ATTRIBUTE_ARCHIVE for a file,
// none for a folder).
using DeviceTree = std::map<std::string, std::string>;
DeviceTree ReadDeviceTree(const std::filesystem::path& fsRoot);

}  // namespace fs_test
