// The case-insensitive half of name lookup, answered from a listing of each host folder kept
// in this process, so that creating many files in one folder does not read the whole folder
// for every new name.
//
// A listing is exact for every change made through the platform layer, by any process of the
// device: each such change is made and counted under the device's lock (DeviceChanges), and a
// listing is used only while the count is the one it was read at, or moved on only by this
// process's own changes, which are written into it. Changes made on the host by programs
// outside the layer are seen at the next change counted on the device, and at the latest
// kHostChangesSeenWithinMs of the host's time (Clock::HostNowMs) after the listing was read.
// A name spelt exactly as on the host never depends on a listing: the walk looks for it first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ce/clock.h"
#include "device_changes.h"

namespace ce::fs {

class FolderIndex {
 public:
  static constexpr std::uint64_t kHostChangesSeenWithinMs = 100;
  // Folders whose listings are kept; the least recently used goes first.
  static constexpr std::size_t kMaxFolders = 64;

  FolderIndex(DeviceChanges& changes, Clock& clock) : changes_(changes), clock_(clock) {}

  // The case folding of a device name, given in UTF-8 and in UTF-16.
  static std::u16string Folded(const std::string& name, const std::u16string& name16);

  // The device's count of name changes, as Find wants it.
  std::uint64_t NamesCount() const { return changes_.Names(); }

  // The entry of the folder open as `folder` (its key `folderKey`) whose case folding is
  // `folded`: the least in byte order when several match. nullopt when none does, or when the
  // folder can't be read. `openedAt` is NamesCount() taken before `folder` was opened.
  // `reread` drops the kept listing first (the caller found a listed name gone).
  std::optional<std::string> Find(int folder, const std::string& folderKey,
                                  const std::u16string& folded, bool reread,
                                  std::uint64_t openedAt);

  // Called with the device's lock held, right after this process made (`added`) or removed
  // `name` in the folder `folderKey` and counted the change; `before` is the count before it.
  void NoteChange(const std::string& folderKey, const std::string& name, bool added,
                  std::uint64_t before);
  // The folder `key` was removed or moved, or another was moved to its place: its listing
  // and those below it no longer name what they were read from.
  void ForgetTree(const std::string& key);

 private:
  struct Listing {
    std::uint64_t readAtMs = 0;
    std::uint64_t lastUse = 0;
    // By case folding: the host names of that folding, in byte order.
    std::unordered_map<std::u16string, std::vector<std::string>> namesByFolded;
  };

  // Takes the device's count of changes: when it moved on, every listing kept is dropped.
  void CatchUpLocked();
  // The listing of `folder` as it stands now; nullopt when it can't be read.
  std::optional<Listing> Read(int folder);
  Listing* ReadLocked(int folder, const std::string& folderKey);
  void EvictLocked();

  DeviceChanges& changes_;
  Clock& clock_;
  std::mutex mutex_;
  // Every listing kept is exact as of the device's count `seenCount_`.
  std::map<std::string, Listing> listings_;
  std::uint64_t seenCount_ = 0;
  std::uint64_t useCounter_ = 0;
};

}  // namespace ce::fs
