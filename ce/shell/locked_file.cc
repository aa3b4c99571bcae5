/*
 * Waits for a file's lock, so constructing the object blocks while another holder has it, and
 * spells text as hexadecimal units.
 */
#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace ce::bus {

LockedFile::LockedFile(const std::filesystem::path& path)
    : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) close(fd_);
}

std::string HexOf(const std::u16string& text) {
  std::string out;
  // Four digits and the terminating null: 'A' becomes "0041".
  char unit[5];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

}  // namespace ce::bus
