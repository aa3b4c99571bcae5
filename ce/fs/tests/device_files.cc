/*
 * Writes and reads whole files through the device's calls, and turns a host folder into a map that
 * can be compared before and after a call. The tree walk takes names and bytes from the host but
 * attributes from the device, so the current environment must be the one whose fs/ is passed.
 */
#include "device_files.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "ce/text.h"

namespace fs_test {

bool WriteDeviceFile(const std::u16string& path, const std::string& bytes, DWORD attributes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                  written == bytes.size();
  // The handle is closed whether or not the write worked; `ok` is looked at afterwards.
  return CloseHandle(file) && ok;
}

std::optional<std::string> ReadDeviceFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  std::vector<char> buffer(4096);
  DWORD got = 0;
  // A read that succeeds with 0 bytes marks the end of the file.
  while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0)
    content.append(buffer.data(), got);
  CloseHandle(file);
  return content;
}

DeviceTree ReadDeviceTree(const std::filesystem::path& fsRoot) {
  DeviceTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fsRoot)) {
    const std::string relative = entry.path().lexically_relative(fsRoot).generic_string();
    std::u16string devicePath = u"\\" + ce::Utf8ToUtf16(relative);
    // The host's "d/c.txt" is asked for as "\d\c.txt".
    for (char16_t& c : devicePath) c = c == u'/' ? u'\\' : c;
    const DWORD bits = GetFileAttributesW(devicePath.c_str());
    std::string& shown = tree[relative];
    if (entry.is_directory()) {
      shown = "(folder)";
      if (bits != FILE_ATTRIBUTE_DIRECTORY) shown += " [" + std::to_string(bits) + "]";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      shown.assign(std::istreambuf_iterator<char>(in), {});
      // A hidden file holding "a" is shown as "a [2]", so a change of attributes alone changes the
      // tree.
      if (bits != FILE_ATTRIBUTE_ARCHIVE) shown += " [" + std::to_string(bits) + "]";
    }
  }
  return tree;
}

}  // namespace fs_test
