/*
 * Writes or reads one whole device file through a handle opened and closed within the call, so no
 * handle is left to block later opens.
 */
#include "device_files.h"

#include <vector>

namespace fs_test {

bool WriteDeviceFile(const std::u16string& path, const std::string& bytes, DWORD attributes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                  written == bytes.size();
  // CloseHandle stands first so that it runs even after a failed write; its own failure counts
  // too, since buffered bytes may be written out only then.
  return CloseHandle(file) && ok;
}

std::optional<std::string> ReadDeviceFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  std::vector<char> buffer(4096);
  DWORD got = 0;
  // A read at the end succeeds with zero bytes and ends the loop; a failing read ends it too and
  // keeps what came before.
  while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0)
    content.append(buffer.data(), got);
  CloseHandle(file);
  return content;
}

}  // namespace fs_test
