/*
 * Exercises moving, copying, deleting and making or removing folders through the device's file
 * calls, then checks the outcome on the host. Each test gets a fresh TempDevice with one file in
 * Temp and one in Windows, written straight to the host, and names them by device paths in varying
 * case. Refusals are checked by the last-error code and, where data could be lost, by the host
 * files staying as they were. GetLastError is read straight after the refused call, since a later
 * call may set the code again.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ce/files.h"
#include "ce/last_error.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using fs_test::WriteDeviceFile;
using testing_support::TempDevice;

class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.WriteHostFile("Temp/update.ini", "new");
    device_.WriteHostFile("Windows/Airvex.dll", "old dll");
  }
  TempDevice device_;
};

TEST_F(FileOperations, MoveNeverReplacesAnExistingFile) {
  // The target is spelt in another case than the host file, so the check for an existing target
  // must fold case. An exact comparison would find no airvex.dll and leave two files that differ
  // only in case.
  EXPECT_FALSE(MoveFileW(u"\\Temp\\update.ini", u"\\WINDOWS\\airvex.dll"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(device_.ReadHostFile("Temp/update.ini"), "new");
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "old dll");
}

TEST_F(FileOperations, MoveAcrossFoldersAndRenameCase) {
  // The folder \windows resolves to the host's Windows, while the new last name keeps the case
  // given here.
  ASSERT_TRUE(MoveFileW(u"\\temp\\UPDATE.INI", u"\\windows\\Update.ini"));
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/update.ini")));
  EXPECT_EQ(device_.ReadHostFile("Windows/Update.ini"), "new");
  // A rename that changes only the case is allowed, although the name "exists".
  ASSERT_TRUE(MoveFileW(u"\\Windows\\Airvex.dll", u"\\Windows\\AIRVEX.DLL"));
  EXPECT_EQ(device_.ReadHostFile("Windows/AIRVEX.DLL"), "old dll");
  // The old spelling must be gone, which shows that the host file was really renamed. This needs a
  // host file system that tells case apart.
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Windows/Airvex.dll")));
  // Whole folders move with their content.
  ASSERT_TRUE(MoveFileW(u"\\Windows", u"\\Temp\\Win"));
  EXPECT_EQ(device_.ReadHostFile("Temp/Win/AIRVEX.DLL"), "old dll");
  // Windows now lies in Temp as Win, so this would move Temp into its own subtree.
  EXPECT_FALSE(MoveFileW(u"\\Temp", u"\\Temp\\Win\\Inside"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperations, MoveAndCopyErrors) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    // A row has two codes because the calls differ when the target is an existing folder: the move
    // reports ERROR_ALREADY_EXISTS, the copy ERROR_ACCESS_DENIED.
    DWORD moveError, copyError;
  } cases[] = {
      {u"\\Temp\\missing.ini", u"\\Temp\\x.ini", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {u"\\Nowhere\\a.ini", u"\\Temp\\x.ini", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {u"\\Temp\\update.ini", u"\\Nowhere\\x.ini", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {u"\\Temp\\update.ini", u"\\Temp", ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MoveFileW(c.from, c.to));
    EXPECT_EQ(GetLastError(), c.moveError);
    // FALSE allows replacing, so an existing target alone is no ground for this refusal. The
    // refused move has left the source in place for the copy and for the next row.
    EXPECT_FALSE(CopyFileW(c.from, c.to, FALSE));
    EXPECT_EQ(GetLastError(), c.copyError);
  }
  EXPECT_EQ(device_.ReadHostFile("Temp/update.ini"), "new");
}

TEST_F(FileOperations, CopyReplacesOnlyWhenAsked) {
  // TRUE means fail if the target exists. The code is ERROR_FILE_EXISTS here, where a move onto an
  // existing file gives ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\update.ini", u"\\Windows\\Airvex.dll", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "old dll");
  // Replacing under another case writes into the existing Airvex.dll and keeps its host spelling.
  ASSERT_TRUE(CopyFileW(u"\\Temp\\update.ini", u"\\windows\\AIRVEX.DLL", FALSE));
  EXPECT_EQ(device_.ReadHostFile("Windows/Airvex.dll"), "new");
  EXPECT_EQ(device_.ReadHostFile("Temp/update.ini"), "new");
  ASSERT_TRUE(CopyFileW(u"\\Temp\\update.ini", u"\\Windows\\Fresh.ini", TRUE));
  EXPECT_EQ(device_.ReadHostFile("Windows/Fresh.ini"), "new");
  // Both paths fold to one file. Emptying the target before reading would destroy the source, so
  // the content is checked again below.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\update.ini", u"\\TEMP\\Update.ini", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);  // onto itself
  EXPECT_EQ(device_.ReadHostFile("Temp/update.ini"), "new");
}

TEST_F(FileOperations, ReadersSeeBytesAWriterStillBuffers) {
  HANDLE h = CreateFileW(u"\\Temp\\log.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "pending", 7, &n, nullptr));
  // The copy opens its source sharing reading only, which the writer does not allow.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\log.txt", u"\\Temp\\log2.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The reader has to share writing because the writer's handle is still open; sharing only
  // reading would be refused as the copy was.
  HANDLE reader = CreateFileW(u"\\Temp\\log.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  // Asks for 8 bytes where 7 were written: the short read succeeds and n becomes 7, which bounds
  // the string below.
  ASSERT_TRUE(ReadFile(reader, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "pending");
  CloseHandle(reader);
  CloseHandle(h);
}

TEST_F(FileOperations, DeleteFiles) {
  EXPECT_TRUE(DeleteFileW(u"\\TEMP\\Update.INI"));
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/update.ini")));
  // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND; a missing folder on the way,
  // as in \Nowhere, gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\update.ini"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(u"\\Nowhere\\update.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(u"\\Windows"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::exists(device_.Host("Windows/Airvex.dll")));
}

TEST_F(FileOperations, Folders) {
  EXPECT_TRUE(CreateDirectoryW(u"\\Temp\\Pkg", nullptr));
  EXPECT_EQ(GetFileAttributesW(u"\\temp\\pkg"), FILE_ATTRIBUTE_DIRECTORY);
  struct Case {
    // Lambdas without captures convert to this pointer type, so CreateDirectoryW with its second
    // argument fits the same table as RemoveDirectoryW.
    BOOL (*call)(LPCWSTR);
    const char16_t* path;
    DWORD error;
  } refused[] = {
      {[](LPCWSTR p) { return CreateDirectoryW(p, nullptr); }, u"\\temp\\PKG", ERROR_ALREADY_EXISTS},
      {[](LPCWSTR p) { return CreateDirectoryW(p, nullptr); }, u"\\Temp\\update.ini",
       ERROR_ALREADY_EXISTS},
      {[](LPCWSTR p) { return CreateDirectoryW(p, nullptr); }, u"\\", ERROR_ALREADY_EXISTS},
      {[](LPCWSTR p) { return CreateDirectoryW(p, nullptr); }, u"\\Nowhere\\Pkg",
       ERROR_PATH_NOT_FOUND},
      {RemoveDirectoryW, u"\\Windows", ERROR_DIR_NOT_EMPTY},
      {RemoveDirectoryW, u"\\Temp\\update.ini", ERROR_DIRECTORY},
      {RemoveDirectoryW, u"\\Temp\\None", ERROR_FILE_NOT_FOUND},
      {RemoveDirectoryW, u"\\", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : refused) {
    // Neighbouring rows expect the same code, so one left over from the row before could pass for
    // this one's.
    SetLastError(0);
    EXPECT_FALSE(c.call(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(std::filesystem::exists(device_.Host("Windows/Airvex.dll")));
  // A trailing backslash and another case still name the folder, which is empty and so may be
  // removed.
  EXPECT_TRUE(RemoveDirectoryW(u"\\TEMP\\pkg\\"));
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/Pkg")));
}

}  // namespace
