#include "path_resolver.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ce/case_fold.h"
#include "ce/text.h"
#include "folder_index.h"
#include "host_error.h"

namespace ce::fs {

namespace {

// Links followed in one walk before it is refused, as the host refuses a loop.
constexpr int kMaxLinks = 40;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Characters the handset's file system keeps out of names (wildcards, drive and stream
// markers, control characters).
bool IsForbiddenInName(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
         c == u'?' || c == u'*';
}

// The names of `path` with "." and empty names left out.
DWORD SplitPath(std::u16string_view path, std::vector<std::u16string>& names, bool& trailing) {
  std::size_t start = 0;
  trailing = IsSeparator(path.back());
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::u16string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u".") continue;
    // The handset has no parent-folder names; ".." is an invalid name there, and here it
    // would be the way out of fs/.
    if (name == u"..") return ERROR_INVALID_NAME;
    for (char16_t c : name)
      if (IsForbiddenInName(c)) return ERROR_INVALID_NAME;
    if (HasUnpairedSurrogate(name)) return ERROR_INVALID_NAME;
    names.emplace_back(name);
  }
  return ERROR_SUCCESS;
}

// One name still to walk: from the device path (matched in any case), or from a link's
// target (a host path, matched exactly; "." and ".." allowed).
struct Step {
  std::string name;
  bool fromDevice;
  std::u16string device;  // the name as the device gave it, when fromDevice
};

// A folder the walk stands in, with its name in its parent ("" for fs/).
struct Level {
  Descriptor fd;
  std::string name;
};

std::string KeyOf(const std::vector<Level>& levels, std::size_t count) {
  std::string key;
  for (std::size_t i = 1; i < count; ++i) {
    if (!key.empty()) key += '/';
    key += levels[i].name;
  }
  return key;
}

std::string JoinKey(const std::string& key, const std::string& name) {
  return key.empty() ? name : key + "/" + name;
}

// Puts the names of a link's target in front of `steps`.
void TargetSteps(const std::string& target, std::deque<Step>& steps) {
  std::size_t start = 0;
  std::vector<Step> parts;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    if (end > start) parts.push_back({target.substr(start, end - start), false, {}});
    start = end + 1;
  }
  steps.insert(steps.begin(), parts.begin(), parts.end());
}

class Walk {
 public:
  Walk(const std::filesystem::path& fsRoot, std::shared_ptr<const Descriptor> root,
       FolderIndex& index, HeldFolder& held)
      : fsRoot_(fsRoot), root_(std::move(root)), index_(index), held_(held) {}

  ResolvedPath Run(std::u16string_view devicePath);
  // The name `name16` in the folder that holds `sibling`'s last name; nullopt when only a
  // whole walk can tell (a link).
  std::optional<ResolvedPath> RunBeside(const ResolvedPath& sibling, std::u16string_view name16);

 private:
  ResolvedPath Fail(DWORD error) {
    ResolvedPath failed;
    failed.error = error;
    return failed;
  }
  int Top() const { return levels_.back().fd.get(); }
  // The entry of the current folder named `step`: the name as given when it exists, else
  // (for a device name) the one a listing finds in another case, into `found` with its
  // status. 0, ENOENT when there is none, or the host's error.
  int Find(const Step& step, struct stat& st, std::string& found);
  // Puts the target of the link `name` (in the current folder) in front of the steps left;
  // an error when it leads outside fs/ or can't be read.
  DWORD FollowLink(const std::string& name);
  // Enters the folders named by the first `count` steps in one host call, when each is spelt
  // as on the host and none is a link: the folders the walk would enter one by one, each
  // level keeping its name (only the last its descriptor); false, nothing entered, otherwise.
  bool EnterFoldersAtOnce(std::size_t count);
  // Enters the folder `name` of fs/ (the walk stands in fs/) as the held folder when it is the
  // one held there, else by opening it, which then becomes the held one. False when `name` is
  // no folder to enter (missing, a link, not a folder): the caller looks at it.
  bool EnterFromRoot(const std::string& name);
  // The result naming the current folder itself.
  ResolvedPath CurrentFolder();
  void Finish(ResolvedPath& result, std::string name, std::string key);
  // The result for the last name `name` of the current folder, existing with `status` or
  // missing (null); `inFolder` when it is the device path's own last name.
  ResolvedPath LastName(const std::string& givenName, bool trailing, const std::string& name,
                        const struct stat* status, bool inFolder);

  const std::filesystem::path& fsRoot_;
  std::shared_ptr<const Descriptor> root_;
  FolderIndex& index_;
  HeldFolder& held_;
  // The held folder, when the walk entered it.
  std::shared_ptr<const Descriptor> heldUsed_;
  std::vector<Level> levels_;
  std::deque<Step> steps_;
  int links_ = 0;
  // The device's count of name changes before the walk opened its first folder.
  std::uint64_t namesAtStart_ = 0;
  // The folders on the way may be entered in one call; cleared for a walk name by name.
  bool atOnce_ = true;
  // They were: the levels before the last hold no descriptor.
  bool enteredAtOnce_ = false;
};

// Kernels without openat2 (or a sandbox that refuses it) answer every call the same way.
std::atomic<bool> openat2Refused{false};

bool Walk::EnterFoldersAtOnce(std::size_t count) {
  if (openat2Refused.load(std::memory_order_relaxed)) return false;
  std::string folders;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) folders += '/';
    folders += steps_[i].name;
  }
  open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  // Beneath fs/ and through no link: a link on the way, or any way out, fails the call and the
  // walk goes name by name, following links inside fs/ as it always does.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;  // which refuses magic links too
  const int fd = static_cast<int>(syscall(SYS_openat2, Top(), folders.c_str(), &how, sizeof how));
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
      openat2Refused.store(true, std::memory_order_relaxed);
    return false;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) levels_.push_back({Descriptor(), steps_[i].name});
  levels_.push_back({Descriptor(fd), steps_[count - 1].name});
  steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(count));
  enteredAtOnce_ = true;
  return true;
}

bool Walk::EnterFromRoot(const std::string& name) {
  struct stat status;
  struct stat heldStatus;
  if (std::shared_ptr<const Descriptor> folder = held_.Find(root_, name, heldStatus)) {
    // A name that is no folder now (or not this one) is walked as it would be without.
    if (fstatat(Top(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode) && status.st_dev == heldStatus.st_dev &&
        status.st_ino == heldStatus.st_ino) {
      levels_.push_back({Descriptor::Borrowed(folder->get()), name});
      heldUsed_ = std::move(folder);
      return true;
    }
  }
  const int fd = openat(Top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  auto folder = std::make_shared<const Descriptor>(fd);
  if (fstat(fd, &status) == 0) held_.Keep(root_, name, folder, status);
  levels_.push_back({Descriptor::Borrowed(fd), name});
  heldUsed_ = std::move(folder);
  return true;
}

int Walk::Find(const Step& step, struct stat& st, std::string& found) {
  if (fstatat(Top(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    found = step.name;
    return 0;
  }
  if (errno != ENOENT || !step.fromDevice) return errno;
  const std::u16string folded = FolderIndex::Folded(step.name, step.device);
  const std::string folderKey = KeyOf(levels_, levels_.size());
  // A listed name found gone makes the folder's listing be read again, once.
  for (bool reread : {false, true}) {
    std::optional<std::string> listed =
        index_.Find(Top(), folderKey, folded, reread, namesAtStart_);
    if (!listed) return ENOENT;
    if (fstatat(Top(), listed->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = std::move(*listed);
      return 0;
    }
  }
  return ENOENT;
}

DWORD Walk::FollowLink(const std::string& name) {
  if (++links_ > kMaxLinks) return ERROR_ACCESS_DENIED;
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(Top(), name.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    return ERROR_ACCESS_DENIED;
  target.resize(static_cast<std::size_t>(length));
  if (target.front() == '/') {
    // Absolute: it must name fs/ itself or something below it, by fs/'s real path.
    std::unique_ptr<char, decltype(&free)> real(realpath(fsRoot_.c_str(), nullptr), &free);
    struct stat realStatus, rootStatus;
    if (!real || stat(real.get(), &realStatus) != 0 ||
        fstat(levels_.front().fd.get(), &rootStatus) != 0 ||
        realStatus.st_dev != rootStatus.st_dev || realStatus.st_ino != rootStatus.st_ino)
      return ERROR_ACCESS_DENIED;
    const std::string root(real.get());
    if (!IsWithin(target, root)) return ERROR_ACCESS_DENIED;
    target = target.size() > root.size() && root != "/" ? target.substr(root.size() + 1)
             : root == "/"                               ? target.substr(1)
                                                         : std::string();
    levels_.resize(1);
  }
  TargetSteps(target, steps_);
  return ERROR_SUCCESS;
}

void Walk::Finish(ResolvedPath& result, std::string name, std::string key) {
  result.root = root_;
  result.held = heldUsed_;
  result.name = std::move(name);
  result.key = std::move(key);
  result.host = fsRoot_.string();
  if (!result.key.empty()) {
    if (result.host.empty() || result.host.back() != '/') result.host += '/';
    result.host += result.key;
  }
}

ResolvedPath Walk::CurrentFolder() {
  ResolvedPath result;
  if (fstat(Top(), &result.status) != 0) return Fail(Win32ErrorOfErrno(errno));
  result.exists = true;
  result.isDirectory = true;
  if (levels_.size() == 1) {
    result.folder = std::move(levels_.front().fd);
    Finish(result, std::string(), std::string());
    return result;
  }
  std::string name = levels_.back().name;
  std::string key = KeyOf(levels_, levels_.size());
  levels_.pop_back();
  result.folder = std::move(levels_.back().fd);
  Finish(result, std::move(name), std::move(key));
  return result;
}

ResolvedPath Walk::Run(std::u16string_view devicePath) {
  if (devicePath.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
  if (devicePath.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  std::vector<std::u16string> names;
  bool trailing = false;
  if (DWORD error = SplitPath(devicePath, names, trailing); error) return Fail(error);
  for (const std::u16string& name : names) steps_.push_back({Utf16ToUtf8(name), true, name});

  // Taken before any folder is opened: a folder that is moved after its open is then one the
  // index will not keep a listing of under the key the walk reached it by.
  namesAtStart_ = index_.NamesCount();
  // Everything below fs/ is reached from the folder above.
  if (!root_ || !root_->valid()) return Fail(ERROR_PATH_NOT_FOUND);
  levels_.push_back({Descriptor::Borrowed(root_->get()), std::string()});
  // A path of two folders or more: most are spelt as on the host, and one call enters them.
  if (atOnce_ && names.size() >= 3) EnterFoldersAtOnce(names.size() - 1);

  std::string givenName;
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    const bool last = steps_.empty();
    if (step.fromDevice && last) givenName = step.name;
    if (!step.fromDevice && (step.name == "." || step.name == "..")) {
      if (step.name == "..") {
        if (levels_.size() == 1) return Fail(ERROR_ACCESS_DENIED);  // above fs/
        levels_.pop_back();
      }
      if (last) {
        ResolvedPath result = CurrentFolder();
        result.trailingSeparator = trailing;
        return result;
      }
      continue;
    }
    // A link's target must exist, all of it: what it names is never created.
    const DWORD missingError = step.fromDevice ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    if (!last && levels_.size() == 1) {
      if (EnterFromRoot(step.name)) continue;
    } else if (!last) {
      // Most folders on the way are spelt as on the host: one call enters them.
      int fd = openat(Top(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        levels_.push_back({Descriptor(fd), step.name});
        continue;
      }
    }
    struct stat st;
    std::string name;
    if (const int error = Find(step, st, name); error == ENOTDIR || error == ENOENT) {
      if (!last) return Fail(missingError);
      if (!step.fromDevice) return Fail(ERROR_ACCESS_DENIED);
      return LastName(givenName, trailing, step.name, nullptr, true);
    } else if (error != 0) {
      return Fail(Win32ErrorOfErrno(error));
    }
    const std::string* found = &name;
    if (S_ISLNK(st.st_mode) && enteredAtOnce_) {
      // A link's target may lead back through the folders entered at once, which hold no
      // descriptor: the walk is made again name by name.
      Walk byName(fsRoot_, root_, index_, held_);
      byName.atOnce_ = false;
      return byName.Run(devicePath);
    }
    if (S_ISLNK(st.st_mode)) {
      // Followed only while it stays inside fs/; the key then names the link's target, so
      // attributes and open-file checks see one file however it is reached.
      if (DWORD error = FollowLink(*found); error) return Fail(error);
      if (steps_.empty()) {
        ResolvedPath result = CurrentFolder();
        result.givenName = givenName;
        result.trailingSeparator = trailing;
        return result;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return Fail(missingError);
      int fd = openat(Top(), found->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Swapped for something else since it was looked at: not followed.
      if (fd < 0) return Fail(errno == ENOENT ? missingError : ERROR_ACCESS_DENIED);
      levels_.push_back({Descriptor(fd), *found});
      continue;
    }
    // A name reached through a link's target is not the device path's last name.
    return LastName(givenName, trailing, *found, &st, step.fromDevice);
  }
  ResolvedPath result = CurrentFolder();  // the path names fs/ itself
  result.trailingSeparator = trailing;
  return result;
}

ResolvedPath Walk::LastName(const std::string& givenName, bool trailing, const std::string& name,
                            const struct stat* status, bool inFolder) {
  ResolvedPath result;
  result.inFolder = inFolder;
  result.givenName = givenName;
  result.trailingSeparator = trailing;
  result.namesAtOpen = namesAtStart_;
  if (status) {
    result.exists = true;
    result.isDirectory = S_ISDIR(status->st_mode);
    result.status = *status;
  }
  std::string key = JoinKey(KeyOf(levels_, levels_.size()), name);
  result.folder = std::move(levels_.back().fd);
  Finish(result, name, std::move(key));
  return result;
}

std::optional<ResolvedPath> Walk::RunBeside(const ResolvedPath& sibling,
                                            std::u16string_view name16) {
  std::vector<std::u16string> names;
  bool trailing = false;
  if (DWORD error = SplitPath(name16, names, trailing); error) return Fail(error);
  if (names.size() != 1 || trailing) return std::nullopt;
  namesAtStart_ = sibling.namesAtOpen;
  heldUsed_ = sibling.held;
  levels_.push_back({Descriptor::Borrowed(root_->get()), std::string()});
  // The folder stands as one level named by its key: keys are all the walk builds from it.
  const std::string folderKey = sibling.folderKey();
  if (!folderKey.empty())
    levels_.push_back({Descriptor::Borrowed(sibling.folder.get()), folderKey});
  const Step step{Utf16ToUtf8(names.front()), true, names.front()};
  struct stat st;
  std::string found;
  const int error = Find(step, st, found);
  if (error == ENOTDIR || error == ENOENT)
    return LastName(step.name, false, step.name, nullptr, true);
  if (error != 0) return Fail(Win32ErrorOfErrno(error));
  // A link is walked from its own folder, which only a whole walk knows.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  return LastName(step.name, false, found, &st, true);
}

}  // namespace

std::string ResolvedPath::folderKey() const { return ParentKey(key); }

bool IsWithin(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string ParentKey(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ResolvedPath ResolvePath(const std::filesystem::path& fsRoot,
                         std::shared_ptr<const Descriptor> root, FolderIndex& index,
                         HeldFolder& held, std::u16string_view devicePath) {
  return Walk(fsRoot, std::move(root), index, held).Run(devicePath);
}

std::shared_ptr<const Descriptor> HeldFolder::Find(const std::shared_ptr<const Descriptor>& root,
                                                   const std::string& name,
                                                   struct stat& status) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!folder_ || root_ != root || name_ != name) return nullptr;
  status.st_dev = device_;
  status.st_ino = inode_;
  return folder_;
}

void HeldFolder::Keep(const std::shared_ptr<const Descriptor>& root, const std::string& name,
                      std::shared_ptr<const Descriptor> folder, const struct stat& status) {
  std::lock_guard<std::mutex> guard(mutex_);
  root_ = root;
  name_ = name;
  folder_ = std::move(folder);
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

namespace {

// Where the last name of `path` starts; npos when the path does not end in a name (".", ".."
// or a separator), so that what comes before it may not name its folder.
std::size_t LastNameStart(std::u16string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  const std::u16string_view name = path.substr(start);
  return name.empty() || name == u"." || name == u".." ? std::u16string_view::npos : start;
}

}  // namespace

ResolvedPath ResolvePathBeside(const std::filesystem::path& fsRoot,
                               std::shared_ptr<const Descriptor> root, FolderIndex& index,
                               HeldFolder& held, const ResolvedPath& sibling, std::u16string_view siblingPath,
                               std::u16string_view devicePath) {
  const std::size_t start = LastNameStart(devicePath);
  const bool besides = sibling.ok() && sibling.inFolder && sibling.root &&
                       devicePath.size() < MAX_PATH && start != std::u16string_view::npos &&
                       LastNameStart(siblingPath) == start &&
                       devicePath.substr(0, start) == siblingPath.substr(0, start);
  if (besides) {
    std::optional<ResolvedPath> result =
        Walk(fsRoot, sibling.root, index, held).RunBeside(sibling, devicePath.substr(start));
    if (result) return std::move(*result);
  }
  return ResolvePath(fsRoot, std::move(root), index, held, devicePath);
}

}  // namespace ce::fs
