#include "file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "ce/env.h"
#include "ce/files.h"
#include "host_error.h"

namespace ce::fs {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::unique_ptr<FileSystem> FileSystem::Create(Env& env) {
  return std::make_unique<FileSystem>(env.FsRoot(), env.DeviceDir(), env.GetClock());
}

FileSystem::FileSystem(std::filesystem::path fsRoot, const std::filesystem::path& deviceDir,
                       Clock& clock)
    : fsRoot_(std::move(fsRoot)),
      deviceDir_(deviceDir),
      clock_(clock),
      changes_(std::make_shared<DeviceChanges>(deviceDir / "fs.shm")),
      index_(*changes_, clock),
      attributes_(deviceDir / "fsattr.db", *changes_),
      unsynced_(std::make_shared<UnsyncedChanges>(deviceDir)) {}

FileSystem::~FileSystem() { unsynced_->Stop(); }

void FileSystem::KeepUnsyncedChanges(bool armed) {
  if (!armed) {
    unsynced_->Stop();
    return;
  }
  unsynced_->Start(DurableAttributes());
}

UnsyncedChanges::Attributes FileSystem::DurableAttributes() {
  std::map<std::string, DWORD> entries;
  if (attributes_.ReadAll(entries)) return entries;
  std::fprintf(stderr, "ce: a power cut will put back no file attributes: the store can't be read\n");
  return std::nullopt;
}

void FileSystem::PowerCut(bool keepNames) {
  // Taken for good: the other processes see every kept answer as stale once this one ends
  // holding it (DeviceChanges), and no call of this process changes anything after the cut.
  new DeviceChanges::Hold(*changes_);
  const UnsyncedChanges::Attributes durable = unsynced_->Cut(keepNames);
  if (durable) attributes_.ReplaceAll(*durable);
}

FileSystem& CurrentFileSystem() { return CurrentEnv().Service<FileSystem>(); }

std::shared_ptr<const Descriptor> FileSystem::Root() {
  std::lock_guard<std::mutex> guard(rootMutex_);
  const std::uint64_t now = clock_.HostNowMs();
  if (!root_ || now - rootOpenedAtMs_ >= FolderIndex::kHostChangesSeenWithinMs) {
    const int fd = open(fsRoot_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    root_ = fd >= 0 ? std::make_shared<const Descriptor>(fd) : nullptr;
    rootOpenedAtMs_ = now;
  }
  return root_;
}

ResolvedPath FileSystem::Resolve(std::u16string_view devicePath) {
  return ResolvePath(fsRoot_, Root(), index_, heldFolder_, devicePath);
}

FileChange::Records FileSystem::ChangeRecords() {
  return {*changes_, index_, attributes_, *unsynced_};
}

std::shared_ptr<FileNode> FileSystem::LiveNodeLocked(const FileId& id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return nullptr;
  std::shared_ptr<FileNode> node = it->second.lock();
  if (!node) nodes_.erase(it);
  return node;
}

// Entries of files no longer open are dropped when the table has doubled since the last
// sweep, so a run that opens many files keeps a table the size of what is open.
void FileSystem::SweepLocked() {
  if (nodes_.size() < 2 * sizeAfterSweep_) return;
  std::erase_if(nodes_, [](const auto& entry) { return entry.second.expired(); });
  sizeAfterSweep_ = std::max<std::size_t>(nodes_.size(), 16);
}

bool FileSystem::IsOpenLocked(const struct stat& status) {
  std::shared_ptr<FileNode> node = LiveNodeLocked({status.st_dev, status.st_ino});
  return node && node->HasOpeners();
}

// A store that can't be read counts as read-only, so that a damaged store never lets a
// protected file be changed.
bool FileSystem::IsReadOnly(const std::string& key) {
  const AttributeStore::Lookup lookup = attributes_.Get(key);
  return !lookup.ok || (lookup.bits && (*lookup.bits & FILE_ATTRIBUTE_READONLY));
}

std::shared_ptr<FileObject> FileSystem::Open(std::u16string_view path, DWORD access, DWORD share,
                                             DWORD creation, DWORD bitsOnCreate, DWORD& error,
                                             bool& existed) {
  existed = false;
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const bool mayCreate =
      creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
  const bool replaces = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  // An open that may make the name, or change the file, takes its turn with the device's
  // other processes; one that only reads needs none.
  std::optional<FileChange> change;
  if (mayCreate || replaces || (access & GENERIC_WRITE)) change.emplace(ChangeRecords());
  ResolvedPath resolved;
  int fd = -1;
  bool created = false;
  // A file that appears or vanishes on the host between the look and the open gets one more
  // look.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    resolved = Resolve(path);
    if (!resolved.ok()) {
      error = resolved.error;
      return nullptr;
    }
    if (resolved.isRoot() || (resolved.exists && !S_ISREG(resolved.status.st_mode))) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (resolved.trailingSeparator) {
      error = ERROR_INVALID_NAME;
      return nullptr;
    }
    // O_NOFOLLOW: a link put in the file's place after the walk is refused, never followed.
    // O_NONBLOCK: nothing but a regular file is used, and a FIFO must not hang the open.
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (resolved.exists) {
      if (creation == CREATE_NEW) {
        error = ERROR_FILE_EXISTS;
        return nullptr;
      }
      if (((access & GENERIC_WRITE) || replaces) && IsReadOnly(resolved.key)) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      const bool writable = (access & GENERIC_WRITE) || replaces;
      fd = openat(resolved.folder.get(), resolved.name.c_str(),
                  common | (writable ? O_RDWR : O_RDONLY));
      if (fd < 0 && errno != ENOENT) {
        error = Win32ErrorOfErrno(errno);
        return nullptr;
      }
    } else {
      if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      fd = change->CreateFile(resolved, common | O_RDWR);
      if (fd < 0 && errno != EEXIST) {
        error = Win32ErrorOfErrno(errno);
        return nullptr;
      }
      created = fd >= 0;
    }
  }
  if (fd < 0) {
    error = resolved.exists ? ERROR_FILE_NOT_FOUND : ERROR_FILE_EXISTS;
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const bool writable = (access & GENERIC_WRITE) || replaces || created;

  std::shared_ptr<FileObject> object;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const FileId id{status.st_dev, status.st_ino};
    std::shared_ptr<FileNode> node = LiveNodeLocked(id);
    if (node) {
      node->OfferDescriptor(fd, writable);
    } else {
      node = std::make_shared<FileNode>(fd, writable, changes_, unsynced_, status.st_dev,
                                        status.st_ino);
      nodes_[id] = node;
      SweepLocked();
    }
    std::uint64_t openerId = 0;
    if (!node->AddOpener({access, share}, openerId)) {
      error = ERROR_SHARING_VIOLATION;
      return nullptr;
    }
    object = std::make_shared<FileObject>(std::move(node), openerId, access);
  }
  existed = resolved.exists;
  if (resolved.exists && replaces) {
    if (DWORD truncateError = object->Truncate()) {
      object->Close();
      error = truncateError;
      return nullptr;
    }
  }
  if (created || creation == CREATE_ALWAYS) {
    if (!change->SetAttributes(resolved, bitsOnCreate & kKeptAttributes)) {
      object->Close();
      if (created) change->RemoveFile(resolved);
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
  }
  error = ERROR_SUCCESS;
  return object;
}

DWORD FileSystem::Delete(std::u16string_view path) {
  FileChange change(ChangeRecords());
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  if (resolved.isDirectory) return ERROR_ACCESS_DENIED;
  if (IsReadOnly(resolved.key)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(mutex_);
  if (IsOpenLocked(resolved.status)) return ERROR_SHARING_VIOLATION;
  return change.RemoveFile(resolved);
}

namespace {

// Puts a folder's names on storage: the descriptors of resolved paths are O_PATH ones, which
// fsync does not take, so the folder is opened for it. True when the host did.
bool SyncFolder(const Descriptor& folder) {
  const int fd = openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// syncfs of the host file system that holds the folder `fd` (a real descriptor, not O_PATH).
int SyncFileSystem(int fd) { return syncfs(fd) == 0 ? 0 : errno; }

}  // namespace

void FileSystem::SyncFolderNames(const Descriptor& folder) {
  if (SyncFolder(folder)) unsynced_->FolderDurable(folder);
}

DWORD FileSystem::FlushStorage(std::u16string_view path) {
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  // The folder descriptor is an O_PATH one, which syncfs does not take.
  const int fd = openat(resolved.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorOfErrno(errno);
  int error = SyncFileSystem(fd);
  // The attribute store commits without a sync of its own; it is durable through this flush,
  // also when the device directory lies on another host file system than fs/.
  struct stat flushed, device;
  if (error == 0 && fstat(fd, &flushed) == 0 && stat(deviceDir_.c_str(), &device) == 0 &&
      device.st_dev != flushed.st_dev) {
    const int deviceFd = open(deviceDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = deviceFd < 0 ? errno : SyncFileSystem(deviceFd);
    if (deviceFd >= 0) close(deviceFd);
  }
  close(fd);
  if (error != 0) return Win32ErrorOfErrno(error);
  if (unsynced_->Armed()) unsynced_->AllDurable(DurableAttributes());
  return ERROR_SUCCESS;
}

DWORD FileSystem::Move(std::u16string_view from, std::u16string_view to, bool replace,
                       bool writeThrough) {
  FileChange change(ChangeRecords());
  const ResolvedPath source = Resolve(from);
  if (!source.ok()) return source.error;
  if (!source.exists) return ERROR_FILE_NOT_FOUND;
  if (source.isRoot()) return ERROR_ACCESS_DENIED;
  // Most moves stay in one folder (a swap from a temporary name): it is walked once.
  const ResolvedPath target = ResolvePathBeside(fsRoot_, Root(), index_, heldFolder_, source, from, to);
  if (!target.ok()) return target.error;
  std::string targetKey = target.key;
  std::string targetName = target.name;
  bool replacing = false;
  if (target.exists) {
    // The existing target allowed without `replace` is the source itself under another case:
    // a rename that changes only the case of its name.
    const bool sameFile = target.key == source.key && SameFile(target.status, source.status);
    if (sameFile) {
      if (target.givenName == source.name) return ERROR_SUCCESS;
      targetName = target.givenName;
      const std::string folderKey = ParentKey(source.key);
      targetKey = folderKey.empty() ? targetName : folderKey + "/" + targetName;
    } else {
      if (!replace) return ERROR_ALREADY_EXISTS;
      // Only a file replaces a file; a read-only one is protected as from a delete.
      if (source.isDirectory || target.isDirectory || target.isRoot()) return ERROR_ACCESS_DENIED;
      if (IsReadOnly(target.key)) return ERROR_ACCESS_DENIED;
      replacing = true;
    }
  }
  if (target.isRoot()) return ERROR_ALREADY_EXISTS;
  if (source.isDirectory && targetKey != source.key && IsWithin(targetKey, source.key))
    return ERROR_ACCESS_DENIED;  // into its own subtree

  std::lock_guard<std::mutex> guard(mutex_);
  if (!source.isDirectory && IsOpenLocked(source.status)) return ERROR_SHARING_VIOLATION;
  if (replacing && IsOpenLocked(target.status)) return ERROR_SHARING_VIOLATION;
  if (const DWORD error = change.Rename(source, target, targetName, targetKey, replacing)) return error;
  if (writeThrough) {
    SyncFolderNames(target.folder);
    SyncFolderNames(source.folder);
  }
  return ERROR_SUCCESS;
}

DWORD FileSystem::Copy(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  // These looks only answer early; the opens below look again, the target's under the
  // device's lock. The source's key names the attributes the copy takes.
  std::string sourceKey;
  {
    const ResolvedPath source = Resolve(from);
    if (!source.ok()) return source.error;
    if (!source.exists) return ERROR_FILE_NOT_FOUND;
    if (source.isDirectory) return ERROR_ACCESS_DENIED;
    const ResolvedPath target = Resolve(to);
    if (!target.ok()) return target.error;
    if (target.exists) {
      if (failIfExists) return ERROR_FILE_EXISTS;
      if (target.isDirectory) return ERROR_ACCESS_DENIED;
      if (SameFile(target.status, source.status)) return ERROR_SHARING_VIOLATION;
    }
    sourceKey = source.key;
  }

  DWORD error = ERROR_SUCCESS;
  bool existed = false;
  std::shared_ptr<FileObject> in =
      Open(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, error, existed);
  if (!in) return error;
  const AttributeStore::Lookup sourceBits = attributes_.Get(sourceKey);
  if (!sourceBits.ok) return ERROR_ACCESS_DENIED;
  // The copy carries the source's attributes, read-only included.
  std::shared_ptr<FileObject> out =
      Open(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
           sourceBits.bits.value_or(FILE_ATTRIBUTE_ARCHIVE), error, existed);
  if (!out) return error;
  std::vector<char> buffer(FileNode::kWindowSize);
  for (;;) {
    std::size_t n = 0;
    error = in->Read(buffer.data(), buffer.size(), n);
    if (error != ERROR_SUCCESS || n == 0) break;
    error = out->Write(buffer.data(), n);
    if (error != ERROR_SUCCESS) break;
  }
  in->Close();
  const DWORD closeError = out->Close();
  if (error == ERROR_SUCCESS) error = closeError;
  if (error != ERROR_SUCCESS) DropCopyTarget(to);
  return error;
}

// A copy that failed half-way leaves no half file behind; its read-only mark (taken from the
// source) must not stop this.
DWORD FileSystem::DropCopyTarget(std::u16string_view to) {
  FileChange change(ChangeRecords());
  const ResolvedPath target = Resolve(to);
  if (!target.ok() || !target.exists) return target.error;
  std::lock_guard<std::mutex> guard(mutex_);
  if (IsOpenLocked(target.status)) return ERROR_SHARING_VIOLATION;
  change.RemoveFile(target);
  return ERROR_SUCCESS;
}

DWORD FileSystem::SetAttributes(std::u16string_view path, DWORD attributes) {
  FileChange change(ChangeRecords());
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  if (resolved.isRoot()) return ERROR_ACCESS_DENIED;
  return change.SetAttributes(resolved, attributes & kKeptAttributes) ? ERROR_SUCCESS
                                                                     : ERROR_ACCESS_DENIED;
}

DWORD FileSystem::GetAttributes(std::u16string_view path, DWORD& attributes) {
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  if (resolved.isRoot()) {
    attributes = FILE_ATTRIBUTE_DIRECTORY;
    return ERROR_SUCCESS;
  }
  const AttributeStore::Lookup lookup = attributes_.Get(resolved.key);
  if (resolved.isDirectory) {
    attributes = FILE_ATTRIBUTE_DIRECTORY | (lookup.bits.value_or(0) & kKeptAttributes);
    return ERROR_SUCCESS;
  }
  // A file the handset never recorded was made outside it (the device tool, a test's
  // fixture); it reads as a file the handset had written: ARCHIVE.
  const DWORD bits = lookup.bits.value_or(FILE_ATTRIBUTE_ARCHIVE) & kKeptAttributes;
  attributes = bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
  return ERROR_SUCCESS;
}

DWORD FileSystem::MakeDirectory(std::u16string_view path) {
  FileChange change(ChangeRecords());
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  if (resolved.exists) return ERROR_ALREADY_EXISTS;
  return change.MakeFolder(resolved);
}

DWORD FileSystem::RemoveDirectory(std::u16string_view path) {
  FileChange change(ChangeRecords());
  const ResolvedPath resolved = Resolve(path);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  if (!resolved.isDirectory) return ERROR_DIRECTORY;
  if (resolved.isRoot()) return ERROR_ACCESS_DENIED;
  if (IsReadOnly(resolved.key)) return ERROR_ACCESS_DENIED;
  return change.RemoveFolder(resolved);
}

}  // namespace ce::fs
