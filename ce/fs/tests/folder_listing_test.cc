// Names looked up in another case are answered from a kept listing of each folder; these
// tests change folders through the handset's calls and behind its back, and check that the
// answers follow.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ce/clock.h"
#include "ce/env.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "device_changes.h"
#include "device_files.h"
#include "folder_index.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using fs_test::WriteDeviceFile;
using testing_support::TempDevice;

class FolderListing : public ::testing::Test {
 protected:
  std::set<std::string> HostNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(device_.Host(folder)))
      names.insert(entry.path().filename().string());
    return names;
  }

  bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  TempDevice device_;
};

TEST_F(FolderListing, ThisProcesssOwnChangesAreSeenAtOnce) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Cache", nullptr));
  ASSERT_TRUE(WriteDeviceFile(u"\\cache\\Data.bin", "1"));
  EXPECT_EQ(ReadDeviceFile(u"\\CACHE\\DATA.BIN"), "1");

  ASSERT_TRUE(DeleteFileW(u"\\Cache\\data.BIN"));
  EXPECT_FALSE(Exists(u"\\Cache\\Data.bin"));
  ASSERT_TRUE(WriteDeviceFile(u"\\Cache\\DATA.bin", "2"));
  EXPECT_EQ(HostNames("Cache"), std::set<std::string>{"DATA.bin"});

  ASSERT_TRUE(MoveFileW(u"\\cache\\data.bin", u"\\Cache\\data.Bin"));  // only the case
  EXPECT_EQ(HostNames("Cache"), std::set<std::string>{"data.Bin"});
  EXPECT_EQ(ReadDeviceFile(u"\\Cache\\DATA.BIN"), "2");

  ASSERT_TRUE(CreateDirectoryW(u"\\Other", nullptr));
  ASSERT_TRUE(MoveFileW(u"\\CACHE\\DATA.BIN", u"\\other\\Moved.bin"));
  EXPECT_FALSE(Exists(u"\\cache\\data.bin"));
  EXPECT_EQ(ReadDeviceFile(u"\\OTHER\\MOVED.BIN"), "2");

  // A folder removed and made again under another case holds nothing of the old one.
  ASSERT_TRUE(RemoveDirectoryW(u"\\cache"));
  ASSERT_TRUE(CreateDirectoryW(u"\\CACHE", nullptr));
  EXPECT_FALSE(Exists(u"\\Cache\\data.bin"));
  EXPECT_EQ(HostNames(""), (std::set<std::string>{"CACHE", "Other"}));

  // A folder moved away takes its names with it; one of the old name starts empty.
  ASSERT_TRUE(WriteDeviceFile(u"\\cache\\Kept.txt", "k"));
  ASSERT_TRUE(MoveFileW(u"\\cache", u"\\Archive"));
  ASSERT_TRUE(CreateDirectoryW(u"\\Cache", nullptr));
  EXPECT_FALSE(Exists(u"\\CACHE\\KEPT.TXT"));
  EXPECT_EQ(ReadDeviceFile(u"\\ARCHIVE\\kept.txt"), "k");

  // A folder moved to the place of one that was listed brings its own names.
  ASSERT_TRUE(MoveFileW(u"\\Cache", u"\\Gone"));
  ASSERT_TRUE(MoveFileW(u"\\archive", u"\\Cache"));
  EXPECT_EQ(ReadDeviceFile(u"\\CACHE\\KEPT.TXT"), "k");
  ASSERT_TRUE(CreateDirectoryW(u"\\Cache\\Sub", nullptr));
  EXPECT_FALSE(Exists(u"\\cache\\sub\\LOST.TXT"));
  ASSERT_TRUE(WriteDeviceFile(u"\\Gone\\lost.txt", "lost"));
  ASSERT_TRUE(RemoveDirectoryW(u"\\Cache\\Sub"));
  ASSERT_TRUE(MoveFileW(u"\\Gone", u"\\Cache\\Sub"));
  EXPECT_EQ(ReadDeviceFile(u"\\cache\\sub\\LOST.TXT"), "lost");
}

// Changes made on the host, outside the platform layer, are not counted on the device: they
// are seen once the listing is old, at once when a listed name is gone, and with the next
// change another process of the device makes.
TEST_F(FolderListing, ChangesMadeOnTheHostAreSeen) {
  const std::uint64_t kOld = ce::fs::FolderIndex::kHostChangesSeenWithinMs;
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  EXPECT_FALSE(Exists(u"\\TEMP\\NEW.TXT"));  // reads the folder's listing
  device_.WriteHostFile("Temp/new.Txt", "host");
  device_.clock().Advance(kOld);
  EXPECT_EQ(ReadDeviceFile(u"\\TEMP\\NEW.TXT"), "host");
  // A name made through the handset in the other case is that same file.
  ASSERT_TRUE(WriteDeviceFile(u"\\temp\\NEW.txt", "device"));
  EXPECT_EQ(HostNames("Temp"), std::set<std::string>{"new.Txt"});

  std::filesystem::remove(device_.Host("Temp/new.Txt"));
  EXPECT_FALSE(Exists(u"\\Temp\\NEW.TXT"));
  ASSERT_TRUE(WriteDeviceFile(u"\\temp\\New.TXT", "again"));
  EXPECT_EQ(HostNames("Temp"), std::set<std::string>{"New.TXT"});

  // A listed name gone from the host is looked for again, and another spelling is found.
  device_.WriteHostFile("Temp/NEW.txt", "second");
  std::filesystem::remove(device_.Host("Temp/New.TXT"));
  EXPECT_EQ(ReadDeviceFile(u"\\temp\\new.txt"), "second");

  // Another process's change brings the host's in with it.
  EXPECT_FALSE(Exists(u"\\TEMP\\LATE.TXT"));
  device_.WriteHostFile("Temp/Late.Txt", "late");
  {
    ce::Env other(device_.dir());
    ce::ScopedEnv scope(other);
    ASSERT_TRUE(CreateDirectoryW(u"\\Elsewhere", nullptr));
  }
  EXPECT_EQ(ReadDeviceFile(u"\\TEMP\\LATE.TXT"), "late");
}

// Looking for a name and then creating it: the creation sees what came between.
TEST_F(FolderListing, ACreationRightAfterAFailedLookSeesWhatCameBetween) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Dir", nullptr));
  auto look = [](const char16_t* path) {
    EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
  };
  auto create = [](const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "made", 4, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    return static_cast<DWORD>(ERROR_SUCCESS);
  };

  look(u"\\Dir\\a.txt");
  EXPECT_EQ(create(u"\\Dir\\b.txt"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(HostNames("Dir"), std::set<std::string>{"b.txt"});

  // A file of that very name made on the host in between is the one written.
  look(u"\\Dir\\host.txt");
  device_.WriteHostFile("Dir/host.txt", "host");
  EXPECT_EQ(create(u"\\Dir\\host.txt"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(HostNames("Dir"), (std::set<std::string>{"b.txt", "host.txt"}));
  EXPECT_EQ(device_.ReadHostFile("Dir/host.txt"), "made");

  // A folder of that name made in between in another case is found.
  look(u"\\Dir\\sub");
  ASSERT_TRUE(CreateDirectoryW(u"\\Dir\\SUB", nullptr));
  EXPECT_EQ(create(u"\\Dir\\sub"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HostNames("Dir"), (std::set<std::string>{"SUB", "b.txt", "host.txt"}));

  // A name made on the host in another case is found once the listing is old.
  look(u"\\Dir\\late.txt");
  device_.WriteHostFile("Dir/LATE.TXT", "host");
  device_.clock().Advance(ce::fs::FolderIndex::kHostChangesSeenWithinMs);
  EXPECT_EQ(create(u"\\Dir\\late.txt"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(HostNames("Dir"), (std::set<std::string>{"LATE.TXT", "SUB", "b.txt", "host.txt"}));
  EXPECT_EQ(device_.ReadHostFile("Dir/LATE.TXT"), "made");
}

// A look that does not hold the device's lock opens a folder and reads its listing later. A
// folder moved away in between, with another made in its place, answers that look, but its
// names are not kept for the next look at the place.
TEST_F(FolderListing, AFolderMovedAwayDuringALookLeavesNoListingAtItsPlace) {
  ce::fs::DeviceChanges changes(device_.dir() / "index_test.shm");
  ce::FakeClock clock;
  ce::fs::FolderIndex index(changes, clock);
  auto openFolder = [&](const std::string& folder) {
    return ::open(device_.Host(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  };
  std::filesystem::create_directory(device_.Host("d"));
  const std::uint64_t before = index.NamesCount();
  const int old = openFolder("d");
  ASSERT_GE(old, 0);
  // Another thread or process moves the folder, makes one in its place and a file in it.
  std::filesystem::rename(device_.Host("d"), device_.Host("e"));
  std::filesystem::create_directory(device_.Host("d"));
  device_.WriteHostFile("d/Foo", "");
  for (int i = 0; i < 3; ++i) changes.CountNameChange();

  EXPECT_EQ(index.Find(old, "d", u"foo", false, before), std::nullopt);
  close(old);
  const std::uint64_t now = index.NamesCount();
  const int current = openFolder("d");
  ASSERT_GE(current, 0);
  EXPECT_EQ(index.Find(current, "d", u"foo", false, now), std::optional<std::string>("Foo"));
  close(current);
}

TEST_F(FolderListing, AFolderOfManyNewFilesKeepsEveryName) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Pkg", nullptr));
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    const std::u16string name = ce::Utf8ToUtf16("\\Pkg\\File" + std::to_string(i) + ".Dat");
    ASSERT_FALSE(Exists(name));
    ASSERT_TRUE(WriteDeviceFile(name, std::to_string(i)));
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::u16string other = ce::Utf8ToUtf16("\\PKG\\file" + std::to_string(i) + ".DAT");
    ASSERT_EQ(ReadDeviceFile(other), std::to_string(i)) << i;
  }
  EXPECT_FALSE(Exists(u"\\pkg\\file400.dat"));
  EXPECT_EQ(HostNames("Pkg").size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
