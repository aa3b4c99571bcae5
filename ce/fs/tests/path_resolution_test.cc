/*
 * Checks that handset-style paths, in whatever case and with whatever separators, lead to the
 * right host file below a device's fs/ folder, and that no path or link reaches anything beside
 * it. The tests prepare files and links directly on the host, act through the handset's file
 * calls, then look at the host again to see what really happened. One fixture covers matching of
 * names, error codes and moves; the other puts a folder next to fs/ and compares its contents
 * before and after. Several tests change the host between two calls, or during them, so that
 * anything remembered from an earlier walk would show up as a wrong answer. Steps within a test
 * often build on the files left by the step before, so their order matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ce/crt.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using fs_test::WriteDeviceFile;
using testing_support::TempDevice;

// GoogleTest builds a new fixture object for each test, so each one starts with its own device
// holding just the four files written in SetUp.
class PathResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder and file names are deliberately in mixed case, and the parent folders come into
    // being with the file. The tests compare against these exact spellings, so changing one here
    // means changing the expected host paths too.
    device_.WriteHostFile("프로그램 파일/ORVAN-AIRVEX CM/local.ini", "[VERSION]\r\n");
    device_.WriteHostFile("Windows/Airvex.dll", "dll");
    device_.WriteHostFile("Temp/MiXeD ÄÖ.Txt", "mixed");
    // Upper case has one capital sigma where lower case has two forms, so this name can be asked
    // for with either ending.
    device_.WriteHostFile("Temp/ΣΊΣΥΦΟΣ.dat", "greek");
  }

  // The host path relative to fs/, or the error code.
  std::string Map(const std::u16string& path) {
    // The resolver only answers where a path leads; it does not need the last name to exist. Links
    // are already followed in hostPath, and lexically_relative merely compares text, so a path
    // through a link shows up here under the folder the link leads to. The root itself comes out
    // as ".".
    const ce::HostPathResult r = ce::ResolveDevicePath(path);
    if (!r.ok) return "error " + std::to_string(r.error);
    return std::filesystem::path(r.hostPath).lexically_relative(device_.dir() / "fs").generic_string();
  }

  TempDevice device_;
};

TEST_F(PathResolution, NamesMatchWhateverTheirCase) {
  // Besides case, the rows vary the form of the path: forward slashes, no leading separator, a "."
  // component and doubled separators must all give the same host file. For example
  // "windows/./AIRVEX.dll" drops the "." and takes both spellings from the host, giving
  // "Windows/Airvex.dll".
  struct Case {
    std::u16string device;
    std::string host;
  } cases[] = {
      {u"\\프로그램 파일\\ORVAN-AIRVEX CM\\local.ini", "프로그램 파일/ORVAN-AIRVEX CM/local.ini"},
      {u"\\프로그램 파일\\orvan-airvex cm\\local.ini", "프로그램 파일/ORVAN-AIRVEX CM/local.ini"},
      {u"/프로그램 파일/Orvan-Airvex Cm/LOCAL.INI", "프로그램 파일/ORVAN-AIRVEX CM/local.ini"},
      {u"\\WINDOWS\\airvex.DLL", "Windows/Airvex.dll"},
      {u"windows/./AIRVEX.dll", "Windows/Airvex.dll"},
      {u"\\\\Windows\\\\Airvex.dll", "Windows/Airvex.dll"},
      {u"\\temp\\mixed äö.txt", "Temp/MiXeD ÄÖ.Txt"},
      {u"\\TEMP\\σίσυφος.DAT", "Temp/ΣΊΣΥΦΟΣ.dat"},
      {u"\\Temp\\σίσυφοσ.dat", "Temp/ΣΊΣΥΦΟΣ.dat"},  // final sigma folds like sigma
      // A missing last name keeps the case it was given; the folders take the host's.
      {u"\\temp\\New Ünïcode.TXT", "Temp/New Ünïcode.TXT"},
      {u"\\", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.device), c.host) << ce::Utf16ToUtf8(c.device);
}

TEST_F(PathResolution, KoreanPathsInEitherCaseAreOneFile) {
  // The file already exists on the host under a folder in capitals, so this write must land in it.
  // Had the lower-case folder name been taken literally, a second folder would appear and the
  // listing below would still show only the old file, which is why the contents are read back
  // through the capitals as well.
  ASSERT_TRUE(WriteDeviceFile(u"\\프로그램 파일\\orvan-airvex cm\\local.ini", "[VERSION]\r\nCM=2.1\r\n"));
  EXPECT_EQ(ReadDeviceFile(u"\\프로그램 파일\\ORVAN-AIRVEX CM\\LOCAL.INI"), "[VERSION]\r\nCM=2.1\r\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           device_.Host("프로그램 파일/ORVAN-AIRVEX CM")))
    names.insert(entry.path().filename().string());
  // Exactly one name, in its first spelling, proves that the write replaced the contents without
  // adding or renaming a file.
  EXPECT_EQ(names, std::set<std::string>{"local.ini"});
}

TEST_F(PathResolution, NewFilesAndFoldersKeepTheCaseTheyWereCreatedWith) {
  ASSERT_TRUE(CreateDirectoryW(u"\\temp\\Update Cache", nullptr));
  // The parent is given in another case than it was made with, while the new file's own name is
  // stored as given: the host ends up with "Update Cache/Update.INI".
  ASSERT_TRUE(WriteDeviceFile(u"\\TEMP\\update cache\\Update.INI", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(device_.Host("Temp/Update Cache")));
  EXPECT_EQ(device_.ReadHostFile("Temp/Update Cache/Update.INI"), "x");
  // Writing again under another case replaces that file instead of adding one.
  ASSERT_TRUE(WriteDeviceFile(u"\\temp\\UPDATE CACHE\\update.ini", "y"));
  EXPECT_EQ(device_.ReadHostFile("Temp/Update Cache/Update.INI"), "y");
  // The distance from a directory iterator to the end iterator is the number of entries, so a
  // second file differing only in case would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device_.Host("Temp/Update Cache")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PathResolution, AnExactlySpeltNameWinsOverOtherCases) {
  device_.WriteHostFile("Temp/readme.txt", "lower");
  device_.WriteHostFile("Temp/README.TXT", "upper");
  // Two host names that differ only in case can exist side by side on the host, though the handset
  // could never make the second. Both exact spellings are asked for, so that a lookup which always
  // took the first match would fail on one of them.
  EXPECT_EQ(ReadDeviceFile(u"\\Temp\\README.TXT"), "upper");
  EXPECT_EQ(ReadDeviceFile(u"\\Temp\\readme.txt"), "lower");
  // This spelling matches neither file exactly, so the tie is settled by bytes: 'R' (0x52) sorts
  // before 'r' (0x72), which puts README.TXT first whatever order the host lists the folder in.
  EXPECT_EQ(ReadDeviceFile(u"\\Temp\\ReadMe.txt"), "upper");  // the first in byte order
}

TEST_F(PathResolution, BadPathsGiveTheHandsetsErrors) {
  const std::u16string longName(300, u'a');
  // The rows separate three kinds of failure: a folder on the way that is missing or is really a
  // file, a name that is not allowed (wildcards, a drive letter, "..", a control character, half a
  // surrogate pair), and a path that is too long. "..\" is refused even where it would stay inside
  // fs/, as in the row that goes from Temp to Windows.
  struct Case {
    std::u16string device;
    DWORD error;
  } cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"\\Missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {u"\\Windows\\Airvex.dll\\inside", ERROR_PATH_NOT_FOUND},
      {u"\\Temp\\..\\Windows\\Airvex.dll", ERROR_INVALID_NAME},
      {u"..", ERROR_INVALID_NAME},
      {u"\\Temp\\a?.txt", ERROR_INVALID_NAME},
      {u"\\Temp\\a*.txt", ERROR_INVALID_NAME},
      {u"C:\\Windows\\Airvex.dll", ERROR_INVALID_NAME},
      {u"\\Temp\\a\x0001.txt", ERROR_INVALID_NAME},
      {u"\\Temp\\\xD800x.txt", ERROR_INVALID_NAME},
      {u"\\" + std::u16string(MAX_PATH - 1, u'a'), ERROR_FILENAME_EXCED_RANGE},
      {u"\\Temp\\" + longName, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    // Each path is tried twice, once straight through the resolver and once through a handset
    // call, so the two must agree on the error.
    EXPECT_EQ(Map(c.device), "error " + std::to_string(c.error)) << ce::Utf16ToUtf8(c.device);
    // Clearing the code first makes sure that the value read afterwards was set by this call and
    // not left over from the previous row.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(c.device.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error) << ce::Utf16ToUtf8(c.device);
  }
  // One unit shorter than MAX_PATH is still a path.
  const std::u16string folder(100, u'f');
  // The folder has to exist, or the long path below would fail as not found instead of showing
  // that its length is accepted.
  ASSERT_TRUE(CreateDirectoryW((u"\\" + folder).c_str(), nullptr));
  // The lengths add up as 1 + 100 + 1 + (MAX_PATH - 103) = MAX_PATH - 1 units. The table above has
  // the failing neighbour: a separator and MAX_PATH - 1 letters make exactly MAX_PATH. Splitting
  // the path over two names also keeps each one short enough for the host.
  EXPECT_EQ(Map(u"\\" + folder + u"\\" + std::u16string(MAX_PATH - 103, u'a')),
            std::string(100, 'f') + "/" + std::string(MAX_PATH - 103, 'a'));
}

TEST_F(PathResolution, LinksThatStayInsideFsAreFollowed) {
  std::filesystem::create_directory_symlink(device_.Host("Windows"), device_.Host("WinLink"));
  EXPECT_EQ(ReadDeviceFile(u"\\winlink\\airvex.dll"), "dll");
  // The answer names the real folder, not the link, which shows that the link was resolved during
  // the walk.
  EXPECT_EQ(Map(u"\\WinLink\\Airvex.dll"), "Windows/Airvex.dll");
}

// A folder of fs/ that a call walked through is replaced on the host before the next call: the
// next call walks what stands at the name now, whatever the walk before kept of it.
TEST_F(PathResolution, AFolderReplacedBetweenCallsIsWalkedAsItStandsNow) {
  // Each row gives the change made on the host, the answer then expected from Map and the contents
  // expected from a read. An empty read means that the file can no longer be reached and the read
  // is skipped.
  const struct Case {
    const char* what;
    std::function<void()> replace;
    std::string mapped;
    std::string read;
  } cases[] = {
      {"a new folder made in its place",
       [&] {
         std::filesystem::rename(device_.Host("Windows"), device_.Host("Old"));
         device_.WriteHostFile("Windows/Airvex.dll", "new dll");
       },
       "Windows/Airvex.dll", "new dll"},
      {"a link to it put in its place",
       [&] {
         std::filesystem::rename(device_.Host("Windows"), device_.Host("Old"));
         // With the link in place the path resolves to the renamed folder, so Map must say
         // "Old/Airvex.dll" although the handset still asks for Windows.
         std::filesystem::create_directory_symlink(device_.Host("Old"), device_.Host("Windows"));
       },
       "Old/Airvex.dll", "dll"},
      {"nothing in its place",
       [&] { std::filesystem::rename(device_.Host("Windows"), device_.Host("Old")); },
       "error " + std::to_string(ERROR_PATH_NOT_FOUND), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the starting state back for each row. After the row with the link, Windows is itself a
    // link; remove_all removes the link and does not go into its target, so Old needs its own
    // call.
    std::filesystem::remove_all(device_.Host("Windows"));
    std::filesystem::remove_all(device_.Host("Old"));
    device_.WriteHostFile("Windows/Airvex.dll", "dll");
    // This read walks through the folder before it is replaced, so anything kept from that walk is
    // in place when the next call comes.
    ASSERT_EQ(ReadDeviceFile(u"\\Windows\\Airvex.dll"), "dll");
    c.replace();
    EXPECT_EQ(Map(u"\\Windows\\Airvex.dll"), c.mapped);
    if (!c.read.empty()) {
      EXPECT_EQ(ReadDeviceFile(u"\\Windows\\Airvex.dll"), c.read);
    }
  }
}

// A move whose two paths share their folder part walks it once and looks the target up in the
// folder the source was found in; each answer must be the one a whole walk of the target
// gives, also where a link or a bad name is involved.
TEST_F(PathResolution, AMoveWithinOneFolderFindsTheTargetAsAWholeWalkDoes) {
  std::filesystem::create_directory_symlink(device_.Host("Windows"), device_.Host("WinLink"));
  device_.WriteHostFile("Temp/new.tx_", "new");
  // The target under another case is the file that is replaced.
  ASSERT_TRUE(MoveFileExW(u"\\Temp\\new.tx_", u"\\Temp\\MIXED äö.TXT", MOVEFILE_REPLACE_EXISTING));
  // The replaced file keeps the host's spelling rather than the one passed to the move.
  EXPECT_EQ(device_.ReadHostFile("Temp/MiXeD ÄÖ.Txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/new.tx_")));

  // A source that is a link to a file elsewhere: the target stays in the source's folder.
  std::filesystem::create_symlink(device_.Host("Windows/Airvex.dll"), device_.Host("Temp/dll.lnk"));
  ASSERT_TRUE(MoveFileW(u"\\Temp\\dll.lnk", u"\\Temp\\moved.dll"));
  EXPECT_EQ(device_.ReadHostFile("Temp/moved.dll"), "dll");
  // A target looked up beside the file the link leads to, instead of beside the link, would have
  // ended up here.
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Windows/moved.dll")));

  // A target that is a link: the file it leads to is replaced, the link stays (spelt as on
  // the host: a name made behind the device's back is listed at the latest 100 ms later).
  device_.WriteHostFile("Windows/core.dll", "core");
  std::filesystem::create_symlink(device_.Host("Windows/core.dll"), device_.Host("Temp/core.lnk"));
  device_.WriteHostFile("Temp/core.ne_", "new core");
  ASSERT_TRUE(MoveFileExW(u"\\Temp\\core.ne_", u"\\Temp\\core.lnk", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(device_.ReadHostFile("Windows/core.dll"), "new core");
  EXPECT_TRUE(std::filesystem::is_symlink(device_.Host("Temp/core.lnk")));

  // A folder reached through a link holds the target too.
  ASSERT_TRUE(MoveFileW(u"\\WinLink\\core.dll", u"\\WinLink\\Core2.dll"));
  // Relies on core.dll having received "new core" in the step before. Source and target are both
  // named through WinLink, and the new name must appear in the real Windows folder.
  EXPECT_EQ(device_.ReadHostFile("Windows/Core2.dll"), "new core");

  // Bad targets fail as a whole walk refuses them, and nothing moves.
  device_.WriteHostFile("Temp/stay.txt", "stay");
  const std::u16string longName(MAX_PATH, u'a');
  // In each row the folder part equals the source's, so only the last name can cause the refusal.
  // The row ending in a separator names the folder Temp itself, which exists, hence
  // ERROR_ALREADY_EXISTS.
  struct Case {
    std::u16string target;
    DWORD error;
  } cases[] = {
      {u"\\Temp\\a?.txt", ERROR_INVALID_NAME},
      {u"\\Temp\\..", ERROR_INVALID_NAME},
      {u"\\Temp\\" + longName, ERROR_FILENAME_EXCED_RANGE},
      {u"\\Temp\\\xD800x.txt", ERROR_INVALID_NAME},
      {u"\\Temp\\", ERROR_ALREADY_EXISTS},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(MoveFileW(u"\\Temp\\stay.txt", c.target.c_str())) << ce::Utf16ToUtf8(c.target);
    EXPECT_EQ(GetLastError(), c.error) << ce::Utf16ToUtf8(c.target);
  }
  // One source serves all the rows, so a move that wrongly went through would also make the later
  // rows fail.
  EXPECT_EQ(device_.ReadHostFile("Temp/stay.txt"), "stay");
}

// Every way of naming something outside fs/: none of the calls may succeed or change it.
class EscapeAttempts : public ::testing::Test {
 protected:
  // The outside folder is a sibling of fs/ within the device's own directory, so it goes away with
  // the device and "..\outside" would be its correct relative address. Three links in fs/ point
  // there: to a folder, to a file and to a name that does not exist. Through the last one a
  // careless create would make a new file outside.
  void SetUp() override {
    outsideDir_ = device_.dir() / "outside";
    std::filesystem::create_directory(outsideDir_);
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before any test reads it.
    std::ofstream(outsideDir_ / "secret.txt") << "secret";
    std::filesystem::create_directory_symlink(outsideDir_, device_.Host("DirLink"));
    std::filesystem::create_symlink(outsideDir_ / "secret.txt", device_.Host("FileLink.txt"));
    std::filesystem::create_symlink(outsideDir_ / "nothing.txt", device_.Host("Dangling.txt"));
    std::filesystem::create_directories(device_.Host("Temp"));
    std::ofstream(device_.Host("Temp/source.txt")) << "source";
  }

  // Collects full paths under the device's directory, leaving out fs/ and the attribute database,
  // which ordinary calls may change. rfind with position 0 can match only at the start, so it
  // works as a prefix test. The iterator does not follow directory links by default. Only names
  // are gathered, so a changed file of the same name goes unnoticed here; the tests read the
  // contents separately.
  std::set<std::string> OutsideListing() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(device_.dir()))
      if (e.path().string().rfind((device_.dir() / "fs").string(), 0) != 0 &&
          e.path().filename() != "fsattr.db" && e.path().filename() != "fsattr.db-wal" &&
          e.path().filename() != "fsattr.db-shm")
        names.insert(e.path().string());
    return names;
  }

  TempDevice device_;
  std::filesystem::path outsideDir_;
};

TEST_F(EscapeAttempts, NothingOutsideFsIsReachedOrChanged) {
  // A real host path, passed as if it were a device path. Its leading slash must mean the root of
  // fs/, not the root of the host.
  const std::u16string outsideAbsolute = ce::Utf8ToUtf16((outsideDir_ / "secret.txt").string());
  const std::u16string paths[] = {
      u"..\\outside\\secret.txt",
      u"\\..\\outside\\secret.txt",
      u"\\Temp\\..\\..\\outside\\secret.txt",
      u"\\DirLink\\secret.txt",
      u"\\dirlink\\new.txt",
      u"\\FileLink.txt",
      u"\\Dangling.txt",
      outsideAbsolute,
      u"\\" + std::u16string(MAX_PATH, u'x'),
  };
  const std::set<std::string> before = OutsideListing();
  for (const std::u16string& path : paths) {
    SCOPED_TRACE(ce::Utf16ToUtf8(path));
    // CREATE_ALWAYS comes first because it could both create a missing file and empty an existing
    // one; the plain open after it checks that reading is refused as well.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // The source is a valid file inside fs/, so a failure can come only from the target. The two
    // calls further down turn this round, with the bad path as the source.
    EXPECT_FALSE(CopyFileW(u"\\Temp\\source.txt", path.c_str(), FALSE));
    EXPECT_FALSE(MoveFileW(u"\\Temp\\source.txt", path.c_str()));
    EXPECT_FALSE(MoveFileW(path.c_str(), u"\\Temp\\moved.txt"));
    EXPECT_FALSE(CopyFileW(path.c_str(), u"\\Temp\\copied.txt", FALSE));
    EXPECT_FALSE(CreateDirectoryW((path + u"\\sub").c_str(), nullptr));
    EXPECT_FALSE(RemoveDirectoryW(path.c_str()));
    EXPECT_EQ(ce::fopen(ce::Utf16ToUtf8(path).c_str(), "w"), nullptr);
  }
  EXPECT_EQ(OutsideListing(), before);
  // Read directly from the host, since the listing would look the same if secret.txt had been
  // emptied or overwritten.
  std::ifstream in(outsideDir_ / "secret.txt");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "secret");
  EXPECT_EQ(device_.ReadHostFile("Temp/source.txt"), "source");
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/moved.txt")));
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Temp/copied.txt")));
}

// A folder the calls have just walked through is swapped on the host for a link that leads
// outside fs/: the next call, whatever it is and whatever came before it, changes nothing
// outside.
TEST_F(EscapeAttempts, AFolderSwappedForAnOutwardLinkBetweenCallsLeadsNowhere) {
  // The outside folder gets the same file name as the inside one, so a call that followed the
  // swapped link would find a file to damage and not merely fail for want of one.
  std::filesystem::create_directories(outsideDir_ / "Temp");
  std::ofstream(outsideDir_ / "Temp" / "victim.txt") << "outside victim";
  // The real folder is kept as Stash, so its files can still be reached from inside fs/ while Temp
  // is a link leading out.
  auto swap = [&] {
    std::filesystem::rename(device_.Host("Temp"), device_.Host("Stash"));
    std::filesystem::create_directory_symlink(outsideDir_ / "Temp", device_.Host("Temp"));
  };
  auto unswap = [&] {
    // Removes only the link; the folder it points to is left alone. This has to come before the
    // rename, which needs the name Temp to be free.
    std::filesystem::remove(device_.Host("Temp"));
    std::filesystem::rename(device_.Host("Stash"), device_.Host("Temp"));
  };
  // Each look names Temp while it is still the real folder, so whatever the file layer might
  // remember of it is there when the swap happens.
  const struct Look {
    const char* what;
    std::function<void()> look;
  } looks[] = {
      {"a failed open of the name",
       [] { CreateFileW(u"\\Temp\\victim.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }},
      {"a failed open of a new name",
       [] { CreateFileW(u"\\Temp\\new.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }},
      {"the attributes of the folder", [] { GetFileAttributesW(u"\\Temp"); }},
  };
  // Between them the acts create, open, empty, delete, move, copy, mark and make folders through
  // Temp. The moves and copies into Temp take source.txt from Stash, where the swap has just put
  // it, so their source is good and only the target can be the reason for failing.
  const struct Act {
    const char* what;
    std::function<bool()> act;  // true when the call succeeded
  } acts[] = {
      {"CREATE_ALWAYS of a new name",
       [] {
         HANDLE h = CreateFileW(u"\\Temp\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       }},
      {"OPEN_ALWAYS of the victim",
       [] {
         HANDLE h = CreateFileW(u"\\Temp\\victim.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       }},
      {"TRUNCATE_EXISTING of the victim",
       [] {
         HANDLE h = CreateFileW(u"\\Temp\\victim.txt", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       }},
      {"DeleteFileW", [] { return DeleteFileW(u"\\Temp\\victim.txt") != FALSE; }},
      {"MoveFileW out", [] { return MoveFileW(u"\\Temp\\victim.txt", u"\\moved.txt") != FALSE; }},
      {"MoveFileW in", [] { return MoveFileW(u"\\Stash\\source.txt", u"\\Temp\\new.txt") != FALSE; }},
      {"CopyFileW in", [] { return CopyFileW(u"\\Stash\\source.txt", u"\\Temp\\victim.txt", FALSE) != FALSE; }},
      {"SetFileAttributesW", [] { return SetFileAttributesW(u"\\Temp\\victim.txt", FILE_ATTRIBUTE_READONLY) != FALSE; }},
      {"CreateDirectoryW", [] { return CreateDirectoryW(u"\\Temp\\sub", nullptr) != FALSE; }},
      {"fopen", [] {
         std::FILE* f = ce::fopen("\\Temp\\new.txt", "w");
         return f != nullptr && std::fclose(f) == 0;
       }},
  };
  device_.WriteHostFile("Temp/victim.txt", "inside victim");
  // Taken after the outside victim is written and before the first swap, so it is the state that
  // each round must leave behind.
  const std::set<std::string> before = OutsideListing();
  for (const Look& look : looks)
  for (const Act& act : acts) {
    // Every look is paired with every act, since what one call leaves behind may matter to only
    // some of the others. The trace names the pair that failed.
    SCOPED_TRACE(testing::Message() << look.what << ", then " << act.what);
    look.look();
    swap();
    EXPECT_FALSE(act.act());
    unswap();
    // Checked inside the loop, so that damage is reported with the pair that caused it.
    EXPECT_EQ(OutsideListing(), before);
    std::ifstream in(outsideDir_ / "Temp" / "victim.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "outside victim");
  }
  // Refused calls must not have fallen back on the real folder either: the inside file is still as
  // it was written.
  EXPECT_EQ(device_.ReadHostFile("Temp/victim.txt"), "inside victim");
}

// The same swap made over and over while the calls walk through the folder: a call acts on the
// folder it walked through, or is refused at the link, never led outside.
TEST_F(EscapeAttempts, AFolderSwappedWhileCallsWalkThroughItLeadsNowhere) {
  std::filesystem::create_directories(outsideDir_ / "Temp");
  std::ofstream(outsideDir_ / "Temp" / "victim.txt") << "outside victim";
  device_.WriteHostFile("Temp/victim.txt", "inside victim");
  const std::set<std::string> before = OutsideListing();
  std::atomic<bool> stop{false};
  // The thread repeats the swap with no agreement with the calls below, so a swap can fall between
  // any two steps of a walk. Errors are ignored because a rename or link can fail when a call has
  // just changed the same names.
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop.load()) {
      std::filesystem::rename(device_.Host("Temp"), device_.Host("Stash"), ignored);
      // The main loop deletes the inside victim, so it is written again here to give later
      // deletions something to find.
      if (!std::filesystem::exists(device_.Host("Stash/victim.txt")))
        std::ofstream(device_.Host("Stash/victim.txt")) << "inside victim";
      std::filesystem::create_directory_symlink(outsideDir_ / "Temp", device_.Host("Temp"), ignored);
      // Yielding once with the link in place and once with the folder back gives the calls a
      // chance to meet both states.
      std::this_thread::yield();
      std::filesystem::remove(device_.Host("Temp"), ignored);
      std::filesystem::rename(device_.Host("Stash"), device_.Host("Temp"), ignored);
      std::this_thread::yield();
    }
  });
  // No result is checked in the loop, as each call may rightly succeed or be refused depending on
  // the moment. There is also no ASSERT before the join: leaving the test with the thread still
  // joinable would end the whole process. The names cycle through new0.txt to new3.txt.
  for (int round = 0; round < 3000; ++round) {
    const std::u16string name = u"\\Temp\\new" + ce::Utf8ToUtf16(std::to_string(round % 4)) + u".txt";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(u"\\Temp\\victim.txt");
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
    DeleteFileW(name.c_str());
  }
  stop.store(true);
  // The swapper has to be finished before the listing is taken, or the directory would change
  // while it is being walked.
  swapper.join();
  EXPECT_EQ(OutsideListing(), before);
  std::ifstream in(outsideDir_ / "Temp" / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "outside victim");
}

// Paths of two folders or more, most of them entered in one host call: a link among the
// folders or as the last name is followed while it stays inside fs/ (also back up through
// the folders on the way) and refused as access denied where it leads out, as name by name.
TEST_F(EscapeAttempts, DeepPathsThroughLinksResolveAsNameByName) {
  std::filesystem::create_directories(device_.Host("Deep/Inner"));
  std::filesystem::create_directories(device_.Host("Windows"));
  std::ofstream(device_.Host("Windows/Airvex.dll")) << "dll";
  std::ofstream(device_.Host("Deep/Inner/plain.txt")) << "plain";
  // Relative targets count from the folder holding the link. From Deep, "../Windows" is
  // fs/Windows. From Deep/Inner, two steps up reach fs/, so up.lnk stays inside, while the third
  // step in out.lnk reaches the device's directory and leaves fs/. side.lnk goes up one step and
  // comes back into the same folder.
  std::filesystem::create_directory_symlink("../Windows", device_.Host("Deep/WinLink"));
  std::filesystem::create_directory_symlink(outsideDir_, device_.Host("Deep/Out"));
  std::filesystem::create_symlink("../../Windows/Airvex.dll", device_.Host("Deep/Inner/up.lnk"));
  std::filesystem::create_symlink("../../../outside/secret.txt", device_.Host("Deep/Inner/out.lnk"));
  std::filesystem::create_symlink("../Inner/plain.txt", device_.Host("Deep/Inner/side.lnk"));
  struct Case {
    const char16_t* path;
    const char* bytes;  // null: refused as access denied
  } cases[] = {
      {u"\\Deep\\Inner\\plain.txt", "plain"},
      {u"\\deep\\INNER\\Plain.TXT", "plain"},
      {u"\\Deep\\WinLink\\Airvex.dll", "dll"},
      {u"\\Deep\\winlink\\airvex.dll", "dll"},
      {u"\\Deep\\Inner\\up.lnk", "dll"},
      {u"\\Deep\\Inner\\side.lnk", "plain"},
      {u"\\Deep\\Out\\secret.txt", nullptr},
      {u"\\Deep\\Inner\\out.lnk", nullptr},
  };
  const std::set<std::string> before = OutsideListing();
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::Utf16ToUtf8(c.path));
    HANDLE h = CreateFileW(c.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.bytes == nullptr) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      // The link itself lies inside fs/, yet deleting through it is refused too.
      EXPECT_FALSE(DeleteFileW(c.path));
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    // Built from the count that was read, since the buffer is not relied on to end the text; 16
    // bytes are more than the longest expected text, "plain".
    EXPECT_EQ(std::string(buffer, got), c.bytes);
    CloseHandle(h);
  }
  // The target name does not exist yet, so this covers creating something through a folder link,
  // which the reads in the table cannot show.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\source.txt", u"\\Deep\\Out\\new.txt", FALSE));
  EXPECT_EQ(OutsideListing(), before);
}

TEST_F(EscapeAttempts, LinksLeavingFsAreRefusedAsAccessDenied) {
  // The dangling link gets the same answer as the other two: what counts is where a link points,
  // not whether anything is there, so the error does not reveal which outside names exist.
  for (const char16_t* path : {u"\\DirLink\\secret.txt", u"\\FileLink.txt", u"\\Dangling.txt"}) {
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << ce::Utf16ToUtf8(path);
  }
}

}  // namespace
