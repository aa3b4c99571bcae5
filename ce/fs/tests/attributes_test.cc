/*
 * Drives the Win32 file calls and ce::fopen against a temporary device and checks how attributes
 * are reported, enforced, carried along and kept. Files are placed or removed either through the
 * device calls, which keep the attribute store in step, or straight on the host, which leaves the
 * store unaware; many cases rest on that difference. The device calls act on the current
 * environment, so each test makes its TempDevice first, and a ScopedEnv switches to a second
 * environment on the same folder for the length of a block.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ce/crt.h"
#include "ce/env.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using fs_test::WriteDeviceFile;
using testing_support::TempDevice;

TEST(Attributes, WhatFilesAndFoldersRead) {
  TempDevice device;
  device.WriteHostFile("Temp/placed.txt", "from the host");
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\made.txt", "x"));
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\hidden.txt", "x", FILE_ATTRIBUTE_HIDDEN));
  // No attributes were ever set for this file, so this is the default reading. A file made through
  // the device with FILE_ATTRIBUTE_HIDDEN gets the archive bit added as well.
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\placed.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\made.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\hidden.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"\\Temp"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);

  // `set` is the word passed in and `reads` the word expected back. Zero reads as
  // FILE_ATTRIBUTE_NORMAL, and the directory bit is dropped for a file.
  struct Case {
    DWORD set;
    DWORD reads;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {0, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE},
  };
  // The rows run in order on one file, so each also shows that a set replaces the whole word:
  // after the read-only row, hidden and system read back without the read-only bit. It shows too
  // that a read-only file still accepts new attributes. Setting and reading in different case must
  // reach the same entry.
  for (const Case& c : cases) {
    ASSERT_TRUE(SetFileAttributesW(u"\\TEMP\\PLACED.TXT", c.set));
    EXPECT_EQ(GetFileAttributesW(u"\\Temp\\placed.txt"), c.reads) << c.set;
  }
  // The directory bit comes from the folder itself: it is read back though the word set here lacks
  // it.
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(u"\\Temp\\none.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The host's permission bits play no part: these hold for root (as in CI) as for anyone.
class ReadOnlyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.WriteHostFile("Windows/Airvex.dll", "installed");
    device_.WriteHostFile("Temp/new.dll", "download");
    // The file has to be there first, as setting attributes on a missing name fails.
    ASSERT_TRUE(SetFileAttributesW(u"\\Windows\\Airvex.dll", FILE_ATTRIBUTE_READONLY));
  }
  // The content is read from the host, past the device calls, and the attributes must match
  // exactly, so a refused call that emptied the file or added the archive bit would show.
  void ExpectUntouched() {
    EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "installed");
    EXPECT_EQ(GetFileAttributesW(u"\\Windows\\Airvex.dll"), FILE_ATTRIBUTE_READONLY);
  }
  TempDevice device_;
};

TEST_F(ReadOnlyFile, CannotBeChangedEvenByRoot) {
  SCOPED_TRACE(geteuid() == 0 ? "as root" : "as a user");
  // Each row either asks for write access or would empty the file: CREATE_ALWAYS is refused even
  // with GENERIC_READ alone.
  struct Case {
    DWORD access;
    DWORD creation;
  } refused[] = {
      {GENERIC_WRITE, OPEN_EXISTING},       {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
      {GENERIC_READ, CREATE_ALWAYS},        {GENERIC_WRITE, TRUNCATE_EXISTING},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(CreateFileW(u"\\windows\\AIRVEX.DLL", c.access, 0, nullptr, c.creation,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.access << " " << c.creation;
  }
  EXPECT_FALSE(DeleteFileW(u"\\Windows\\Airvex.dll"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(u"\\Temp\\new.dll", u"\\Windows\\Airvex.dll", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The error differs from the copy's because a plain move never replaces: the name being taken
  // decides, not the read-only mark.
  EXPECT_FALSE(MoveFileW(u"\\Temp\\new.dll", u"\\Windows\\Airvex.dll"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (const char* mode : {"w", "a", "r+", "wb", "a+b"}) {
    // Cleared each time, so that EACCES left by the mode before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ce::fopen("\\Windows\\Airvex.dll", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  ExpectUntouched();

  // Reading is fine, and clearing the mark lets the installer replace it.
  EXPECT_EQ(ReadDeviceFile(u"\\Windows\\Airvex.dll"), "installed");
  ASSERT_TRUE(SetFileAttributesW(u"\\Windows\\Airvex.dll", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(CopyFileW(u"\\Temp\\new.dll", u"\\Windows\\Airvex.dll", FALSE));
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "download");
}

// The folder is empty, so only its mark can be the reason for the refusal.
TEST_F(ReadOnlyFile, AReadOnlyFolderCannotBeRemoved) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Keep", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"\\Keep", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Keep"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(device_.Host("Keep")));
}

TEST_F(ReadOnlyFile, TheMarkFollowsMovesAndCopiesAndEndsWithTheFile) {
  // A read-only file may be moved; the mark bars changing or deleting it, not renaming it.
  ASSERT_TRUE(MoveFileW(u"\\Windows\\Airvex.dll", u"\\Temp\\Moved.dll"));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\moved.dll"), FILE_ATTRIBUTE_READONLY);
  // The copy takes the source's attributes, read-only included.
  ASSERT_TRUE(CopyFileW(u"\\Temp\\Moved.dll", u"\\Temp\\Copy.dll", TRUE));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\Copy.dll"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\Copy.dll"));
  // A file made later under the old name starts afresh.
  ASSERT_TRUE(WriteDeviceFile(u"\\Windows\\Airvex.dll", "again"));
  // The archive bit alone shows that the move took the entry away from the old name.
  EXPECT_EQ(GetFileAttributesW(u"\\Windows\\Airvex.dll"), FILE_ATTRIBUTE_ARCHIVE);

  // Marks inside a moved folder move with it.
  ASSERT_TRUE(MoveFileW(u"\\Temp", u"\\Store"));
  EXPECT_EQ(GetFileAttributesW(u"\\Store\\Moved.dll"), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesW(u"\\Store\\Moved.dll", FILE_ATTRIBUTE_NORMAL));
  // Deleting must drop the entry as well. The file placed next on the host would otherwise read
  // FILE_ATTRIBUTE_NORMAL, the word last set, instead of the default archive bit.
  ASSERT_TRUE(DeleteFileW(u"\\Store\\Moved.dll"));
  device_.WriteHostFile("Store/Moved.dll", "placed again");
  EXPECT_EQ(GetFileAttributesW(u"\\Store\\Moved.dll"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(Attributes, SurviveARestartOnTheSameDevice) {
  TempDevice device;
  ASSERT_TRUE(WriteDeviceFile(u"\\Locked.ini", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteDeviceFile(u"\\Hidden.ini", "x"));
  ASSERT_TRUE(SetFileAttributesW(u"\\Hidden.ini", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  {
    // A second environment on the same folder has to find the marks in the store. Only Locked.ini
    // shows the archive bit: its mark was given at creation, while Hidden.ini had its whole word
    // replaced afterwards.
    ce::Env restarted(device.dir());
    ce::ScopedEnv scope(restarted);
    EXPECT_EQ(GetFileAttributesW(u"\\locked.ini"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(u"\\hidden.ini"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_FALSE(DeleteFileW(u"\\Locked.ini"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(std::filesystem::exists(device.dir() / "fsattr.db"));
}

// A folder in which files are made is read from the store once and then known to hold no
// entry until something writes to the store. An entry left behind by a file deleted on the
// host must still not reach a new file of that name, whoever wrote it.
TEST(Attributes, ANewFileStartsAfreshWhereAnEntryWasLeftBehind) {
  TempDevice device;
  ASSERT_TRUE(CreateDirectoryW(u"\\Dst", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"\\Src", nullptr));
  ASSERT_TRUE(WriteDeviceFile(u"\\Dst\\first.txt", "x"));  // \Dst is now known to be empty
  auto leaveEntryBehind = [&](const char* hostPath) {
    // Removed on the host, so the store is not told and keeps the entry.
    std::filesystem::remove(device.Host(hostPath));
  };
  auto expectFresh = [&](const std::u16string& path) {
    // A leftover read-only entry would fail both the attribute check and the delete. ASSERT_TRUE
    // leaves only the lambda here, so the test goes on to its next case.
    ASSERT_TRUE(WriteDeviceFile(path, "new"));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
  };

  // Marked here, in the folder known to be empty.
  ASSERT_TRUE(WriteDeviceFile(u"\\Dst\\marked.txt", "x", FILE_ATTRIBUTE_READONLY));
  leaveEntryBehind("Dst/marked.txt");
  expectFresh(u"\\Dst\\marked.txt");

  // Moved here with its mark.
  ASSERT_TRUE(WriteDeviceFile(u"\\Src\\moved.txt", "x", FILE_ATTRIBUTE_HIDDEN));
  // Marking the file in \Src wrote to the store, which ended what was known of \Dst. This unmarked
  // file has \Dst read again, so the move brings a mark into a folder known to be empty.
  ASSERT_TRUE(WriteDeviceFile(u"\\Dst\\again.txt", "x"));
  ASSERT_TRUE(MoveFileW(u"\\Src\\moved.txt", u"\\Dst\\moved.txt"));
  leaveEntryBehind("Dst/moved.txt");
  expectFresh(u"\\Dst\\moved.txt");

  // Marked by another environment on the device, as another process would, and seen at once.
  ASSERT_TRUE(WriteDeviceFile(u"\\Dst\\third.txt", "x"));
  {
    // The block ends before the check, so it is the first environment that must notice an entry
    // written by the other.
    ce::Env other(device.dir());
    ce::ScopedEnv scope(other);
    ASSERT_TRUE(WriteDeviceFile(u"\\Dst\\other.txt", "x", FILE_ATTRIBUTE_READONLY));
  }
  leaveEntryBehind("Dst/other.txt");
  expectFresh(u"\\Dst\\other.txt");
}

TEST(Attributes, ADamagedStoreRefusesChangesToFilesInsteadOfForgettingMarks) {
  TempDevice device;
  device.WriteHostFile("f.txt", "keep");
  {
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next call.
    std::ofstream(device.dir() / "fsattr.db") << "this is not a database, but long enough to be read as one";
  }
  // The file bears no mark, yet the delete is refused: with the store unreadable, a mark could not
  // be ruled out.
  EXPECT_FALSE(DeleteFileW(u"\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileW(u"\\f.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Reading still works, and shows that neither refused call touched the content.
  EXPECT_EQ(ReadDeviceFile(u"\\f.txt"), "keep");
}

}  // namespace
