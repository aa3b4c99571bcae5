// Small pieces of the device's shared files under <device>/run: a file held under an exclusive
// lock, and names written as hexadecimal UTF-16 units, so that any name is a safe file name or
// table entry.
#pragma once

#include <filesystem>
#include <string>

namespace ce::bus {

// Opens (creating it) and holds `path` under an exclusive flock while it lives; fd() is -1 when
// it couldn't be opened or locked. Closing releases the lock, also when the process ends.
class LockedFile {
 public:
  explicit LockedFile(const std::filesystem::path& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Each UTF-16 unit of `text` as four upper-case hexadecimal digits.
std::string HexOf(const std::u16string& text);

}  // namespace ce::bus
