/*
 * Finds a name's identifier in this process's map, then in the shared table file, and appends a
 * new line when neither has it. Reading and appending happen under one hold of the file lock, so
 * two processes can't give out the same identifier. Entries read on the way fill the map, which
 * spares later calls the file.
 */
#include "message_names.h"

#include "ce/case_fold.h"
#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace ce::bus {

namespace {

constexpr UINT kFirstId = 0xC000;
constexpr UINT kLastId = 0xFFFF;

bool ParseLine(std::string_view line, UINT& id, std::u16string& name) {
  // "C000 00410062" passes: 13 characters, of which 8 follow the blank, two whole units. An entry
  // without a name is refused.
  if (line.size() < 6 || line[4] != ' ' || (line.size() - 5) % 4 != 0) return false;
  auto hex = [](std::string_view digits, unsigned& value) {
    value = 0;
    for (char c : digits) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  unsigned value = 0;
  if (!hex(line.substr(0, 4), value) || value < kFirstId) return false;
  id = value;
  name.clear();
  for (std::size_t i = 5; i < line.size(); i += 4) {
    if (!hex(line.substr(i, 4), value)) return false;
    name.push_back(static_cast<char16_t>(value));
  }
  return true;
}

bool ReadAllText(int fd, std::string& out) {
  out.clear();
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool AppendLine(int fd, const std::string& line) {
  if (lseek(fd, 0, SEEK_END) < 0) return false;
  std::size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

MessageNames::MessageNames(std::filesystem::path tablePath) : tablePath_(std::move(tablePath)) {}

UINT MessageNames::Register(const std::u16string& name) {
  if (name.empty()) return 0;
  const std::u16string folded = FoldCase(name);
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = known_.find(folded); it != known_.end()) return it->second;

  std::error_code ec;
  std::filesystem::create_directories(tablePath_.parent_path(), ec);
  LockedFile file(tablePath_);
  std::string text;
  if (file.fd() < 0 || !ReadAllText(file.fd(), text)) return 0;

  // One below the first identifier, so an empty table gives out 0xC000.
  UINT last = kFirstId - 1;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by a crash is not an entry
    UINT id = 0;
    std::u16string entry;
    if (ParseLine(std::string_view(text).substr(start, end - start), id, entry)) {
      // emplace keeps an existing entry: of two lines whose names fold alike, the earlier one
      // counts.
      known_.emplace(FoldCase(entry), id);
      if (id > last) last = id;
    }
    start = end + 1;
  }
  // Another process may have registered the name since this one last read the table.
  if (auto it = known_.find(folded); it != known_.end()) return it->second;
  if (last >= kLastId) return 0;

  // A line cut short by a crash would glue onto the new entry: drop it first.
  if (start < text.size() && ftruncate(file.fd(), static_cast<off_t>(start)) != 0) return 0;
  // Room for four digits, the blank and the null; the check against kLastId keeps the number to
  // four digits.
  char idText[6];
  std::snprintf(idText, sizeof idText, "%04X ", last + 1);
  if (!AppendLine(file.fd(), idText + HexOf(name) + "\n")) return 0;
  // Remembered only once the line is written, so a failed append never leaves an identifier known
  // to this process alone.
  known_.emplace(folded, last + 1);
  return last + 1;
}

}  // namespace ce::bus
