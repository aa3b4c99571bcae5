// Device paths to places under fs/: the case-insensitive walk, and the refusal of every path
// that would reach outside fs/.
//
// The walk holds each folder on the way open (O_PATH, each name opened with O_NOFOLLOW), and
// the calls act on the last name relative to the folder that holds it (openat, unlinkat,
// renameat2, mkdirat): a folder swapped for a link after the walk, or between two calls,
// cannot lead a call anywhere else. Links inside fs/ are followed by the walk itself, each
// checked to stay inside.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ce/types.h"

namespace ce::fs {

class FolderIndex;

// A host descriptor, closed with its owner unless it is borrowed from one that outlives it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  static Descriptor Borrowed(int fd) {
    Descriptor borrowed(fd);
    borrowed.owned_ = false;
    return borrowed;
  }
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = other.owned_;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool owned_ = true;
};

struct ResolvedPath {
  DWORD error = ERROR_SUCCESS;
  // fs/ itself, kept open while `folder` may be borrowed from it.
  std::shared_ptr<const Descriptor> root;
  // The held folder the walk went through (HeldFolder), kept open while `folder` may be
  // borrowed from it; null when it went through none.
  std::shared_ptr<const Descriptor> held;
  // The folder that holds the last name, open as a path; for the root, fs/ itself. Borrowed
  // from the sibling's for a path resolved beside one (ResolvePathBeside).
  Descriptor folder;
  // The last name as it stands on the host (the one given when it does not exist); empty for
  // the root.
  std::string name;
  // The path below fs/ with "/" between names, as the names stand on the host (a missing last
  // one in the case it was given); empty for the root. Links inside fs/ are already
  // followed, so one file has one key.
  std::string key;
  // The last name as the caller gave it (UTF-8); empty for the root.
  std::string givenName;
  // The host path of the same place (fs/ as the environment names it, then `key`): for what
  // runs host programs and for people to read, never for acting on.
  std::string host;
  bool exists = false;
  bool isDirectory = false;
  bool trailingSeparator = false;
  // The last name is the device path's own, looked up in `folder` (no link's target led
  // there): `folder` is what the path's folder part names.
  bool inFolder = false;
  // The device's count of name changes taken before `folder` was opened.
  std::uint64_t namesAtOpen = 0;
  struct stat status {};  // valid when `exists`

  bool ok() const { return error == ERROR_SUCCESS; }
  bool isRoot() const { return ok() && key.empty(); }
  // The key of the folder that holds the last name.
  std::string folderKey() const;
};

// The folder of fs/ that a walk last entered from fs/ itself, held open: the next walk through a
// folder of that name in the same fs/ takes it after one look at the name that finds the very
// folder held there (its identity: a folder held open keeps its inode, so no other folder can
// have it), not a link, instead of opening it anew and closing it again. The walk is then
// exactly the one it would be without. Shared by the threads of a process.
class HeldFolder {
 public:
  // The folder held as `name` of `root`, its identity (st_dev, st_ino) into `status`; null when
  // none is.
  std::shared_ptr<const Descriptor> Find(const std::shared_ptr<const Descriptor>& root,
                                         const std::string& name, struct stat& status);
  void Keep(const std::shared_ptr<const Descriptor>& root, const std::string& name,
            std::shared_ptr<const Descriptor> folder, const struct stat& status);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Descriptor> root_;
  std::string name_;
  std::shared_ptr<const Descriptor> folder_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Walks `devicePath` down from `root`, fs/ open as a path (`fsRoot` is its path as the
// environment names it), looking names up in other cases through `index`.
// Every folder on the way must exist (else ERROR_PATH_NOT_FOUND); the last name may be missing
// (`exists` false). Refuses with ERROR_FILENAME_EXCED_RANGE (MAX_PATH units or more),
// ERROR_INVALID_NAME (".." and characters no handset name may hold, unpaired surrogates),
// ERROR_PATH_NOT_FOUND (the empty path) and ERROR_ACCESS_DENIED (a symbolic link that leaves
// fs/ or leads nowhere). Only reads the host. A folder entered from fs/ is taken from and
// left in `held`.
ResolvedPath ResolvePath(const std::filesystem::path& fsRoot,
                         std::shared_ptr<const Descriptor> root, FolderIndex& index,
                         HeldFolder& held, std::u16string_view devicePath);

// As ResolvePath for `devicePath`, in the same call that resolved `sibling` from
// `siblingPath` (with the device's lock held throughout, so that nothing of the device
// changed in between): when both paths end in a name and what comes before it is the same,
// the name is looked up in the folder `sibling` holds open, which the result then borrows;
// otherwise the whole path is walked from `root`.
ResolvedPath ResolvePathBeside(const std::filesystem::path& fsRoot,
                               std::shared_ptr<const Descriptor> root, FolderIndex& index,
                               HeldFolder& held, const ResolvedPath& sibling, std::u16string_view siblingPath,
                               std::u16string_view devicePath);

// True when `path` is `root` or lies below it ("/"-separated, compared byte by byte).
bool IsWithin(const std::string& path, const std::string& root);
// What comes before the last "/" of `path` (a key or a host path); empty when there is none.
std::string ParentKey(const std::string& path);

}  // namespace ce::fs
