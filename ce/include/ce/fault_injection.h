// The fault layer: makes the handset's storage misbehave on purpose, so that a test can show
// what a program leaves behind when it is killed, or runs out of room, at any one of its calls
// that change files. A test arms it for its own environment (ArmFileFaults); a whole program is
// armed by the device properties fault_crash_after and fault_disk_full_from.
#pragma once

#include <cstdint>

namespace ce {

struct FileFaultPlan {
  // The process ends abruptly, as SIGKILL ends it, right after its Nth call that changes the
  // device's files: CreateFileW that may create or empty a file, WriteFile, FlushFileBuffers,
  // MoveFileW/MoveFileExW, CopyFileW, DeleteFileW, SetFileAttributesW, CreateDirectoryW,
  // RemoveDirectoryW. The call itself has done all it does. 0: never.
  std::uint32_t crashAfterChange = 0;
  // The storage is full from the Nth WriteFile or CopyFileW on: that call and every later one
  // fails with ERROR_DISK_FULL and writes nothing. 0: never.
  std::uint32_t diskFullFromWrite = 0;
};

// Arms the current environment's fault layer with `plan`; its counts start again from 0.
void ArmFileFaults(const FileFaultPlan& plan);
// The calls that changed the device's files since the fault layer was armed (or made).
std::uint32_t FileChangesSoFar();
// The WriteFile and CopyFileW calls since then.
std::uint32_t FileWritesSoFar();

}  // namespace ce
