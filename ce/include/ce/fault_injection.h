// The fault layer: makes the handset's storage misbehave on purpose, so that a test can show
// what a program leaves behind when it is killed, loses its power, runs out of room or meets
// a failing call at any one of its calls that change files. A test arms it for its own
// environment (ArmFileFaults); a whole program is armed by the device properties
// fault_crash_after, fault_power_cut_after (with fault_power_cut_keeps_names),
// fault_disk_full_from and fault_fail_once_at (with fault_fail_once_error).
//
// The file-changing calls, counted one each whether or not they succeed: CreateFileW with a
// disposition other than OPEN_EXISTING, WriteFile, FlushFileBuffers, FlushStorage,
// MoveFileW/MoveFileExW, CopyFileW, DeleteFileW, SetFileAttributesW, CreateDirectoryW,
// RemoveDirectoryW. (A call refused for a null path or handle, before it reaches the files, is
// not counted.) Every field below names calls by that one count.
#pragma once

#include <cstdint>

#include "ce/types.h"

namespace ce {

struct FileFaultPlan {
  // The process ends abruptly, as SIGKILL ends it, right after its Nth file-changing call. The
  // call itself has done all it does; what the host's cache holds stays. 0: never.
  std::uint32_t crashAfterChange = 0;
  // The storage is full from the Nth WriteFile or CopyFileW on: that call and every later one
  // fails with ERROR_DISK_FULL and writes nothing. 0: never.
  std::uint32_t diskFullFromWrite = 0;
  // The power goes right after the Nth file-changing call: the device's fs/ and its attribute
  // store go back to what storage holds at that instant, and the process ends by SIGKILL.
  // What storage holds is what this process made durable since the plan was armed (all that
  // was there then counts as durable):
  //  - a file's bytes as of its last FlushFileBuffers, or of a FlushStorage; a file made since
  //    and never flushed is empty;
  //  - a folder's names as of its last flush: a FlushStorage, or a MoveFileExW with
  //    MOVEFILE_WRITE_THROUGH for the folders it moved between. Every name made, removed or
  //    renamed since goes back (a made file or folder vanishes, a removed or replaced file comes
  //    back with its durable bytes, a renamed one takes its old name);
  //  - the attribute store as of the last FlushStorage.
  // Changes of other processes are not undone. 0: never. When crashAfterChange names an
  // earlier call, the process crashes there first.
  std::uint32_t powerCutAfterChange = 0;
  // The power cut keeps every name change, as a file system that puts names on storage ahead
  // of the bytes they name may: only the bytes and attributes not made durable go back. A
  // file that took its name before its bytes were flushed then holds its durable bytes (none,
  // for a file made since) under that name; the rule above would have undone the name.
  bool powerCutKeepsNames = false;
  // The Nth file-changing call fails with `failOnceError` without doing anything (a
  // FlushFileBuffers or FlushStorage makes nothing durable); every other call works. It still
  // counts as one call. 0: never.
  std::uint32_t failOnceAtChange = 0;
  DWORD failOnceError = ERROR_WRITE_FAULT;
};

// Arms the current environment's fault layer with `plan`; its counts start again from 0.
void ArmFileFaults(const FileFaultPlan& plan);
// The calls that changed the device's files since the fault layer was armed (or made).
std::uint32_t FileChangesSoFar();
// The WriteFile and CopyFileW calls since then.
std::uint32_t FileWritesSoFar();

}  // namespace ce
