// The replacing rename (MoveFileExW), FlushFileBuffers and the fault layer that tests use to
// kill a program or fill its storage at a chosen file-changing call.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

class ReplacingMove : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.WriteHostFile("Windows/Airvex.dl~", "new dll");
    device_.WriteHostFile("Windows/Airvex.dll", "old dll");
  }
  TempDevice device_;
};

TEST_F(ReplacingMove, SwapsTheTargetForTheSourceAndTakesItsAttributes) {
  ASSERT_TRUE(SetFileAttributesW(u"\\Windows\\Airvex.dl~", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\WINDOWS\\airvex.DLL",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "new dll") << "the existing name is kept";
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Windows/Airvex.dl~")));
  EXPECT_EQ(GetFileAttributesW(u"\\Windows\\Airvex.dll"), FILE_ATTRIBUTE_HIDDEN);
  // Without the flag it is MoveFileW: an existing target stays.
  device_.WriteHostFile("Windows/Airvex.dl~", "newer dll");
  EXPECT_FALSE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "new dll");
}

TEST_F(ReplacingMove, RefusesWhatADeleteWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void(TempDevice&)> arrange;
    const char16_t* from;
    const char16_t* to;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"read-only target", [](TempDevice&) { SetFileAttributesW(u"\\Windows\\Airvex.dll", FILE_ATTRIBUTE_READONLY); },
       u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"folder as target", [](TempDevice& d) { std::filesystem::create_directories(d.Host("Windows/Sub")); },
       u"\\Windows\\Airvex.dl~", u"\\Windows\\Sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"unknown flag", [](TempDevice&) {}, u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", 0x2,
       ERROR_INVALID_PARAMETER},
      {"missing source", [](TempDevice&) {}, u"\\Windows\\none", u"\\Windows\\Airvex.dll",
       MOVEFILE_REPLACE_EXISTING, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    device.WriteHostFile("Windows/Airvex.dl~", "new dll");
    device.WriteHostFile("Windows/Airvex.dll", "old dll");
    c.arrange(device);
    EXPECT_FALSE(MoveFileExW(c.from, c.to, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(device.ReadHostFile("Windows/Airvex.dll"), "old dll");
    EXPECT_EQ(device.ReadHostFile("Windows/Airvex.dl~"), "new dll");
  }
}

TEST_F(ReplacingMove, AnOpenTargetIsNotReplaced) {
  HANDLE open = CreateFileW(u"\\Windows\\Airvex.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(open);
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "old dll");
}

TEST(FlushFileBuffers, PutsBufferedBytesInTheHostFileAndNeedsWriteAccess) {
  TempDevice device;
  HANDLE file = CreateFileW(u"\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "bytes", 5, &done, nullptr));
  ASSERT_TRUE(FlushFileBuffers(file));
  EXPECT_EQ(device.ReadHostFile("a.txt"), "bytes") << "on the host before the handle closes";
  CloseHandle(file);
  HANDLE reader = CreateFileW(u"\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  EXPECT_FALSE(FlushFileBuffers(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Every kind of file-changing call counts once; reads and opens of existing files do not.
TEST(FileFaults, CountsEachCallThatChangesFiles) {
  TempDevice device;
  device.WriteHostFile("a.txt", "a");
  ce::ArmFileFaults({});
  BYTE buffer[4];
  DWORD done = 0;
  HANDLE reader = CreateFileW(u"\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ReadFile(reader, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(reader);
  GetFileAttributesW(u"\\a.txt");
  EXPECT_EQ(ce::FileChangesSoFar(), 0u);
  HANDLE file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);  // 1
  WriteFile(file, "b", 1, &done, nullptr);                                                       // 2
  FlushFileBuffers(file);                                                                        // 3
  CloseHandle(file);
  CopyFileW(u"\\a.txt", u"\\c.txt", FALSE);                                                      // 4
  MoveFileW(u"\\c.txt", u"\\d.txt");                                                             // 5
  MoveFileExW(u"\\d.txt", u"\\b.txt", MOVEFILE_REPLACE_EXISTING);                                // 6
  SetFileAttributesW(u"\\b.txt", FILE_ATTRIBUTE_HIDDEN);                                         // 7
  DeleteFileW(u"\\b.txt");                                                                       // 8
  CreateDirectoryW(u"\\f", nullptr);                                                             // 9
  RemoveDirectoryW(u"\\f");                                                                      // 10
  DeleteFileW(u"\\missing.txt");                                                                 // 11: tried
  EXPECT_EQ(ce::FileChangesSoFar(), 11u);
}

TEST(FileFaults, AFullStorageFailsEveryWriteAndCopyFromTheNthOn) {
  TempDevice device;
  device.WriteHostFile("a.txt", "a");
  ce::ArmFileFaults({.diskFullFromWrite = 2});
  HANDLE file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "1", 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(file, "2", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(done, 0u);
  CloseHandle(file);
  EXPECT_FALSE(CopyFileW(u"\\a.txt", u"\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(std::filesystem::exists(device.Host("c.txt")));
  EXPECT_EQ(device.ReadHostFile("b.txt"), "1");
  // Disarmed: room again.
  ce::ArmFileFaults({});
  EXPECT_TRUE(CopyFileW(u"\\a.txt", u"\\c.txt", FALSE));
}

// Makes `calls` in a child process, which must end killed before it ends by itself.
void EndsKilled(const std::function<void()>& calls) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    calls();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A WriteFile is counted as a write and as a change whether or not a full storage is planned
// (the two plans count it on different paths), and the process ends right after the write
// the plan names.
TEST(FileFaults, WritesAreCountedAndEndTheProcessWithOrWithoutAFullStoragePlanned) {
  for (const std::uint32_t fullFrom : {0u, 1000u}) {
    SCOPED_TRACE(fullFrom);
    TempDevice device;
    device.WriteHostFile("a.txt", "a");
    ce::ArmFileFaults({.diskFullFromWrite = fullFrom});
    HANDLE file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    for (const char* piece : {"1", "2", "3"})
      EXPECT_TRUE(WriteFile(file, piece, 1, &done, nullptr));
    CloseHandle(file);
    EXPECT_TRUE(CopyFileW(u"\\a.txt", u"\\c.txt", FALSE));
    EXPECT_EQ(ce::FileChangesSoFar(), 5u);
    EXPECT_EQ(ce::FileWritesSoFar(), 4u);
    EXPECT_EQ(device.ReadHostFile("b.txt"), "123");

    EndsKilled([&] {
      ce::ArmFileFaults({.crashAfterChange = 3, .diskFullFromWrite = fullFrom});
      HANDLE again = CreateFileW(u"\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      WriteFile(again, "x", 1, &done, nullptr);
      WriteFile(again, "y", 1, &done, nullptr);  // the third change
      CreateDirectoryW(u"\\after", nullptr);
    });
    EXPECT_TRUE(std::filesystem::exists(device.Host("d.txt")));
    EXPECT_FALSE(std::filesystem::exists(device.Host("after")));
  }
}

// The process ends at once after the armed call, which has acted; nothing after it happens.
TEST(FileFaults, TheProcessEndsAsKilledRightAfterTheNthChange) {
  TempDevice device;
  EndsKilled([] {
    ce::ArmFileFaults({.crashAfterChange = 2});
    CreateDirectoryW(u"\\one", nullptr);
    CreateDirectoryW(u"\\two", nullptr);
    CreateDirectoryW(u"\\three", nullptr);
  });
  EXPECT_TRUE(std::filesystem::is_directory(device.Host("two")));
  EXPECT_FALSE(std::filesystem::exists(device.Host("three")));
}

}  // namespace
