/*
 * Keeps an undo log of name changes and a copy of each written file's earlier bytes, so that Cut
 * can roll a directory tree back. Hooks run around host calls: Removal and Rename take hard links
 * beforehand and hand back a Pending that Done logs, while Made and RemovedFolder log directly.
 * Log entries name their folder by index into `folders_`, and a folder's `durableUpTo` decides
 * which of them Cut still undoes. File bytes go a separate way, through `data_`, from KeepData to
 * ForgetData or Cut. One mutex guards all of it, and methods ending in Locked expect it held.
 */
#include "unsynced_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ce::fs {

namespace {

// Copies all of `in` from its start into `out`; false on a failure.
bool CopyBytes(int in, int out) {
  char buffer[64 * 1024];
  off_t offset = 0;
  for (;;) {
    // Reading by explicit offset leaves the file position of `in` alone, which matters because
    // KeepData passes a descriptor its caller is still using.
    const ssize_t n = pread(in, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A write may take fewer bytes than asked, so the rest of the block is offered again before
    // the next read.
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      done += written;
    }
    offset += n;
  }
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

UnsyncedChanges::UnsyncedChanges(std::filesystem::path deviceDir)
    : deviceDir_(std::move(deviceDir)) {}

UnsyncedChanges::~UnsyncedChanges() { Stop(); }

// Reads errno, so call it straight after the failing step. `reported_` is not cleared by Start or
// Stop: one message per object, however many failures follow.
void UnsyncedChanges::ReportLocked(const char* what) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "ce: the power cut's bookkeeping can't %s (%s); the cut will keep more "
               "than storage would\n", what, std::strerror(errno));
}

// The log goes together with `folders_`, whose indices it holds. The slot and change counters run
// on. `keepDir_` is empty until the first Start, hence the test before removing.
void UnsyncedChanges::ForgetAllLocked() {
  folderIndex_.clear();
  folders_.clear();
  log_.clear();
  data_.clear();
  keep_.Reset();
  std::error_code ec;
  if (!keepDir_.empty()) std::filesystem::remove_all(keepDir_, ec);
}

void UnsyncedChanges::Start(Attributes attributes) {
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetAllLocked();
  keepDir_ = deviceDir_ / ("power-cut." + std::to_string(getpid()));
  std::error_code ec;
  std::filesystem::create_directory(keepDir_, ec);
  // The outcome of create_directory is not looked at; this open shows whether the folder is there.
  // O_PATH is enough, as the descriptor only serves as the base of the *at calls.
  keep_ = Descriptor(open(keepDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!keep_.valid()) {
    ReportLocked("make its folder");
    return;
  }
  attributes_ = std::move(attributes);
  armed_.store(true, std::memory_order_relaxed);
}

void UnsyncedChanges::Stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Cleared under the mutex, so a KeepData or Done that saw the flag set and then waited for the
  // lock sees the change when it tests again.
  armed_.store(false, std::memory_order_relaxed);
  ForgetAllLocked();
  attributes_.reset();
}

// Numbers are not reused within the object's life, so a new link or O_EXCL copy doesn't meet an
// older one's name.
std::string UnsyncedChanges::NextSlotLocked() { return std::to_string(++nextSlot_); }

void UnsyncedChanges::KeepData(int fd, FileId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the first write since the last fsync copies. If "A" is durable and "B", then "C" are
  // written, the kept bytes stay "A".
  if (!Armed() || data_.count(id)) return;
  const std::string slot = NextSlotLocked();
  // The link keeps the file itself, whatever becomes of its names; the copy, its bytes.
  if (linkat(AT_FDCWD, ProcPath(fd).c_str(), keep_.get(), (slot + ".link").c_str(),
             AT_SYMLINK_FOLLOW) != 0) {
    ReportLocked("link a written file");
    return;
  }
  const int copy = openat(keep_.get(), (slot + ".bytes").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool copied = copy >= 0 && CopyBytes(fd, copy);
  if (copy >= 0) close(copy);
  if (!copied) {
    ReportLocked("copy a written file");
    return;
  }
  // Entered only once both link and copy exist, so Cut finds the pair for each entry.
  data_.emplace(id, slot);
}

// Dropping the entry makes the next write copy afresh, with the bytes just made durable as the new
// state to return to.
void UnsyncedChanges::ForgetData(FileId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = data_.find(id);
  if (it == data_.end()) return;
  unlinkat(keep_.get(), (it->second + ".link").c_str(), 0);
  unlinkat(keep_.get(), (it->second + ".bytes").c_str(), 0);
  data_.erase(it);
}

// Gives an index that stays good until ForgetAllLocked, since entries are only appended; SIZE_MAX
// means failure, and callers must test for it before indexing.
std::size_t UnsyncedChanges::FolderLocked(const Descriptor& folder) {
  struct stat status;
  if (fstat(folder.get(), &status) != 0) return SIZE_MAX;
  const FileId id{status.st_dev, status.st_ino};
  const auto it = folderIndex_.find(id);
  if (it != folderIndex_.end()) return it->second;
  // A duplicate of its own lets the undo reach the folder after the caller has closed its
  // descriptor.
  Descriptor own(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return SIZE_MAX;
  folders_.push_back({std::move(own), 0});
  folderIndex_.emplace(id, folders_.size() - 1);
  return folders_.size() - 1;
}

UnsyncedChanges::Named UnsyncedChanges::KeepNamedLocked(const Descriptor& folder,
                                                        const std::string& name) {
  struct stat status;
  if (fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  Named named;
  named.slot = NextSlotLocked();
  if (S_ISDIR(status.st_mode)) {
    // A folder can't be hard-linked, so only a slot number is reserved here; the folder enters
    // that slot when UndoLocked reverses the rename.
    named.kind = Named::kRenamedFolder;
  } else if (linkat(folder.get(), name.c_str(), keep_.get(), named.slot.c_str(), 0) == 0) {
    named.kind = Named::kFile;
  } else {
    ReportLocked("link a file whose name goes");
    return {};
  }
  return named;
}

UnsyncedChanges::Pending UnsyncedChanges::Removal(const Descriptor& folder,
                                                  const std::string& name) {
  Pending pending;
  if (!Armed()) return pending;
  std::lock_guard<std::mutex> guard(mutex_);
  const std::size_t index = FolderLocked(folder);
  // With an unknown folder the Pending stays empty, which Done ignores.
  if (index != SIZE_MAX) pending.changes.push_back({index, name, KeepNamedLocked(folder, name), {}});
  return pending;
}

UnsyncedChanges::Pending UnsyncedChanges::Rename(const Descriptor& from,
                                                 const std::string& fromName,
                                                 const Descriptor& to, const std::string& toName,
                                                 bool isFolder, bool replacing) {
  Pending pending;
  if (!Armed()) return pending;
  std::lock_guard<std::mutex> guard(mutex_);
  const std::size_t fromIndex = FolderLocked(from);
  const std::size_t toIndex = FolderLocked(to);
  if (fromIndex == SIZE_MAX || toIndex == SIZE_MAX) return pending;
  // Two changes, one in each folder, each undone unless its own folder was made durable: the
  // old name comes back from the keeping folder, where undoing the new one put a folder.
  const Named moved = KeepNamedLocked(from, fromName);
  pending.changes.push_back({fromIndex, fromName, moved, {}});
  Named arrived;
  arrived.kind = isFolder ? Named::kRenamedFolder : Named::kFile;
  arrived.slot = moved.slot;
  // Logged second so that it is undone first. For folder "a" renamed to "b" with slot 7, this
  // entry's undo moves "b" to 7, then the first entry's moves 7 to "a"; the other way round, slot
  // 7 would still be empty.
  pending.changes.push_back(
      {toIndex, toName, replacing ? KeepNamedLocked(to, toName) : Named{}, arrived});
  return pending;
}

void UnsyncedChanges::Done(Pending pending) {
  if (pending.changes.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!Armed()) return;  // stopped since: the folders it names are forgotten
  // Numbered here, after the host call, so log order follows the order of the Done calls and not
  // that of the preparations.
  for (Pending::Change& change : pending.changes) log_.push_back({++nextChange_, std::move(change)});
}

void UnsyncedChanges::LogLocked(const Descriptor& folder, const std::string& name,
                                const Named& before, const Named& after) {
  LoggedChange logged;
  logged.change.folder = FolderLocked(folder);
  if (logged.change.folder == SIZE_MAX) return;
  logged.number = ++nextChange_;
  logged.change.name = name;
  logged.change.before = before;
  logged.change.after = after;
  log_.push_back(std::move(logged));
}

void UnsyncedChanges::Made(const Descriptor& folder, const std::string& name, bool isFolder) {
  if (!Armed()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  Named made;
  made.kind = isFolder ? Named::kFolder : Named::kFile;
  LogLocked(folder, name, Named(), made);
}

// `removed` must come from the caller, as the folder can no longer be looked up by name. It lets
// the undo find the entry that earlier changes inside the folder refer to.
void UnsyncedChanges::RemovedFolder(const Descriptor& folder, const std::string& name,
                                    FileId removed) {
  if (!Armed()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  Named before;
  before.kind = Named::kFolder;
  before.folder = removed;
  LogLocked(folder, name, before, Named());
}

void UnsyncedChanges::FolderDurable(const Descriptor& folder) {
  if (!Armed()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  struct stat status;
  if (fstat(folder.get(), &status) != 0) return;
  const auto it = folderIndex_.find({status.st_dev, status.st_ino});
  // Change numbers are shared by all folders. If 5 is the latest, this folder's changes up to 5
  // now stand and one numbered 6 would be undone. A folder without an entry has nothing logged.
  if (it != folderIndex_.end()) folders_[it->second].durableUpTo = nextChange_;
}

void UnsyncedChanges::AllDurable(Attributes attributes) {
  if (!Armed()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // Nothing kept is needed any more; the keeping folder starts empty again.
  log_.clear();
  // Zero is harmless with the log empty: `nextChange_` keeps rising, so later changes still count
  // as not durable.
  for (Folder& folder : folders_) folder.durableUpTo = 0;
  data_.clear();
  std::error_code ec;
  // Empties the folder without removing it, because `keep_` must go on referring to a folder that
  // exists.
  for (const auto& entry : std::filesystem::directory_iterator(keepDir_, ec))
    std::filesystem::remove_all(entry.path(), ec);
  attributes_ = std::move(attributes);
}

// Clears what the change put at the name, then restores what was there, as a file can't be renamed
// over a folder nor a folder over a file. Host call results are not checked; a step that fails is
// passed over and the rest goes on.
void UnsyncedChanges::UndoLocked(const Pending::Change& change) {
  const int folder = folders_[change.folder].fd.get();
  const char* name = change.name.c_str();
  switch (change.after.kind) {
    case Named::kNothing: break;
    case Named::kFile: unlinkat(folder, name, 0); break;
    case Named::kRenamedFolder: renameat(folder, name, keep_.get(), change.after.slot.c_str()); break;
    case Named::kFolder: {
      // Whatever was made inside it goes with it.
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(ProcPath(folder)) / change.name, ec);
      break;
    }
  }
  switch (change.before.kind) {
    case Named::kNothing: break;
    case Named::kFile:
    case Named::kRenamedFolder:
      renameat(keep_.get(), change.before.slot.c_str(), folder, name);
      break;
    case Named::kFolder: {
      // A removed folder comes back empty, as it was; changes logged in it by its old identity
      // are undone in the new one.
      mkdirat(folder, name, 0777);
      const auto it = folderIndex_.find(change.before.folder);
      // The index entry keeps the old identity while its descriptor is swapped. If file "x" was
      // removed from "d" and then "d" itself, undoing the second remakes "d", and undoing the
      // first puts "x" into the new one.
      if (it != folderIndex_.end())
        folders_[it->second].fd = Descriptor(openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
      break;
    }
  }
}

// Returns with the mutex held, even when unarmed. The object must not be destroyed afterwards,
// since Stop takes the same mutex.
UnsyncedChanges::Attributes UnsyncedChanges::Cut(bool keepNames) {
  // Held until the process ends: no hook of another thread acts after this.
  mutex_.lock();
  if (!Armed()) return {};
  for (auto it = log_.rbegin(); it != log_.rend() && !keepNames; ++it)
    if (it->number > folders_[it->change.folder].durableUpTo) UndoLocked(it->change);
  for (const auto& [id, slot] : data_) {
    // Opening through the link reaches the same file whatever its names are now. Truncating first
    // drops any growth: a file grown from 100 to 300 bytes ends at 100.
    const int out = openat(keep_.get(), (slot + ".link").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int in = openat(keep_.get(), (slot + ".bytes").c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || !CopyBytes(in, out)) ReportLocked("put a file's bytes back");
    if (out >= 0) close(out);
    if (in >= 0) close(in);
  }
  std::error_code ec;
  // Files whose names came back survive, as only extra links go. A renamed folder whose old name
  // was durably gone but whose new one was not is still in its slot and is deleted here.
  std::filesystem::remove_all(keepDir_, ec);
  return attributes_;
}

}  // namespace ce::fs
