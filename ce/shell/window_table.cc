#include "window_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bus_paths.h"
#include "ce/packed_record.h"

namespace ce::bus {

namespace {

constexpr char kMagic[4] = {'B', 'W', 'T', '1'};
// More than any process of the handset has; a larger table is taken as damaged.
constexpr std::uint32_t kMaxWindows = 4096;
constexpr std::uint32_t kMaxTextUnits = 4096;

bool ReadFile(const std::filesystem::path& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

bool SameFile(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path aside = path;
  aside += ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = close(fd) == 0 && done == bytes.size();
  if (!written || rename(aside.c_str(), path.c_str()) != 0) {
    unlink(aside.c_str());
    return false;
  }
  return true;
}

void RemoveFiles(const std::filesystem::path& socketDir, pid_t pid) {
  unlink(TablePath(socketDir, pid).c_str());
  unlink(SocketPath(socketDir, pid).c_str());
  unlink(LockPath(socketDir, pid).c_str());
}

}  // namespace

bool OwnEntry::Open() {
  if (lockFd_ >= 0) return true;
  const pid_t self = getpid();
  const std::filesystem::path lockPath = LockPath(socketDir_, self);
  // A lock file left by an ended process of the same id is taken over. Another process may be
  // removing it at this very moment (it found it unheld): the lock is then held on a file that
  // no longer has the name, and the name is taken afresh.
  // The empty table is written before the lock is taken: from then on this process is live,
  // and a table left by an ended process of the same id must not show as its windows. Should
  // that table be removed again by a process clearing the ended one's files, a live process
  // without a table shows no windows, which is the same.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!Write({})) return false;
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int rc;
    do {
      rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && SameFile(fd, lockPath)) {
      lockFd_ = fd;
      return true;
    }
    close(fd);
  }
  return false;
}

bool OwnEntry::Write(const std::vector<TopLevelEntry>& windows) {
  RecordWriter record;
  record.PutBytes(kMagic, sizeof kMagic);
  record.Put(static_cast<std::uint32_t>(windows.size()));
  for (const TopLevelEntry& w : windows) {
    record.Put(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w.window)));
    record.PutText(w.className, kMaxTextUnits);
    record.PutText(w.title, kMaxTextUnits);
  }
  return WriteWhole(TablePath(socketDir_, getpid()), record.bytes());
}

void OwnEntry::Withdraw() {
  if (lockFd_ < 0) return;
  // The table goes first: a lookup then meets no windows rather than windows of a process
  // that is no longer reachable.
  unlink(TablePath(socketDir_, getpid()).c_str());
  unlink(LockPath(socketDir_, getpid()).c_str());
  close(lockFd_);
  lockFd_ = -1;
}

bool IsLive(const std::filesystem::path& socketDir, pid_t pid) {
  const std::filesystem::path lockPath = LockPath(socketDir, pid);
  const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return errno == EWOULDBLOCK || errno == EINTR;
  }
  // Nobody holds it: the process has ended. Its files are removed only by whoever holds the
  // lock alone and while the name still is this file, so a process that takes the same id
  // at this moment keeps its own files.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, lockPath)) RemoveFiles(socketDir, pid);
  close(fd);
  return false;
}

std::vector<pid_t> LiveProcesses(const std::filesystem::path& socketDir) {
  std::vector<pid_t> live;
  for (pid_t pid : ListedProcesses(socketDir))
    if (IsLive(socketDir, pid)) live.push_back(pid);
  return live;
}

std::optional<std::vector<TopLevelEntry>> ReadWindows(const std::filesystem::path& socketDir, pid_t pid) {
  if (!IsLive(socketDir, pid)) return std::nullopt;
  std::vector<TopLevelEntry> windows;
  std::string bytes;
  // A live process whose table can't be read (it is being set up) shows no windows yet.
  if (!ReadFile(TablePath(socketDir, pid), bytes) || bytes.size() < sizeof kMagic ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return windows;
  RecordReader reader(bytes, sizeof kMagic);
  std::uint32_t count = 0;
  if (!reader.Get(count) || count > kMaxWindows) return windows;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t handle = 0;
    TopLevelEntry entry;
    if (!reader.Get(handle) || !reader.GetText(entry.className, kMaxTextUnits) ||
        !reader.GetText(entry.title, kMaxTextUnits))
      return std::vector<TopLevelEntry>{};
    entry.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    windows.push_back(std::move(entry));
  }
  return windows;
}

}  // namespace ce::bus
