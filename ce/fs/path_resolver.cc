#include "path_resolver.h"

#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ce/text.h"
#include "ce/case_fold.h"
#include "folder_index.h"

namespace ce::fs {

namespace {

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

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

// fs/ by its real path, remembered per spelling while the folder it names stays the same one,
// so that a lookup does not read every link on the way to fs/ again. A folder seen to be the
// same one is taken to stay so for kRootTrustedFor without a look: `st` then comes back with
// st_mode 0 (not known).
std::string RealRoot(const std::string& fsRoot, struct stat& st) {
  constexpr std::chrono::milliseconds kRootTrustedFor{50};
  struct Known {
    std::string real;
    dev_t device;
    ino_t inode;
    std::chrono::steady_clock::time_point seenAt;
  };
  static std::mutex mutex;
  static std::map<std::string, Known>* known = new std::map<std::string, Known>;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = known->find(fsRoot);
    if (it != known->end() && now - it->second.seenAt < kRootTrustedFor) {
      st = {};
      return it->second.real;
    }
  }
  if (stat(fsRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  std::lock_guard<std::mutex> guard(mutex);
  auto it = known->find(fsRoot);
  if (it != known->end() && it->second.device == st.st_dev && it->second.inode == st.st_ino) {
    it->second.seenAt = now;
    return it->second.real;
  }
  std::string real = RealPath(fsRoot);
  struct stat realStatus;
  if (real.empty() || stat(real.c_str(), &realStatus) != 0 || realStatus.st_dev != st.st_dev ||
      realStatus.st_ino != st.st_ino)
    return std::string();
  if (known->size() >= 64) known->clear();
  (*known)[fsRoot] = Known{real, st.st_dev, st.st_ino, now};
  return real;
}

// The entry of `folder` that the device name `wanted` names: the entry spelt exactly so when
// there is one, else the first in byte order whose case folding matches. Host names that
// are not UTF-8 can't be named from the device and never match. A listed name found gone
// makes the folder's listing be read again.
// `st` holds the folder's status on entry (st_mode 0 when not known), and the entry's on
// return.
std::optional<std::string> FindEntry(const std::string& folder, const std::string& wanted,
                                     const std::u16string& wanted16, struct stat& st) {
  const struct stat folderStatus = st;
  if (lstat((folder + "/" + wanted).c_str(), &st) == 0) return wanted;
  const std::u16string folded = FoldCase(wanted16);
  for (bool reread : {false, true}) {
    std::optional<std::string> found =
        FolderIndex::Shared().Find(folder, folded, reread,
                                   reread || folderStatus.st_mode == 0 ? nullptr : &folderStatus);
    if (!found) return std::nullopt;
    if (lstat((folder + "/" + *found).c_str(), &st) == 0) return found;
  }
  return std::nullopt;
}

std::string JoinKey(const std::string& key, const std::string& name) {
  return key.empty() ? name : key + "/" + name;
}

}  // namespace

bool IsWithin(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string ParentKey(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ResolvedPath ResolvePath(const std::filesystem::path& fsRoot, std::u16string_view devicePath) {
  ResolvedPath result;
  auto fail = [&result](DWORD error) {
    result.error = error;
    return result;
  };
  if (devicePath.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  if (devicePath.empty()) return fail(ERROR_PATH_NOT_FOUND);
  std::vector<std::u16string> names;
  if (DWORD error = SplitPath(devicePath, names, result.trailingSeparator); error)
    return fail(error);

  struct stat st;
  const std::string root = RealRoot(fsRoot.string(), st);
  if (root.empty()) return fail(ERROR_PATH_NOT_FOUND);
  // The root's own status is wanted when the path names it.
  if (st.st_mode == 0 && names.empty() && stat(root.c_str(), &st) != 0)
    return fail(ERROR_PATH_NOT_FOUND);

  std::string current = root;
  std::string key;
  bool exists = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const std::string wanted = Utf16ToUtf8(names[i]);
    if (last) result.givenName = wanted;
    const std::optional<std::string> found = FindEntry(current, wanted, names[i], st);
    if (!found) {
      if (!last) return fail(ERROR_PATH_NOT_FOUND);
      key = JoinKey(key, wanted);
      exists = false;
      break;
    }
    std::string next = current + "/" + *found;
    if (S_ISLNK(st.st_mode)) {
      // Followed only when it stays inside fs/; the key then names the link's target, so
      // attributes and open-file checks see one file however it is reached.
      const std::string target = RealPath(next);
      if (target.empty() || !IsWithin(target, root) || stat(target.c_str(), &st) != 0)
        return fail(ERROR_ACCESS_DENIED);
      next = target;
      key = target.size() == root.size() ? std::string() : target.substr(root.size() + 1);
    } else {
      key = JoinKey(key, *found);
    }
    current = next;
    if (!last && !S_ISDIR(st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
  }

  result.key = key;
  result.realHost = key.empty() ? root : root + "/" + key;
  result.host = fsRoot.string();
  if (!key.empty()) {
    if (result.host.empty() || result.host.back() != '/') result.host += '/';
    result.host += key;
  }
  result.exists = exists;
  if (exists) {
    result.status = st;
    result.isDirectory = S_ISDIR(st.st_mode);
  }
  return result;
}

}  // namespace ce::fs
