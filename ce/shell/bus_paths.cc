/*
 * Derives the bus's file locations from a device folder and the process id, so that processes
 * agree on them without exchanging anything. SocketDir picks the folder, PrepareSocketDir makes it
 * usable, and the path helpers and ListedProcesses share the file naming inside it.
 */
#include "bus_paths.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace ce::bus {

namespace {

// Room kept for "/<pid>.sock" after the folder.
constexpr std::size_t kSocketNameRoom = 20;

// The result is 16 hex digits with leading zeros, hence 17 bytes with the terminator.
std::string HashOf(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: stable across processes and runs
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// Relative paths and symbolic links lead to the same text here, so differing spellings of one
// device give one hash. Parts that don't exist yet are accepted; on an error the less resolved
// path is used.
std::filesystem::path CanonicalDevice(const std::filesystem::path& deviceDir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(deviceDir, ec);
  if (ec) absolute = deviceDir;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute : canonical;
}

}  // namespace

std::filesystem::path RunDir(const std::filesystem::path& deviceDir) {
  return CanonicalDevice(deviceDir) / "run";
}

std::filesystem::path SocketDir(const std::filesystem::path& deviceDir) {
  const std::filesystem::path inDevice = RunDir(deviceDir) / "bus";
  // With the 108-byte sun_path of Linux, a folder of 87 bytes still fits (87 + 20 is below 108)
  // and one of 88 goes to the temporary folder.
  if (inDevice.string().size() + kSocketNameRoom < sizeof(sockaddr_un{}.sun_path)) return inDevice;
  return std::filesystem::temp_directory_path() /
         ("brivaner-bus-" + std::to_string(getuid()) + "-" +
          HashOf(CanonicalDevice(deviceDir).string()));
}

bool PrepareSocketDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  // An error creating the parents shows up here, as mkdir then fails. An existing entry is
  // accepted for now and judged by the checks below.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat doesn't follow a symbolic link, so a link put in the folder's place fails the directory
  // test.
  if (lstat(dir.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
  return (info.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

std::filesystem::path SocketPath(const std::filesystem::path& socketDir, pid_t pid) {
  return socketDir / (std::to_string(pid) + ".sock");
}

std::filesystem::path LockPath(const std::filesystem::path& socketDir, pid_t pid) {
  return socketDir / (std::to_string(pid) + ".lock");
}

std::filesystem::path TablePath(const std::filesystem::path& socketDir, pid_t pid) {
  return socketDir / (std::to_string(pid) + ".windows");
}

std::vector<pid_t> ListedProcesses(const std::filesystem::path& socketDir) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(socketDir, ec)) {
    const std::string name = entry.path().filename().string();
    // Requires at least one character before the suffix.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".lock") != 0) continue;
    pid_t pid = 0;
    const char* end = name.data() + name.size() - 5;
    auto [ptr, err] = std::from_chars(name.data(), end, pid);
    // The whole stem must be a positive number: 123.lock gives 123, while 12a.lock and -5.lock are
    // passed over.
    if (err == std::errc() && ptr == end && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace ce::bus
