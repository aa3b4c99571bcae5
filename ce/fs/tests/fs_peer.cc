// A second process of a test's device, for the tests that take turns with another process:
//   ce_fs_peer DEVICE_DIR
// Reads one command a line from standard input and answers each with one line: the call's
// result and the last-error code after it ("1 0", "0 183"), or the attributes read. Paths are
// UTF-8 device paths; numbers are decimal.
//   create PATH ACCESS CREATION ATTRIBUTES   CreateFileW (sharing read and write), then close
//   write PATH OFFSET TEXT [flush]           opens an existing file, writes TEXT at OFFSET
//                                            (then FlushFileBuffers), closes it
//   put PATH TEXT [flush]                    the same for a file created or emptied
//   setattr PATH BITS | getattr PATH | delete PATH | mkdir PATH | rmdir PATH | move FROM TO
//   movex FROM TO FLAGS | copy FROM TO | flushstorage PATH
//   arm POWER_CUT_AFTER FAIL_ONCE_AT [keep-names]   ArmFileFaults; answers "armed"
//   changes                                  FileChangesSoFar()
//   die-holding-lock                         takes the device's file lock and ends at once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "ce/env.h"
#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "device_changes.h"

namespace {

std::string Answer(BOOL ok) {
  return std::to_string(ok ? 1 : 0) + " " + std::to_string(GetLastError());
}

std::string Run(const std::string& deviceDir, const std::string& line) {
  std::istringstream in(line);
  std::string command, path;
  in >> command >> path;
  if (command == "die-holding-lock") {
    auto* changes = new ce::fs::DeviceChanges(std::filesystem::path(deviceDir) / "fs.shm");
    new ce::fs::DeviceChanges::Hold(*changes);
    std::cout << "holding" << std::endl;
    _exit(0);
  }
  const std::u16string device = ce::Utf8ToUtf16(path);
  SetLastError(0);
  if (command == "create") {
    DWORD access = 0, creation = 0, attributes = 0;
    in >> access >> creation >> attributes;
    HANDLE file = CreateFileW(device.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, creation, attributes, nullptr);
    const std::string answer = Answer(file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return answer;
  }
  if (command == "write" || command == "put") {
    LONG offset = 0;
    std::string text, flush;
    if (command == "write") in >> offset;
    in >> text >> flush;
    HANDLE file = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, command == "write" ? OPEN_EXISTING : CREATE_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return Answer(FALSE);
    DWORD written = 0;
    const BOOL ok = SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                              nullptr) &&
                    (flush != "flush" || FlushFileBuffers(file));
    return Answer(CloseHandle(file) && ok);
  }
  if (command == "arm") {
    ce::FileFaultPlan plan;
    plan.powerCutAfterChange = static_cast<std::uint32_t>(std::stoul(path));
    std::string keepNames;
    in >> plan.failOnceAtChange >> keepNames;
    plan.powerCutKeepsNames = keepNames == "keep-names";
    ce::ArmFileFaults(plan);
    return "armed";
  }
  if (command == "changes") return std::to_string(ce::FileChangesSoFar());
  if (command == "rmdir") return Answer(RemoveDirectoryW(device.c_str()));
  if (command == "flushstorage") return Answer(FlushStorage(device.c_str()));
  if (command == "movex" || command == "copy") {
    std::string to;
    DWORD flags = 0;
    in >> to >> flags;
    const std::u16string target = ce::Utf8ToUtf16(to);
    return Answer(command == "copy" ? CopyFileW(device.c_str(), target.c_str(), FALSE)
                                    : MoveFileExW(device.c_str(), target.c_str(), flags));
  }
  if (command == "setattr") {
    DWORD bits = 0;
    in >> bits;
    return Answer(SetFileAttributesW(device.c_str(), bits));
  }
  if (command == "getattr") return std::to_string(GetFileAttributesW(device.c_str()));
  if (command == "delete") return Answer(DeleteFileW(device.c_str()));
  if (command == "mkdir") return Answer(CreateDirectoryW(device.c_str(), nullptr));
  if (command == "move") {
    std::string to;
    in >> to;
    return Answer(MoveFileW(device.c_str(), ce::Utf8ToUtf16(to).c_str()));
  }
  return "unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEVICE_DIR\n", argv[0]);
    return 2;
  }
  ce::Env env(argv[1]);
  ce::ScopedEnv scope(env);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << Run(argv[1], line) << std::endl;
  return 0;
}
