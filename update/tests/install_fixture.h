// What the installer tests share: a device with stand-ins, an update object pointed at its
// working folders, and short ways to lay out files and read the outcome.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ce/files.h"
#include "test_support/standin_device.h"
#include "test_support/zip_archive_builder.h"
#include "update/updater.h"

namespace update_testing {

// A device path (UTF-8, backslashes) as a host-relative path under fs/.
std::string Relative(const std::string& devicePath);
// UTF-8 text in the handset's code page, as the run's texts are, into `out` (MAX_PATH bytes).
void ToAnsi(const std::string& utf8, char* out);

class InstallFixture {
 public:
  explicit InstallFixture(const char* cmFolder = "\\프로그램 파일\\orvan-airvex cm\\",
                          const char* alFolder = "\\프로그램 파일\\airvex\\airvex launcher\\");

  testing_support::StandInDevice stand;
  CUpdater updater;

  void Write(const std::string& devicePath, const std::string& bytes);
  bool Exists(const std::string& devicePath);
  std::string Read(const std::string& devicePath);
  DWORD Attributes(const std::string& devicePath);
  void SetAttributes(const std::string& devicePath, DWORD attributes);
  // Writes a zip package of `entries` (name, content; deflated) at `devicePath` and makes it the
  // package being installed.
  void Package(const std::string& devicePath, const std::vector<std::pair<std::string, std::string>>& entries);
  void PackageBytes(const std::string& devicePath, const std::string& bytes);

  // Every file and folder of the device with its bytes and attributes, but `except` (a device
  // path, such as the package).
  std::map<std::string, std::string> Snapshot(const std::string& except = "");
  // The log queue's entries, oldest first.
  std::vector<std::string> QueuedLogEntries();

  // The texts of the notices shown since `mark`, in order.
  std::vector<std::string> Notices(std::size_t mark) const;
  // The starts of programs since `mark`: "<verb or api> <path> <parameters>".
  std::vector<std::string> Starts(std::size_t mark) const;
};

}  // namespace update_testing
