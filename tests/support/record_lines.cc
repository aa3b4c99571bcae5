/*
 * Reads a record file into lines and counts the matching ones, reading it afresh until enough are
 * there or ten seconds of pauses are used up.
 */
#include "test_support/record_lines.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace testing_support {

std::vector<std::string> RecordLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int CountInRecordLines(const std::filesystem::path& file, const std::string& what, int atLeast) {
  constexpr int kLimitMs = 10000;
  int found = 0;
  for (int waited = 0;; waited += 5) {
    found = 0;
    for (const std::string& line : RecordLines(file)) {
      // A line counts once, by prefix or by a word between spaces: "0x0010 WM_CLOSE 0 0" matches
      // WM_CLOSE.
      found += line.rfind(what, 0) == 0 || line.find(" " + what + " ") != std::string::npos;
    }
    if (found >= atLeast || waited >= kLimitMs) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testing_support
