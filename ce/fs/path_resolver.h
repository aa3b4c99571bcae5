// Device paths to host paths under fs/: the case-insensitive walk, and the refusal of every
// path that would reach outside fs/.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ce/types.h"

namespace ce::fs {

struct ResolvedPath {
  DWORD error = ERROR_SUCCESS;
  // The host path: the fs/ root as the environment names it, then `key`.
  std::string host;
  // The same file by the host's real path (fs/ with its links resolved, then `key`): the
  // spelling the folder index keeps its listings under.
  std::string realHost;
  // The path below fs/ with "/" between names, as the names stand on the host (the
  // existing ones in their own case, a missing last one in the case it was given); empty
  // for the root. Symbolic links inside fs/ are already followed, so one file has one key.
  std::string key;
  // The last name as the caller gave it (UTF-8); empty for the root.
  std::string givenName;
  bool exists = false;
  bool isDirectory = false;
  bool trailingSeparator = false;
  struct stat status {};  // valid when `exists`

  bool ok() const { return error == ERROR_SUCCESS; }
  bool isRoot() const { return ok() && key.empty(); }
};

// Walks `devicePath` down from `fsRoot`. Every folder on the way must exist (else
// ERROR_PATH_NOT_FOUND); the last name may be missing (`exists` false). Refuses with
// ERROR_FILENAME_EXCED_RANGE (MAX_PATH units or more), ERROR_INVALID_NAME (empty path is
// ERROR_PATH_NOT_FOUND; "..", characters no handset name may hold, unpaired surrogates) and
// ERROR_ACCESS_DENIED (a symbolic link that leaves fs/ or leads nowhere). Only reads the host.
ResolvedPath ResolvePath(const std::filesystem::path& fsRoot, std::u16string_view devicePath);

// True when `path` is `root` or lies below it ("/"-separated, compared byte by byte).
bool IsWithin(const std::string& path, const std::string& root);
// What comes before the last "/" of `path` (a key or a host path); empty when there is none.
std::string ParentKey(const std::string& path);

}  // namespace ce::fs
