// The handset's file system as one environment service: path resolution, the files open in
// this process (for sharing checks and deletes of open files), and the attribute store.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "attribute_store.h"
#include "file_object.h"
#include "path_resolver.h"

namespace ce {
class Env;
}

namespace ce::fs {

// The attribute bits kept per file; FILE_ATTRIBUTE_NORMAL stands for none of them.
constexpr DWORD kKeptAttributes = 0x1 | 0x2 | 0x4 | 0x20;

class FileSystem {
 public:
  static std::unique_ptr<FileSystem> Create(Env& env);
  FileSystem(std::filesystem::path fsRoot, std::filesystem::path attributeDb, Clock& clock);

  ResolvedPath Resolve(std::u16string_view devicePath);

  // Opens as CreateFileW does. `bitsOnCreate` are the attributes stored when the call
  // creates or replaces the file. Null with `error` on failure; `existed` tells whether the
  // file was there before.
  std::shared_ptr<FileObject> Open(std::u16string_view path, DWORD access, DWORD share,
                                   DWORD creation, DWORD bitsOnCreate, DWORD& error,
                                   bool& existed);

  // Each returns ERROR_SUCCESS or the handset's error code.
  DWORD Delete(std::u16string_view path);
  DWORD Move(std::u16string_view from, std::u16string_view to);
  DWORD Copy(std::u16string_view from, std::u16string_view to, bool failIfExists);
  DWORD SetAttributes(std::u16string_view path, DWORD attributes);
  DWORD GetAttributes(std::u16string_view path, DWORD& attributes);
  DWORD MakeDirectory(std::u16string_view path);
  DWORD RemoveDirectory(std::u16string_view path);

 private:
  using FileId = std::pair<dev_t, ino_t>;
  std::shared_ptr<FileNode> LiveNodeLocked(const FileId& id);
  void SweepLocked();
  bool IsOpenLocked(const struct stat& status);
  bool IsReadOnly(const std::string& key);
  DWORD DropCopyTarget(std::u16string_view to);

  // A name found missing by an open is often created by the very next call (look, then make):
  // that call takes the walk's answer instead of walking again, if it comes within the time a
  // folder listing is trusted. Every other call forgets it. The creation is exclusive, so a
  // file of that name made meanwhile is still found; what another process changed otherwise
  // in between is missed, as a change in the same clock tick as a listing's read is.
  struct MissingName {
    std::u16string devicePath;
    ResolvedPath resolved;
    std::uint64_t foundAtMs = 0;
  };
  void RememberMissing(std::u16string_view devicePath, ResolvedPath resolved);
  // The remembered walk of `devicePath` when it still holds, else a new walk.
  ResolvedPath ResolveForCreation(std::u16string_view devicePath);

  std::filesystem::path fsRoot_;
  Clock& clock_;
  AttributeStore attributes_;
  std::mutex missingMutex_;
  std::optional<MissingName> missing_;
  // Held from a check to the act it guards (no handle open -> unlink), and while opening.
  std::mutex mutex_;
  std::map<FileId, std::weak_ptr<FileNode>> nodes_;
  std::size_t sizeAfterSweep_ = 16;
};

// The current environment's file system.
FileSystem& CurrentFileSystem();

}  // namespace ce::fs
