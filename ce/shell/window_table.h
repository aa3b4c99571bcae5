// Each serving process's entry in the device's bus folder: a lock file it holds for as long as
// it serves, which is what "live" means to the other processes, and the table of its top-level
// windows, which is what their lookups read. Nobody waits for a peer to answer a lookup: a
// stopped or busy process is looked up as fast as a running one.
//
//   <pid>.lock     held with an exclusive flock by the serving process; a lock file nobody
//                  holds belongs to a process that has ended (the kernel lets go of the lock
//                  of a process that ends in any way)
//   <pid>.windows  its top-level windows, front first; replaced whole (written aside, then
//                  renamed) before the change that it shows returns to the caller
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ce/device_bus.h"

namespace ce::bus {

// This process's entry. Not thread-safe: the device bus serialises its use.
class OwnEntry {
 public:
  explicit OwnEntry(std::filesystem::path socketDir) : socketDir_(std::move(socketDir)) {}
  ~OwnEntry() { Withdraw(); }
  OwnEntry(const OwnEntry&) = delete;
  OwnEntry& operator=(const OwnEntry&) = delete;

  // Takes the lock file, with an empty table; true when this process is now live on the
  // device (at once when it already was).
  bool Open();
  // Replaces the table; false when it can't be written (the previous one then stands).
  bool Write(const std::vector<TopLevelEntry>& windows);
  // Removes the table and the lock file: the process is no longer live for the others.
  void Withdraw();
  bool IsOpen() const { return lockFd_ >= 0; }

 private:
  std::filesystem::path socketDir_;
  int lockFd_ = -1;
};

// The processes of the device that are live now, ordered by process id. The files of the
// processes found ended are removed on the way.
std::vector<pid_t> LiveProcesses(const std::filesystem::path& socketDir);

// Whether `pid` is live on the device; removes its files when it has ended.
bool IsLive(const std::filesystem::path& socketDir, pid_t pid);

// The top-level windows of a live process, front first; nullopt when it is not live.
std::optional<std::vector<TopLevelEntry>> ReadWindows(const std::filesystem::path& socketDir, pid_t pid);

}  // namespace ce::bus
