#include "folder_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "ce/case_fold.h"
#include "ce/text.h"
#include "path_resolver.h"

namespace ce::fs {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The case folding a host name is matched by; nullopt for names that are not UTF-8, which
// the handset can't name.
std::optional<std::u16string> FoldedHostName(const std::string& name) {
  // Most names are ASCII, whose folding is its lower case: no conversion needed.
  std::u16string ascii(name.size(), u'\0');
  bool isAscii = true;
  for (std::size_t i = 0; i < name.size() && isAscii; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    isAscii = c < 0x80;
    ascii[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (isAscii) return ascii;
  const std::u16string name16 = Utf8ToUtf16(name);
  if (Utf16ToUtf8(name16) != name) return std::nullopt;
  return FoldCase(name16);
}

// The names of one folding, kept in byte order (there is seldom more than one).
void AddName(std::vector<std::string>& names, const std::string& name) {
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

}  // namespace

bool FolderIndex::IsFresh(const Listing& listing) {
  return std::chrono::steady_clock::now() - listing.readAt < kFreshFor;
}

FolderIndex& FolderIndex::Shared() {
  static FolderIndex* index = new FolderIndex;  // outlives every environment's teardown
  return *index;
}

std::optional<std::string> FolderIndex::Find(const std::string& folder,
                                             const std::u16string& folded, bool reread,
                                             const struct stat* folderStatus) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reread) listings_.erase(folder);
  Listing* listing = TrustedLocked(folder, folderStatus);
  if (!listing) listing = ReadLocked(folder);
  if (!listing) return std::nullopt;
  listing->lastUse = ++useCounter_;
  auto it = listing->namesByFolded.find(folded);
  if (it == listing->namesByFolded.end()) return std::nullopt;
  return *it->second.begin();
}

FolderIndex::Listing* FolderIndex::TrustedLocked(const std::string& folder,
                                                 const struct stat* folderStatus) {
  auto it = listings_.find(folder);
  if (it == listings_.end()) return nullptr;
  Listing& listing = it->second;
  struct stat st;
  if (!folderStatus) folderStatus = stat(folder.c_str(), &st) == 0 ? &st : nullptr;
  const bool sameFolder = folderStatus && folderStatus->st_dev == listing.device &&
                          folderStatus->st_ino == listing.inode;
  if (sameFolder && listing.ownChangeUntimed && IsFresh(listing)) {
    listing.changed = folderStatus->st_ctim;
    listing.ownChangeUntimed = false;
    return &listing;
  }
  const bool unchanged = sameFolder && SameTime(folderStatus->st_ctim, listing.changed);
  if (unchanged && (listing.settled || IsFresh(listing))) return &listing;
  listings_.erase(it);
  return nullptr;
}

FolderIndex::Listing* FolderIndex::ReadLocked(const std::string& folder) {
  // The clock is read before the folder: a change after this moment carries a time no
  // earlier than it, so a folder time well before it can't be repeated by a later change.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const auto readAt = std::chrono::steady_clock::now();
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return nullptr;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return nullptr;
  Listing listing;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.changed = st.st_ctim;
  listing.settled = st.st_ctim.tv_sec + kSettledAfter.count() < now.tv_sec;
  listing.readAt = readAt;
  while (const dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (std::optional<std::u16string> key = FoldedHostName(name))
      AddName(listing.namesByFolded[*key], name);
  }
  closedir(dir);
  EvictLocked();
  return &(listings_[folder] = std::move(listing));
}

void FolderIndex::NoteAdded(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  NoteChangeLocked(folder, name, true);
}

void FolderIndex::NoteRemoved(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  NoteChangeLocked(folder, name, false);
}

// Written into a listing that is still fresh, which then counts as fresh only: a change by
// another process in the same clock tick as this one would not move the folder's time. The
// folder's new time is taken from the next look at the folder (see ownChangeUntimed).
void FolderIndex::NoteChangeLocked(const std::string& folder, const std::string& name,
                                   bool added) {
  auto it = listings_.find(folder);
  if (it == listings_.end()) return;
  Listing& listing = it->second;
  std::optional<std::u16string> key = FoldedHostName(name);
  if (!IsFresh(listing) || !key) {
    listings_.erase(it);
    return;
  }
  std::vector<std::string>& names = listing.namesByFolded[*key];
  if (added) {
    AddName(names, name);
  } else {
    std::erase(names, name);
    if (names.empty()) listing.namesByFolded.erase(*key);
  }
  listing.ownChangeUntimed = true;
  listing.settled = false;
}

void FolderIndex::ForgetTree(const std::string& folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(listings_, [&](const auto& entry) { return IsWithin(entry.first, folder); });
}

void FolderIndex::EvictLocked() {
  while (listings_.size() >= kMaxFolders) {
    auto oldest = listings_.begin();
    for (auto it = listings_.begin(); it != listings_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    listings_.erase(oldest);
  }
}

}  // namespace ce::fs
