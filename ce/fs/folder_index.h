// The case-insensitive half of name lookup, answered from a listing of each host folder kept
// in this process, so that creating many files in one folder does not read the whole folder
// for every new name.
//
// A listing is trusted while the folder's status change time (which every added, removed or
// renamed entry moves, and which no call can set back) is the one recorded with it and
//  - it was read when that time already lay more than kSettledAfter in the past (a later
//    change, by anyone, then shows as a new time, whatever the host file system's timestamp
//    granularity), or
//  - it was read less than kFreshFor ago; this process's own changes are written into it.
// So a change made by another process (or on the host) is seen at once when it falls in a
// later clock tick than the folder's recorded time, and at the latest kFreshFor after this
// process last read the folder.
// A name spelt exactly as on the host never depends on a listing: the resolver looks for it
// first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ce::fs {

class FolderIndex {
 public:
  static constexpr std::chrono::milliseconds kFreshFor{50};
  static constexpr std::chrono::seconds kSettledAfter{2};
  // Folders whose listings are kept; the least recently used goes first.
  static constexpr std::size_t kMaxFolders = 64;

  // The one index of this process: every environment on every device shares it, so a change
  // made through one is never mistaken for another process's.
  static FolderIndex& Shared();

  // The entry of host folder `folder` whose case folding is `folded`: the least in byte order
  // when several match. nullopt when none does, or when the folder can't be read. `reread`
  // drops the kept listing first (the caller found a listed name gone). `folderStatus` is
  // the folder's status as the caller has just read it, or null.
  std::optional<std::string> Find(const std::string& folder, const std::u16string& folded,
                                  bool reread, const struct stat* folderStatus = nullptr);

  // This process made or removed `name` in host folder `folder`.
  void NoteAdded(const std::string& folder, const std::string& name);
  void NoteRemoved(const std::string& folder, const std::string& name);
  // Host folder `folder` was removed or moved away: its listing and those below it go.
  void ForgetTree(const std::string& folder);

 private:
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};  // the status change time: no call can set it back
    // This process changed the folder after `changed` was seen: the next look at the folder,
    // while the listing is fresh, takes the folder's time then as the listing's. A change by
    // another process in between is missed as one in the same clock tick would be, and seen
    // once the listing is no longer fresh.
    bool ownChangeUntimed = false;
    bool settled = false;
    std::chrono::steady_clock::time_point readAt;
    std::uint64_t lastUse = 0;
    // By case folding: the host names of that folding, in byte order.
    std::unordered_map<std::u16string, std::vector<std::string>> namesByFolded;
  };

  static bool IsFresh(const Listing& listing);
  Listing* TrustedLocked(const std::string& folder, const struct stat* folderStatus);
  Listing* ReadLocked(const std::string& folder);
  void NoteChangeLocked(const std::string& folder, const std::string& name, bool added);
  void EvictLocked();

  std::mutex mutex_;
  std::map<std::string, Listing> listings_;
  std::uint64_t useCounter_ = 0;
};

}  // namespace ce::fs
