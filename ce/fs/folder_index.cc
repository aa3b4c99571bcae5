#include "folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "ce/case_fold.h"
#include "ce/text.h"
#include "path_resolver.h"

namespace ce::fs {

namespace {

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

void FolderIndex::CatchUpLocked() {
  const std::uint64_t count = changes_.Names();
  if (count == seenCount_) return;
  listings_.clear();
  seenCount_ = count;
}

std::optional<std::string> FolderIndex::Find(int folder, const std::string& folderKey,
                                             const std::u16string& folded, bool reread,
                                             std::uint64_t openedAt) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The count is taken before the folder is looked at: a change counted later makes what is
  // read now stale, whether or not the read saw it.
  CatchUpLocked();
  std::optional<Listing> unkept;
  Listing* listing = nullptr;
  if (seenCount_ != openedAt) {
    // A name changed since the caller opened `folder`: the folder may no longer be the one
    // at `folderKey` (moved away, another made in its place), so what it holds answers this
    // look but is not kept under that key.
    unkept = Read(folder);
    listing = unkept ? &*unkept : nullptr;
  } else {
    auto it = listings_.find(folderKey);
    if (it != listings_.end() && !reread &&
        clock_.HostNowMs() - it->second.readAtMs < kHostChangesSeenWithinMs)
      listing = &it->second;
    if (!listing) listing = ReadLocked(folder, folderKey);
    if (listing) listing->lastUse = ++useCounter_;
  }
  if (!listing) return std::nullopt;
  auto names = listing->namesByFolded.find(folded);
  if (names == listing->namesByFolded.end()) return std::nullopt;
  return names->second.front();
}

std::optional<FolderIndex::Listing> FolderIndex::Read(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return std::nullopt;
  }
  Listing listing;
  listing.readAtMs = clock_.HostNowMs();
  while (const dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (std::optional<std::u16string> key = FoldedHostName(name))
      AddName(listing.namesByFolded[*key], name);
  }
  closedir(dir);
  return listing;
}

FolderIndex::Listing* FolderIndex::ReadLocked(int folder, const std::string& folderKey) {
  listings_.erase(folderKey);
  std::optional<Listing> listing = Read(folder);
  if (!listing) return nullptr;
  EvictLocked();
  return &(listings_[folderKey] = std::move(*listing));
}

void FolderIndex::NoteChange(const std::string& folderKey, const std::string& name, bool added,
                             std::uint64_t before) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (seenCount_ != before) {
    // Another process changed something since this one last looked: nothing kept holds.
    listings_.clear();
    seenCount_ = before + 1;
    return;
  }
  // The count moved on by this change alone: every listing still holds once this one is
  // written into the folder's.
  seenCount_ = before + 1;
  auto it = listings_.find(folderKey);
  if (it == listings_.end()) return;
  std::optional<std::u16string> key = FoldedHostName(name);
  if (!key) {
    listings_.erase(it);
    return;
  }
  std::vector<std::string>& names = it->second.namesByFolded[*key];
  if (added) {
    AddName(names, name);
  } else {
    std::erase(names, name);
    if (names.empty()) it->second.namesByFolded.erase(*key);
  }
}

void FolderIndex::ForgetTree(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(listings_, [&](const auto& entry) { return IsWithin(entry.first, key); });
}

std::u16string FolderIndex::Folded(const std::string& name, const std::u16string& name16) {
  if (std::optional<std::u16string> folded = FoldedHostName(name)) return *folded;
  return FoldCase(name16);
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
