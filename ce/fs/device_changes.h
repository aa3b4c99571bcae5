// What the processes of one device share about its files: one lock, held around every call
// that looks a name up and then changes something, and counters of the changes made, which a
// process's kept answers (folder listings, folders known to hold no attribute entry, file
// windows) are checked against with one load. They live in the device directory's fs.shm,
// mapped by every process that uses the device's files (as SQLite's WAL index is).
//
// The contract that keeps every kept answer exact: a change is made and then counted while
// the lock is held, so a process that holds the lock and finds a counter where it left it
// knows that nobody changed anything of that kind meanwhile; one that does not hold it sees
// either the state before a change or the count after it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace ce::fs {

class DeviceChanges {
 public:
  // Windows of file contents are checked against one counter per slot; a file's slot comes
  // from its identity, so two files may share one (which only costs a needless reload).
  static constexpr std::size_t kContentSlots = 1024;

  // Maps `file` (created when missing). When it can't be made, the state is this process's
  // alone (reported once on standard error): every answer stays exact within the process.
  explicit DeviceChanges(const std::filesystem::path& file);
  ~DeviceChanges();
  DeviceChanges(const DeviceChanges&) = delete;
  DeviceChanges& operator=(const DeviceChanges&) = delete;

  // The device-wide lock, for the scope of the object. Not recursive: a thread that holds it
  // takes it no second time.
  class Hold {
   public:
    explicit Hold(DeviceChanges& changes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DeviceChanges& changes_;
  };

  // Creations, removals and renames of files and folders.
  std::uint64_t Names() const;
  // Writes to the attribute store.
  std::uint64_t Attributes() const;
  // Each counts one change made under the lock and returns the count before it.
  std::uint64_t CountNameChange();
  std::uint64_t CountAttributeChange();

  // The counter of the file's contents: moved on each time bytes are written out to it or it
  // is truncated, by any process.
  std::atomic<std::uint64_t>& Contents(dev_t device, ino_t inode);

  // What fs.shm holds.
  struct Layout;

 private:
  void Lock();
  void Unlock();

  Layout* layout_ = nullptr;
};

}  // namespace ce::fs
