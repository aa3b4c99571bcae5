// A rollback followed by a later change that puts its journal's folder on storage, in a process
// of its own, for the test of what a power cut leaves of a rollback (staged_files_test.cc).
// Arguments: the device directory. The fault layer is armed by the device's properties; at its
// end the program prints "changes: N", its count of file-changing calls.
#include <cstdio>
#include <memory>

#include "ce/device_properties.h"
#include "ce/env.h"
#include "ce/fault_injection.h"
#include "ce/files.h"
#include "zip/staged_files.h"

namespace {

bool Write(CStagedFiles& files, LPCWSTR target, const char* bytes, DWORD size) {
  HANDLE file = files.CreateFor(target);
  DWORD done = 0;
  return file != INVALID_HANDLE_VALUE && WriteFile(file, bytes, size, &done, nullptr) && CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ce::DeviceProperties properties;
  std::string error;
  if (!ce::LoadDeviceProperties(std::filesystem::path(argv[1]) / "device.ini", properties, error)) return 2;
  ce::Env env(argv[1], properties, std::make_unique<ce::FakeClock>());
  ce::ScopedEnv scope(env);
  CStagedFiles files;
  // The version file and the journal in one folder, another file in a second.
  if (!files.Begin(u"\\a\\change.mrk", "", "x") || !Write(files, u"\\b\\file.txt", "new", 3) ||
      !Write(files, u"\\a\\version.ini", "v2", 2) || !files.HoldLast(u"\\a\\version.ini") || !files.Place() ||
      !files.RollBack())
    return 3;
  // A later change in the journal's folder whose write-through puts that folder's names on
  // storage, the journal's removal among them.
  HANDLE later = CreateFileW(u"\\a\\later.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(later);
  if (!MoveFileExW(u"\\a\\later.txt", u"\\a\\later2.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 4;
  std::printf("changes: %u\n", ce::FileChangesSoFar());
  return 0;
}
