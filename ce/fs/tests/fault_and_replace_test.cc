// The replacing rename (MoveFileExW), FlushFileBuffers and the fault layer that tests use to
// kill a program or fill its storage at a chosen file-changing call.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

// Source and target both exist and hold different bytes, so the content of the target tells
// whether it was replaced.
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
  // The target is given in another case than it has on the host. Reading it back below under the
  // host's spelling shows that the move found the existing entry and did not add a second one.
  ASSERT_TRUE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\WINDOWS\\airvex.DLL",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "new dll") << "the existing name is kept";
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Windows/Airvex.dl~")));
  // The target had no hidden attribute before the move, so this one came over with the source.
  EXPECT_EQ(GetFileAttributesW(u"\\Windows\\Airvex.dll"), FILE_ATTRIBUTE_HIDDEN);
  // Without the flag it is MoveFileW: an existing target stays.
  device_.WriteHostFile("Windows/Airvex.dl~", "newer dll");
  // The first move used up the source, so it has been written again, with bytes of its own: "new
  // dll" in the target below can then only be left from the first move.
  EXPECT_FALSE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "new dll");
}

// A refused move must leave both files as they were, whatever the reason for the refusal. The
// cases differ in how the device is arranged, in the paths or in the flags, and each names the
// error it expects.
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
    // Each case gets its own device, so a read-only target or an added folder doesn't carry over
    // into the next one. The calls name no device: the checks below rely on them acting on this
    // one while the fixture's still exists.
    TempDevice device;
    device.WriteHostFile("Windows/Airvex.dl~", "new dll");
    device.WriteHostFile("Windows/Airvex.dll", "old dll");
    // Runs after both files are written, since the read-only case sets an attribute on a target
    // that must already be there.
    c.arrange(device);
    EXPECT_FALSE(MoveFileExW(c.from, c.to, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(device.ReadHostFile("Windows/Airvex.dll"), "old dll");
    EXPECT_EQ(device.ReadHostFile("Windows/Airvex.dl~"), "new dll");
  }
}

TEST_F(ReplacingMove, AnOpenTargetIsNotReplaced) {
  // The handle shares reading only, so it stands in the way of a replacement for as long as it is
  // open.
  HANDLE open = CreateFileW(u"\\Windows\\Airvex.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(u"\\Windows\\Airvex.dl~", u"\\Windows\\Airvex.dll", MOVEFILE_REPLACE_EXISTING));
  // Read before CloseHandle, which is a device call too and could change the last error.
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
  // The host file is read while the handle is still open, because closing it would write the bytes
  // out as well and hide a flush that did nothing.
  ASSERT_TRUE(FlushFileBuffers(file));
  EXPECT_EQ(device.ReadHostFile("a.txt"), "bytes") << "on the host before the handle closes";
  CloseHandle(file);
  HANDLE reader = CreateFileW(u"\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle is valid but was opened for reading only, which gives a different error from the
  // null handle below.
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
  // An open of an existing file, a read, a close and an attribute query have been made by now. The
  // host file was written before the plan was armed and through no device call.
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
  // The delete of the missing file counts though it has nothing to delete: a call is counted for
  // being tried, not for succeeding. The closes add nothing.
  EXPECT_EQ(ce::FileChangesSoFar(), 11u);
}

TEST(FileFaults, AFullStorageFailsEveryWriteAndCopyFromTheNthOn) {
  TempDevice device;
  device.WriteHostFile("a.txt", "a");
  // Writes are numbered apart from other changes: creating b.txt is not one, so "1" is write 1 and
  // fits, "2" is write 2 and fails, and the copy after them fails as well.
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
  // The failed copy must not leave an empty or partial target behind.
  EXPECT_FALSE(std::filesystem::exists(device.Host("c.txt")));
  EXPECT_EQ(device.ReadHostFile("b.txt"), "1");
  // Disarmed: room again.
  ce::ArmFileFaults({});
  EXPECT_TRUE(CopyFileW(u"\\a.txt", u"\\c.txt", FALSE));
}

// Makes `calls` in a child process, which must end killed before it ends by itself.
void EndsKilled(const std::function<void()>& calls) {
  // The child has its own copy of memory but shares the host's files. A plan armed inside `calls`
  // therefore doesn't touch the parent's, while what the calls did to the device can be checked
  // after the child is gone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    calls();
    // Reached when the plan did not end the child. It leaves without running the rest of the tests
    // a second time, and its normal exit then fails the WIFSIGNALED check.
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
  // 0 plans no full storage; 1000 plans one that is not reached, since the run makes four writes.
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
    // Five changes: the create, three writes and the copy. Four of them are writes, as the copy
    // counts as one and the create does not.
    EXPECT_EQ(ce::FileChangesSoFar(), 5u);
    EXPECT_EQ(ce::FileWritesSoFar(), 4u);
    EXPECT_EQ(device.ReadHostFile("b.txt"), "123");

    EndsKilled([&] {
      // Arming starts the count anew, so the parent's five changes don't matter here: the create
      // is 1, "x" is 2 and "y" is 3. The folder would be change 4.
      ce::ArmFileFaults({.crashAfterChange = 3, .diskFullFromWrite = fullFrom});
      HANDLE again = CreateFileW(u"\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      WriteFile(again, "x", 1, &done, nullptr);
      WriteFile(again, "y", 1, &done, nullptr);  // the third change
      CreateDirectoryW(u"\\after", nullptr);
    });
    // Shows that the child got as far as its first change, so the missing folder below is not the
    // result of a child that did nothing.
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
  // The second folder exists because the process ends after the call has acted, not in place of
  // it.
  EXPECT_TRUE(std::filesystem::is_directory(device.Host("two")));
  EXPECT_FALSE(std::filesystem::exists(device.Host("three")));
}

// A call planned to fail once fails with the plan's error and changes nothing; the same call
// made again afterwards works.
TEST(FileFaults, ACallPlannedToFailOnceFailsWithoutActingAndTheNextOneWorks) {
  struct Outcome {
    BOOL ok;
    DWORD error;
    fs_test::DeviceTree tree;  // as the call under test left it
  };
  auto observe = [](BOOL ok) {
    // Taken before the tree is read, since ReadDeviceTree makes device calls that could replace
    // the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    // Reading the tree opens host files and queries attributes, neither of which counts as a
    // change, so observing doesn't shift the numbers of an armed plan.
    return Outcome{ok, error, fs_test::ReadDeviceTree(ce::CurrentEnv().FsRoot())};
  };
  auto openExisting = [] {
    return CreateFileW(u"\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  auto create = [&](const char16_t* path, DWORD creation) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, creation, 0, nullptr);
    Outcome outcome = observe(file != INVALID_HANDLE_VALUE);
    CloseHandle(file);
    return outcome;
  };
  struct Case {
    const char* call;
    std::function<Outcome()> act;
    // Differs from 1 when `act` needs an earlier change to set the call up: the flush has a
    // WriteFile before it and so is change 2. Opening with OPEN_EXISTING does not count.
    std::uint32_t failAt = 1;  // which file change of `act` is the call under test
    DWORD error = ERROR_WRITE_FAULT;
    // False for FlushStorage, which leaves names, bytes and attributes as they were, so its second
    // run can't be told from the tree.
    bool visible = true;  // whether the call's working shows in fs/
  };
  const Case cases[] = {
      {"CreateFileW over a file", [&] { return create(u"\\a.txt", CREATE_ALWAYS); }},
      {"CreateFileW of a new file", [&] { return create(u"\\new.txt", CREATE_NEW); }},
      {"WriteFile",
       [&] {
         HANDLE file = openExisting();
         DWORD done = 0;
         const BOOL ok = WriteFile(file, "new", 3, &done, nullptr);
         const DWORD error = GetLastError();
         CloseHandle(file);
         // Observed after the close, when a successful write has reached the host file. By then
         // CloseHandle may have changed the last error, so the one saved above is put back.
         Outcome outcome = observe(ok);
         if (!ok) outcome.error = error;
         return outcome;
       }},
      {"FlushFileBuffers",
       [&] {
         HANDLE file = openExisting();
         DWORD done = 0;
         // Change 1, which succeeds and leaves its bytes in the buffer. When the flush then fails,
         // the host file still holds "old a" and the tree matches `before`.
         WriteFile(file, "new", 3, &done, nullptr);
         Outcome outcome = observe(FlushFileBuffers(file));  // before the close writes it out
         CloseHandle(file);
         return outcome;
       },
       2},
      {"FlushStorage", [&] { return observe(FlushStorage(u"\\a.txt")); }, 1, ERROR_WRITE_FAULT, false},
      {"MoveFileW", [&] { return observe(MoveFileW(u"\\a.txt", u"\\t.txt")); }},
      {"MoveFileExW",
       [&] {
         return observe(MoveFileExW(u"\\a.txt", u"\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
       }},
      {"CopyFileW", [&] { return observe(CopyFileW(u"\\a.txt", u"\\c.txt", TRUE)); }},
      {"DeleteFileW with an error of the plan's", [&] { return observe(DeleteFileW(u"\\a.txt")); }, 1,
       ERROR_DISK_FULL},
      {"SetFileAttributesW", [&] { return observe(SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN)); }},
      {"CreateDirectoryW", [&] { return observe(CreateDirectoryW(u"\\f", nullptr)); }},
      {"RemoveDirectoryW", [&] { return observe(RemoveDirectoryW(u"\\e0")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempDevice device;
    device.WriteHostFile("a.txt", "old a");
    device.WriteHostFile("b.txt", "old b");
    std::filesystem::create_directories(device.Host("e0"));
    const fs_test::DeviceTree before = fs_test::ReadDeviceTree(device.Host(""));
    // Armed once for both runs of `act`. The count goes on through the second: for the flush the
    // first run makes changes 1 and 2, the second 3 and 4, so the failure planned at 2 does not
    // come again.
    ce::ArmFileFaults({.failOnceAtChange = c.failAt, .failOnceError = c.error});
    const Outcome failed = c.act();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(failed.tree, before) << "the failed call did something";
    const Outcome again = c.act();
    // The second run also depends on the first having left nothing: CREATE_NEW, and CopyFileW told
    // not to overwrite, would be refused if the failed call had left its file.
    EXPECT_TRUE(again.ok) << again.error;
    if (c.visible) {
      // For SetFileAttributesW the bytes stay the same and the difference is the bits, "old a"
      // becoming "old a [2]".
      EXPECT_NE(again.tree, before) << "the call made again did nothing";
    }
  }
}

// One count for every plan: the Nth file change of a run is the one that fails once, the one
// after which the process crashes and the one after which the power goes, for every N of the
// run.
TEST(FileFaults, EveryPlanNamesTheSameCallByItsNumber) {
  // Shared by the steps below: one step opens the handle and later ones use and close it. They
  // work only in order, starting from the first on a fresh device.
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD done = 0;
  auto close = [&](BOOL ok) {
    // The argument is evaluated before this body runs, so the last error is still that of the call
    // under test. It is kept across CloseHandle because the check after the step reads it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
  };
  // Each step makes exactly one file-changing call and gives its result.
  const std::vector<std::function<BOOL()>> steps = {
      [&] {
        // Left open for the next two steps, the write and the flush; the flush step closes it.
        file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        return file != INVALID_HANDLE_VALUE;
      },
      [&] { return WriteFile(file, "b", 1, &done, nullptr); },
      [&] { return close(FlushFileBuffers(file)); },
      [&] {
        // The file exists by now, yet OPEN_ALWAYS counts as a change, unlike an open with
        // OPEN_EXISTING.
        file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        return close(file != INVALID_HANDLE_VALUE);
      },
      [&] {
        file = CreateFileW(u"\\b.txt", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
        return close(file != INVALID_HANDLE_VALUE);
      },
      [&] { return CopyFileW(u"\\a.txt", u"\\c.txt", FALSE); },
      [&] { return MoveFileW(u"\\c.txt", u"\\d.txt"); },
      [&] { return MoveFileExW(u"\\d.txt", u"\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); },
      [&] { return SetFileAttributesW(u"\\b.txt", FILE_ATTRIBUTE_HIDDEN); },
      [&] { return FlushStorage(u"\\b.txt"); },
      [&] { return SetFileAttributesW(u"\\b.txt", FILE_ATTRIBUTE_NORMAL); },
      [&] { return DeleteFileW(u"\\b.txt"); },
      [&] { return CreateDirectoryW(u"\\f", nullptr); },
      [&] { return RemoveDirectoryW(u"\\f"); },
      [&] { return DeleteFileW(u"\\missing.txt"); },
  };
  auto prepare = [](TempDevice& device) { device.WriteHostFile("a.txt", "a"); };
  // The result of each step with no fault planned, which the steps before the failing one are held
  // to later.
  std::vector<BOOL> clean;
  {
    TempDevice device;
    prepare(device);
    ce::ArmFileFaults({});
    for (const auto& step : steps) {
      clean.push_back(step());
      // Checked after each step: with one change per step, the place of a step in the list is also
      // its change number, which the loops below rely on.
      ASSERT_EQ(ce::FileChangesSoFar(), clean.size()) << "a step that is not one change";
    }
  }
  const std::uint32_t count = static_cast<std::uint32_t>(steps.size());
  for (std::uint32_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    {
      TempDevice device;
      prepare(device);
      ce::ArmFileFaults({.failOnceAtChange = n});
      // The steps before the Nth must go as in the clean run; a plan that struck too early would
      // show here.
      for (std::uint32_t step = 1; step < n; ++step) ASSERT_EQ(steps[step - 1](), clean[step - 1]) << "step " << step;
      EXPECT_FALSE(steps[n - 1]());
      // The plan names no error, so this is its default. It is what tells the fault from an
      // ordinary failure at the last step, the delete of a missing file, which has no success to
      // lose.
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
    // Both plans end the child by SIGKILL, so the same check serves for a crash and for a power
    // cut.
    for (const bool powerCut : {false, true}) {
      TempDevice device;
      prepare(device);
      const std::filesystem::path log = device.dir() / "steps.log";
      EndsKilled([&] {
        ce::ArmFileFaults(powerCut ? ce::FileFaultPlan{.powerCutAfterChange = n}
                                   : ce::FileFaultPlan{.crashAfterChange = n});
        // The log is written with the host's own calls, which add nothing to the count of changes.
        // What was written stays readable for the parent after the child is killed.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        for (const auto& step : steps) {
          // The process ends inside step N, before that step's byte is written. With N = 3 the log
          // holds "xx", and with N = 1 it is empty.
          step();
          (void)!write(out, "x", 1);
        }
      });
      std::ifstream in(log);
      const std::string stepsDone(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(stepsDone.size(), n - 1) << (powerCut ? "power cut" : "crash") << " after another call";
    }
  }
}

}  // namespace
