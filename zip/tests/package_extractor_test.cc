// Extraction of a package into its folder on a temporary handset: targets, backups, the
// failure paths and the progress shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/text.h"
#include "ce/window.h"
#include "test_support/zip_archive_builder.h"
#include "zip/package_extractor.h"
#include "zip_test_device.h"

namespace zip_test {
namespace {

using testing_support::BuildZip;
using testing_support::TestBytes;
using testing_support::ZipTestArchive;
using testing_support::ZipTestEntry;

// What a window of the recording class was sent; the bar keeps the range it was given.
struct WindowLog {
  std::vector<std::pair<UINT, LPARAM>> bar;  // progress messages: message, lParam (or wParam)
  std::vector<std::u16string> texts;         // WM_SETTEXT
  // These are a progress bar's usual limits, answered to PBM_GETRANGE until a PBM_SETRANGE
  // replaces them. Tests that expect a final position of 100 can rely on them.
  WORD low = 0;
  WORD high = 100;
};
// A window procedure gets no pointer to the fixture, so it finds the running test's log here. It
// has to be set before a recorded message arrives, since RecordingProc does not test it for null.
WindowLog* g_log = nullptr;

// Plays both the progress bar and the status line. Bar messages are answered here without reaching
// the default procedure; a text is logged and then passed on.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE:
      // The range comes packed in lParam, 16 bits a limit: the low word is the minimum, the high
      // word the maximum. A maximum of 65540 therefore arrives as 4.
      g_log->low = LOWORD(static_cast<std::uintptr_t>(lParam));
      g_log->high = HIWORD(static_cast<std::uintptr_t>(lParam));
      g_log->bar.emplace_back(message, lParam);
      return 0;
    case PBM_SETPOS:
    case PBM_SETSTEP:
      // Position and step travel in wParam, so that is what goes into the pair's second half.
      g_log->bar.emplace_back(message, static_cast<LPARAM>(wParam));
      return 0;
    case PBM_STEPIT:
      g_log->bar.emplace_back(message, 0);
      return 0;
    case PBM_GETRANGE:
      // The PBRANGE is optional: a caller may pass 0 and use the return value alone, which is the
      // low limit for a nonzero wParam and the high one otherwise.
      if (lParam != 0) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = g_log->low;
        range->iHigh = g_log->high;
      }
      g_log->bar.emplace_back(message, 0);
      return wParam ? g_log->low : g_log->high;
    case WM_SETTEXT:
      // The text is copied, because the sender's buffer need not outlive the message.
      g_log->texts.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Converts to the ANSI code page, in which the extractor takes its paths and the archive its entry
// names. The length of -1 makes the conversion include the terminator, which the std::string
// constructor needs. A text that does not fit in 1024 bytes with its terminator gives an empty
// string.
std::string Ansi(const std::u16string& text) {
  char out[1024];
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out) : std::string();
}

std::string Utf8(const std::u16string& text) { return ce::Utf16ToUtf8(text); }

class PackageExtractorTest : public ZipDeviceTest {
 protected:
  PackageExtractorTest() {
    g_log = &log;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &RecordingProc;
    windowClass.lpszClassName = u"ZipTestRecorder";
    RegisterClassW(&windowClass);
    extractor.hProgress =
        CreateWindowExW(0, u"ZipTestRecorder", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    extractor.hStatus =
        CreateWindowExW(0, u"ZipTestRecorder", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~PackageExtractorTest() override {
    // The windows go while g_log still points at the log, so a message sent during their
    // destruction has somewhere to be recorded.
    DestroyWindow(extractor.hProgress);
    DestroyWindow(extractor.hStatus);
    g_log = nullptr;
  }

  // Puts the package at the device folder `folder` (UTF-16, ending in "\") and extracts it.
  BOOL Extract(const std::u16string& folder, const ZipTestArchive& archive) {
    PutFile(Utf8(HostRelative(folder)) + "pkg.zip", BuildZip(archive));
    return extractor.ExtractPackage(Ansi(folder + u"pkg.zip").c_str());
  }
  // "\a\b\" as the host's "a/b/".
  static std::u16string HostRelative(const std::u16string& folder) {
    std::u16string out = folder.substr(1);
    for (char16_t& c : out) {
      if (c == u'\\') c = u'/';
    }
    return out;
  }
  bool Exists(const std::u16string& relative) {
    return std::filesystem::exists(device.Host(Utf8(relative)));
  }
  std::string Read(const std::u16string& relative) { return device.ReadHostFile(Utf8(relative)); }
  void Put(const std::u16string& relative, const std::string& bytes) { PutFile(Utf8(relative), bytes); }
  // Opens `path` for reading only, sharing reading: the file can be found, but neither moved,
  // deleted nor written while the handle is open.
  static HANDLE HoldForReading(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Every file and folder below `relative` (host path, "/"), with its bytes and attributes.
  std::map<std::string, std::string> Listing(const std::string& relative) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(device.Host(relative))) {
      const std::string name = std::filesystem::relative(entry.path(), device.Host(relative)).string();
      std::u16string devicePath = u"\\" + ce::Utf8ToUtf16(relative + name);
      for (char16_t& c : devicePath) c = c == u'/' ? u'\\' : c;
      files[name] = (entry.is_directory() ? std::string("(folder)") : device.ReadHostFile(relative + name)) + " [" +
                    std::to_string(GetFileAttributesW(devicePath.c_str())) + "]";
    }
    return files;
  }

  WindowLog log;
  CPackageExtractor extractor;
};

// The device's and the host's spelling of one folder; they have to be changed together. The Korean
// letters and the spaces take the path through the code page conversion.
const std::u16string kCmFolder = u"\\프로그램 파일\\orvan-airvex cm\\";
const std::u16string kCmHost = u"프로그램 파일/orvan-airvex cm/";

TEST_F(PackageExtractorTest, EntriesLandInThePackagesOwnFolder) {
  // The subfolder is made beforehand because extraction does not create folders, as
  // EntryInAFolderThatDoesNotExistCannotBeCreated shows.
  std::filesystem::create_directories(device.Host(Utf8(kCmHost + u"sub")));
  ZipTestArchive archive;
  archive.entries.push_back({.name = "Airvex.dll", .data = TestBytes(100000, 1, false)});
  archive.entries.push_back({.name = Ansi(u"설정.ini"), .data = "[CM]\r\nVERSION=2.1\r\n", .method = 0});
  archive.entries.push_back({.name = "empty.txt", .data = ""});
  archive.entries.push_back({.name = "sub/inner.txt", .data = "inside"});

  EXPECT_TRUE(Extract(kCmFolder, archive));

  EXPECT_EQ(Read(kCmHost + u"Airvex.dll"), archive.entries[0].data);
  EXPECT_EQ(Read(kCmHost + u"설정.ini"), archive.entries[1].data);
  // Existence is checked separately, since empty contents alone would not prove that a file was
  // written.
  EXPECT_TRUE(Exists(kCmHost + u"empty.txt"));
  EXPECT_EQ(Read(kCmHost + u"empty.txt"), "");
  EXPECT_EQ(Read(kCmHost + u"sub/inner.txt"), "inside");
  EXPECT_TRUE(BoxTexts().empty());
  // One text per entry, in archive order, with the name as the archive spells it: the slash in
  // sub/inner.txt is not turned into a backslash.
  const std::vector<std::u16string> statuses = {u"압축푸는 중: Airvex.dll", u"압축푸는 중: 설정.ini",
                                                u"압축푸는 중: empty.txt",
                                                u"압축푸는 중: sub/inner.txt"};
  EXPECT_EQ(log.texts, statuses);
}

// Existing files are replaced, read-only ones too, and the folder holds nothing of the change
// afterwards; files of the folder's own that look like temporary or backup names (those of
// earlier versions of the extraction, or the pattern of this one's) are never touched.
TEST_F(PackageExtractorTest, ExistingFilesAreReplacedAndNothingOfTheChangeStays) {
  Put(u"app/Airvex.dll", "old library");
  ASSERT_TRUE(SetFileAttributesW(u"\\app\\Airvex.dll", FILE_ATTRIBUTE_READONLY));
  for (const char16_t* own : {u"app/Airvex.dl_", u"app/readme.tx_", u"app/notes_", u"app/~x1.tmp", u"app/~x2.tmp"})
    Put(own, "the folder's own");
  ASSERT_TRUE(SetFileAttributesW(u"\\app\\~x2.tmp", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(u"\\app\\~x3.tmp", nullptr));
  ZipTestArchive archive;
  archive.entries.push_back({.name = "Airvex.dll", .data = "new library"});
  archive.entries.push_back({.name = "notes_", .data = "new notes"});
  archive.entries.push_back({.name = "readme.txt", .data = "new readme"});
  const auto before = Listing("app/");

  EXPECT_TRUE(Extract(u"\\app\\", archive));

  auto expected = before;
  expected["Airvex.dll"] = "new library [32]";
  expected["notes_"] = "new notes [32]";
  expected["readme.txt"] = "new readme [32]";
  expected["pkg.zip"] = Listing("app/")["pkg.zip"];
  EXPECT_EQ(Listing("app/"), expected);
  EXPECT_TRUE(BoxTexts().empty());
}

// A name given twice (in any case) ends with its last entry's bytes; names alike in all but
// their last character each keep their own.
TEST_F(PackageExtractorTest, EntriesNamedTwiceOrAlikeEachEndWithTheirOwnBytes) {
  Put(u"app/twice.txt", "old");
  ZipTestArchive archive;
  for (const char* name : {"local.ini", "local.inf", "twice.txt", "foo.c", "foo.h", "LOCAL.INI", "TWICE.txt"})
    archive.entries.push_back({.name = name, .data = std::string("new ") + name});

  EXPECT_TRUE(Extract(u"\\app\\", archive));

  const auto files = Listing("app/");
  EXPECT_EQ(files.size(), 6u) << "the package and five files, nothing else";
  EXPECT_EQ(Read(u"app/local.ini"), "new LOCAL.INI");
  EXPECT_EQ(Read(u"app/twice.txt"), "new TWICE.txt");
  for (const char* name : {"local.inf", "foo.c", "foo.h"})
    EXPECT_EQ(Read(u"app/" + ce::Utf8ToUtf16(name)), std::string("new ") + name) << name;
  EXPECT_TRUE(BoxTexts().empty());
}

// A package whose extraction was cut short (its journal left beside it) is undone before the
// next extraction begins: nothing of the first stays, and the second ends whole.
TEST_F(PackageExtractorTest, AnExtractionLeftUnfinishedIsUndoneFirst) {
  Put(u"app/a.txt", "old a");
  {
    CStagedFiles files;
    ASSERT_TRUE(files.Begin(u"\\app\\pkg.zip.mrk", "first", "x"));
    HANDLE file = files.CreateFor(u"\\app\\a.txt");
    DWORD done = 0;
    WriteFile(file, "half", 4, &done, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(files.Place());
    // Ended here, as by a kill: placed, never committed.
  }
  ASSERT_EQ(Read(u"app/a.txt"), "half");
  ZipTestArchive archive;
  archive.entries.push_back({.name = "b.txt", .data = "new b"});

  EXPECT_TRUE(Extract(u"\\app\\", archive));

  EXPECT_EQ(Read(u"app/a.txt"), "old a");
  EXPECT_EQ(Read(u"app/b.txt"), "new b");
  EXPECT_EQ(Listing("app/").size(), 3u);
}

// A package whose names pass what one folder listing holds at once (here 1,100 names of 240
// characters) ends as any other: every file with its own bytes, nothing else left.
TEST_F(PackageExtractorTest, APackageOfManyLongNamesEndsWhole) {
  ZipTestArchive archive;
  std::vector<std::string> names;
  for (int i = 0; i < 1100; ++i) {
    std::string name = std::to_string(i) + "-";
    name.append(240 - name.size() - 4, 'n');
    name += ".txt";
    names.push_back(name);
    archive.entries.push_back({.name = name, .data = "bytes of " + std::to_string(i)});
  }

  EXPECT_TRUE(Extract(u"\\app\\", archive));

  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(Read(u"app/" + ce::Utf8ToUtf16(names[i])), "bytes of " + std::to_string(i)) << names[i];
  }
  EXPECT_EQ(Listing("app/").size(), 1101u);
  EXPECT_TRUE(BoxTexts().empty());
}

// A file that can't take its place (held open) puts every file back: those placed before it,
// it, and those after it, byte for byte.
TEST_F(PackageExtractorTest, ASwapThatFailsPutsEveryFileBack) {
  Put(u"app/foo.c", "old c");
  Put(u"app/b.txt", "old b");
  ASSERT_TRUE(SetFileAttributesW(u"\\app\\b.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ZipTestArchive archive;
  for (const char* name : {"a.txt", "b.txt", "foo.c", "never.txt"}) {
    archive.entries.push_back({.name = name, .data = std::string("new ") + name});
  }
  PutFile("app/pkg.zip", BuildZip(archive));
  const auto before = Listing("app/");
  HANDLE held = HoldForReading(u"\\app\\foo.c");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_FALSE(extractor.ExtractPackage("\\app\\pkg.zip"));
  CloseHandle(held);

  EXPECT_EQ(Listing("app/"), before);
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
}

TEST_F(PackageExtractorTest, TargetThatCannotBeCreatedStopsAndKeepsTheOldFile) {
  Put(u"app/locked.dll", "old locked");
  // Held open for reading only: it can be found, but neither moved nor written.
  HANDLE held = HoldForReading(u"\\app\\locked.dll");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ZipTestArchive archive;
  archive.entries.push_back({.name = "first.txt", .data = "first"});
  archive.entries.push_back({.name = "locked.dll", .data = "new locked"});
  archive.entries.push_back({.name = "never.txt", .data = "never"});

  EXPECT_FALSE(Extract(u"\\app\\", archive));
  CloseHandle(held);

  EXPECT_FALSE(Exists(u"app/first.txt")) << "put back with the rest";
  EXPECT_EQ(Read(u"app/locked.dll"), "old locked");
  EXPECT_FALSE(Exists(u"app/never.txt"));
  EXPECT_EQ(Listing("app/").size(), 2u) << "the package and the old file";
  ASSERT_EQ(boxes->Boxes().size(), 1u);
  EXPECT_EQ(boxes->Boxes()[0].text, u"CreateFile Error");
  EXPECT_EQ(boxes->Boxes()[0].caption, u"Unexpected Error");
  EXPECT_EQ(boxes->Boxes()[0].style, MB_TOPMOST);
}

TEST_F(PackageExtractorTest, EntryInAFolderThatDoesNotExistCannotBeCreated) {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "nowhere/x.txt", .data = "x"});
  EXPECT_FALSE(Extract(u"\\app\\", archive));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
  // The package's own folder exists, because Extract puts the archive there; the missing part is
  // the entry's subfolder, and it must not be created on the way.
  EXPECT_FALSE(Exists(u"app/nowhere"));
}

TEST_F(PackageExtractorTest, NamesThatWouldLeaveThePackagesFolderAreRefused) {
  std::filesystem::create_directories(device.Host("apps/cm/sub"));
  // Covers both separators, drive letters, rooted names, the empty name, and ".." followed by
  // spaces or dots, which Windows path handling may trim away to a plain "..".
  const char* const names[] = {
      "../escape.txt",   "..\\escape.txt", "sub/../../escape.txt", "sub\\..\\..\\escape.txt",
      "C:\\escape.txt",  "c:escape.txt",   "\\escape.txt",         "/escape.txt",
      ".. /escape.txt",  "sub/.. ./../escape.txt", "",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ZipTestArchive archive;
    archive.entries.push_back({.name = name, .data = "outside"});
    // Boxes add up over the loop, so each name is measured against the count before it.
    std::size_t before = BoxTexts().size();
    EXPECT_FALSE(Extract(u"\\apps\\cm\\", archive));
    ASSERT_EQ(BoxTexts().size(), before + 1);
    EXPECT_EQ(BoxTexts().back(), u"CreateFile Error");
  }
  // The whole device is searched, because a name that got out could land in a parent folder or at
  // the root.
  for (const auto& file : std::filesystem::recursive_directory_iterator(device.Host(""))) {
    EXPECT_NE(file.path().filename(), "escape.txt") << file.path();
  }
}

TEST_F(PackageExtractorTest, DamagedEntryDoesNotReplaceTheOldFile) {
  Put(u"app/b.dll", "old b");
  ZipTestArchive archive;
  archive.entries.push_back({.name = "a.txt", .data = "a"});
  archive.entries.push_back({.name = "b.dll", .data = "new b", .crc = 1});
  archive.entries.push_back({.name = "c.dll", .data = "new c", .crc = 1});
  archive.entries.push_back({.name = "d.txt", .data = "d"});

  EXPECT_FALSE(Extract(u"\\app\\", archive));

  EXPECT_FALSE(Exists(u"app/a.txt")) << "put back with the rest";
  EXPECT_EQ(Read(u"app/b.dll"), "old b");
  EXPECT_FALSE(Exists(u"app/c.dll"));
  EXPECT_FALSE(Exists(u"app/d.txt"));
  EXPECT_EQ(Listing("app/").size(), 2u);
  EXPECT_EQ(ExtractErrors(), 1);  // the CRC-32 test, when the archive is closed
}

// Data that end before the entry's size: the old file stays, and the user is told why the
// package failed.
TEST_F(PackageExtractorTest, TruncatedEntryDoesNotReplaceTheOldFileAndIsShown) {
  const std::string data = TestBytes(20000, 3, true);
  const struct Case {
    const char* what;
    std::string rawData;
  } cases[] = {
      {"compressed bytes cut", testing_support::RawDeflate(data).substr(0, 500)},
      {"a whole stream of 19,961 bytes", testing_support::RawDeflate(data.substr(0, 19961))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(u"app/big.dll", "old big");
    const int before = ExtractErrors();
    ZipTestArchive archive;
    archive.entries.push_back({.name = "big.dll", .data = data, .rawData = c.rawData});
    EXPECT_FALSE(Extract(u"\\app\\", archive));
    EXPECT_EQ(Read(u"app/big.dll"), "old big");
    EXPECT_EQ(Listing("app/").size(), 2u);
    EXPECT_EQ(ExtractErrors() - before, 1);
  }
}

TEST_F(PackageExtractorTest, PackagePathWithoutBackslashHasNoFolder) {
  PutFile("pkg.zip", BuildZip({.entries = {{.name = "x.txt", .data = "x"}}}));
  // The file itself can be opened, but the folder is looked for by backslash and a forward slash
  // does not count as one.
  EXPECT_FALSE(extractor.ExtractPackage("/pkg.zip"));
  ASSERT_EQ(boxes->Boxes().size(), 1u);
  EXPECT_EQ(boxes->Boxes()[0].text, u"GetPathName Error");
  EXPECT_EQ(boxes->Boxes()[0].caption, u"Unexpected Error");
  EXPECT_EQ(boxes->Boxes()[0].style, MB_TOPMOST);
  EXPECT_FALSE(Exists(u"x.txt"));
  ASSERT_GE(log.bar.size(), 2u);  // the bar is filled all the same
  EXPECT_EQ(log.bar.back(), (std::pair<UINT, LPARAM>(PBM_SETPOS, 100)));
}

TEST_F(PackageExtractorTest, PackageThatCannotBeOpenedLeavesEverythingAlone) {
  EXPECT_FALSE(extractor.ExtractPackage("\\app\\missing.zip"));
  // A package that cannot be opened fails silently, and the bar is not filled as it is after the
  // later failures.
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(log.bar.empty());
  EXPECT_TRUE(log.texts.empty());
}

TEST_F(PackageExtractorTest, ArchiveWithoutEntriesWritesNothingAndFillsTheBar) {
  // Having nothing to extract counts as success; the prefix merely puts some bytes in front of the
  // archive's records.
  EXPECT_TRUE(Extract(u"\\app\\", {.prefix = "stub"}));
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(log.texts.empty());
  ASSERT_FALSE(log.bar.empty());
  EXPECT_EQ(log.bar.back(), (std::pair<UINT, LPARAM>(PBM_SETPOS, 100)));
}

TEST_F(PackageExtractorTest, UnreadableCentralHeaderStopsTheExtraction) {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "a.txt", .data = "a"});
  archive.entries.push_back({.name = "b.txt", .data = "b", .centralSignature = 0x12345678});
  EXPECT_FALSE(Extract(u"\\app\\", archive));
  EXPECT_GE(ExtractErrors(), 1);
  EXPECT_EQ(Listing("app/").size(), 1u) << "the package alone";
}

TEST_F(PackageExtractorTest, PathsThatDoNotFitAreRefused) {
  // The path has 1 + 300 + 8 = 309 characters, more than MAX_PATH (260), and is refused without a
  // box.
  std::string longPath = "\\" + std::string(300, 'p') + "\\pkg.zip";
  EXPECT_FALSE(extractor.ExtractPackage(longPath.c_str()));
  EXPECT_TRUE(BoxTexts().empty());

  ZipTestArchive archive;
  // The name alone would fit, but "\app\" adds 5 characters: 260 in all, which leaves no room in
  // MAX_PATH for the terminator.
  archive.entries.push_back({.name = std::string(255, 'n'), .data = "long"});
  EXPECT_FALSE(Extract(u"\\app\\", archive));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
}

// Blocks of 255 compressed bytes, ten steps each (10 blocks for a smaller entry); the maximum
// travels in 16 bits. A slice of 255 bytes is followed by another read, and every read steps.
TEST_F(PackageExtractorTest, ProgressFollowsTheCompressedSize) {
  struct Case {
    std::size_t size;  // stored, so the compressed size is the size
    WORD maximum;
    std::size_t steps;
  };
  // For 1000 bytes, 1000 / 255 gives 3 whole blocks and a maximum of 30, while the reads of 255,
  // 255, 255 and 235 bytes make 4 steps. For 255 bytes the second step is the empty read that
  // finds the end. 254 bytes hold no whole block, so the 10 assumed blocks give 100.
  const Case cases[] = {
      {0, 100, 1},      {254, 100, 1},      {255, 10, 2},
      {510, 20, 3},     {1000, 30, 4},      {255 * 6554, 4, 6555},  // 65540 keeps its low bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    log.bar.clear();
    ZipTestArchive archive;
    archive.entries.push_back({.name = "e.bin", .data = TestBytes(c.size, 4, false), .method = 0});
    ASSERT_TRUE(Extract(u"\\app\\", archive));
    // Guards the fixed indexes below. It is a lower bound because range queries are logged as
    // well, which is also why the steps are counted by message.
    ASSERT_GE(log.bar.size(), 3u + c.steps);
    EXPECT_EQ(log.bar[0], (std::pair<UINT, LPARAM>(PBM_SETRANGE, MAKELPARAM(0, c.maximum))));
    EXPECT_EQ(log.bar[1], (std::pair<UINT, LPARAM>(PBM_SETPOS, 0)));
    EXPECT_EQ(log.bar[2], (std::pair<UINT, LPARAM>(PBM_SETSTEP, 10)));
    std::size_t steps = 0;
    for (const auto& sent : log.bar) steps += sent.first == PBM_STEPIT;
    EXPECT_EQ(steps, c.steps);
    // The bar ends at the maximum it was actually given, so the largest case finishes at 4 and not
    // at 65540.
    EXPECT_EQ(log.bar.back(), (std::pair<UINT, LPARAM>(PBM_SETPOS, c.maximum)));
  }
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PackageExtractorTest, FolderOfPathCarriesDoubleByteCharactersOver) {
  struct Case {
    std::u16string path;
    BOOL found;
    std::u16string folder;
  };
  // The folder keeps its trailing backslash, so a file name can be appended to it. Without a
  // backslash there is no folder, even if the path has forward slashes.
  const Case cases[] = {
      {u"\\프로그램 파일\\cm\\pkg.zip", TRUE, u"\\프로그램 파일\\cm\\"},
      {u"\\표\\pkg.zip", TRUE, u"\\표\\"},
      {u"\\pkg.zip", TRUE, u"\\"},
      {u"pkg.zip", FALSE, u""},
      {u"/a/pkg.zip", FALSE, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    // Zeroed, so that a call which finds no folder can be compared with the empty string.
    char out[MAX_PATH] = {};
    EXPECT_EQ(CPackageExtractor::FolderOfPath(out, Ansi(c.path).c_str()), c.found);
    EXPECT_EQ(std::string(out), Ansi(c.folder));
  }
}

// A write that fails, from the first or a later one, fails the extraction; the old file keeps
// its name and no part of the new one is left.
TEST_F(PackageExtractorTest, AFullStorageNeverReplacesAFile) {
  const std::string big = TestBytes(2000, 5, true);
  for (std::uint32_t fullFrom : {1u, 2u, 5u}) {
    SCOPED_TRACE(fullFrom);
    Put(u"app/big.dll", "old big");
    ZipTestArchive archive;
    archive.entries.push_back({.name = "big.dll", .data = big});
    ce::ArmFileFaults({.diskFullFromWrite = fullFrom});
    EXPECT_FALSE(Extract(u"\\app\\", archive));
    ce::ArmFileFaults({});
    EXPECT_EQ(Read(u"app/big.dll"), "old big");
    EXPECT_EQ(Listing("app/").size(), 2u);
  }
}

}  // namespace
}  // namespace zip_test

