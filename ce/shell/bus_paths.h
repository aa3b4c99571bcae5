// Where the device bus keeps its files: the run folder of a device and the folder of the
// processes' listening sockets.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ce::bus {

// <device>/run: the registered-message table and, when the paths fit, the sockets.
std::filesystem::path RunDir(const std::filesystem::path& deviceDir);

// The folder of the listening sockets. A Unix socket's path holds at most 107 bytes, so a
// device whose folder is too deep for <device>/run/bus/<pid>.sock gets a private folder under
// the host's temporary folder instead, named after a hash of the device folder, so that every
// process of the device computes the same one.
std::filesystem::path SocketDir(const std::filesystem::path& deviceDir);

// Creates the socket folder (mode 0700) when missing; false when it can't be made or isn't a
// real folder owned by this user (another user could otherwise listen in on the device).
bool PrepareSocketDir(const std::filesystem::path& dir);

std::filesystem::path SocketPath(const std::filesystem::path& socketDir, pid_t pid);
// <pid>.lock and <pid>.windows (window_table.h).
std::filesystem::path LockPath(const std::filesystem::path& socketDir, pid_t pid);
std::filesystem::path TablePath(const std::filesystem::path& socketDir, pid_t pid);

// The processes that have a lock file in the folder, live or not, ordered by process id.
std::vector<pid_t> ListedProcesses(const std::filesystem::path& socketDir);

}  // namespace ce::bus
