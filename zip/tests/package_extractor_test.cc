// Extraction of a package into its folder on a temporary handset: targets, backups, the
// failure paths and the progress shown.
#include <gtest/gtest.h>

#include <filesystem>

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
  WORD low = 0;
  WORD high = 100;
};
WindowLog* g_log = nullptr;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE:
      g_log->low = LOWORD(static_cast<std::uintptr_t>(lParam));
      g_log->high = HIWORD(static_cast<std::uintptr_t>(lParam));
      g_log->bar.emplace_back(message, lParam);
      return 0;
    case PBM_SETPOS:
    case PBM_SETSTEP:
      g_log->bar.emplace_back(message, static_cast<LPARAM>(wParam));
      return 0;
    case PBM_STEPIT:
      g_log->bar.emplace_back(message, 0);
      return 0;
    case PBM_GETRANGE:
      if (lParam != 0) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = g_log->low;
        range->iHigh = g_log->high;
      }
      g_log->bar.emplace_back(message, 0);
      return wParam ? g_log->low : g_log->high;
    case WM_SETTEXT:
      g_log->texts.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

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

  WindowLog log;
  CPackageExtractor extractor;
};

const std::u16string kCmFolder = u"\\프로그램 파일\\orvan-airvex cm\\";
const std::u16string kCmHost = u"프로그램 파일/orvan-airvex cm/";

TEST_F(PackageExtractorTest, EntriesLandInThePackagesOwnFolder) {
  std::filesystem::create_directories(device.Host(Utf8(kCmHost + u"sub")));
  ZipTestArchive archive;
  archive.entries.push_back({.name = "Airvex.dll", .data = TestBytes(100000, 1, false)});
  archive.entries.push_back({.name = Ansi(u"설정.ini"), .data = "[CM]\r\nVERSION=2.1\r\n", .method = 0});
  archive.entries.push_back({.name = "empty.txt", .data = ""});
  archive.entries.push_back({.name = "sub/inner.txt", .data = "inside"});

  EXPECT_TRUE(Extract(kCmFolder, archive));

  EXPECT_EQ(Read(kCmHost + u"Airvex.dll"), archive.entries[0].data);
  EXPECT_EQ(Read(kCmHost + u"설정.ini"), archive.entries[1].data);
  EXPECT_TRUE(Exists(kCmHost + u"empty.txt"));
  EXPECT_EQ(Read(kCmHost + u"empty.txt"), "");
  EXPECT_EQ(Read(kCmHost + u"sub/inner.txt"), "inside");
  EXPECT_TRUE(BoxTexts().empty());
  const std::vector<std::u16string> statuses = {u"압축푸는 중: Airvex.dll", u"압축푸는 중: 설정.ini",
                                                u"압축푸는 중: empty.txt",
                                                u"압축푸는 중: sub/inner.txt"};
  EXPECT_EQ(log.texts, statuses);
}

TEST_F(PackageExtractorTest, ExistingFileIsReplacedThroughItsBackupName) {
  Put(kCmHost + u"Airvex.dll", "old library");
  // An older backup, read-only: cleared and deleted first.
  Put(kCmHost + u"Airvex.dl_", "older backup");
  ASSERT_TRUE(SetFileAttributesW((kCmFolder + u"Airvex.dl_").c_str(), FILE_ATTRIBUTE_READONLY));
  // A name already ending in "_" keeps its file too.
  Put(kCmHost + u"notes_", "old notes");
  ZipTestArchive archive;
  archive.entries.push_back({.name = "Airvex.dll", .data = "new library"});
  archive.entries.push_back({.name = "notes_", .data = "new notes"});

  EXPECT_TRUE(Extract(kCmFolder, archive));

  EXPECT_EQ(Read(kCmHost + u"Airvex.dll"), "new library");
  EXPECT_FALSE(Exists(kCmHost + u"Airvex.dl_"));
  EXPECT_EQ(Read(kCmHost + u"notes_"), "new notes");
  EXPECT_FALSE(Exists(kCmHost + u"notes__"));
  EXPECT_TRUE(BoxTexts().empty());
}

// Entries are swapped in once they are written, not one by one. Names that differ only in
// their last character share a backup name (the later one is written under its second name,
// or, that being taken too, after the earlier ones are swapped in), an entry may name a file
// an earlier one wrote (in either case) or an earlier one's temporary file, and a held entry
// keeps its temporary name: each file ends with its own entry's bytes, the later one's for a
// name given twice, and no temporary file is left.
TEST_F(PackageExtractorTest, EntriesThatShareATemporaryNameEachGetTheirOwnBytes) {
  Put(u"app/twice.txt", "old");
  Put(u"app/copy_1", "old 1");
  ZipTestArchive archive;
  for (const char* name : {"local.ini", "local.inf", "twice.txt", "copy_1", "copy_2", "foo.c",
                           "foo.h", "foo.hx", "TWICE.txt", "copy_3", "x.c", "x.h_", "x.h",
                           "bar.c", "bar.h", "bar.h_"}) {
    archive.entries.push_back({.name = name, .data = std::string("new ") + name});
  }
  extractor.heldName = "local.ini";

  EXPECT_TRUE(Extract(u"\\app\\", archive));
  EXPECT_TRUE(extractor.PlaceHeldEntry());

  for (const char* name : {"local.ini", "local.inf", "copy_1", "copy_2", "copy_3", "foo.c",
                           "foo.h", "foo.hx", "x.c", "x.h_", "x.h", "bar.c", "bar.h", "bar.h_"}) {
    EXPECT_EQ(Read(u"app/" + ce::Utf8ToUtf16(name)), std::string("new ") + name) << name;
  }
  EXPECT_EQ(Read(u"app/twice.txt"), "new TWICE.txt");
  for (const char16_t* temporary : {u"app/local.in_", u"app/local.inf_", u"app/twice.tx_",
                                    u"app/copy__", u"app/copy_2_", u"app/foo._", u"app/foo.h_",
                                    u"app/foo.hx_",
                                    u"app/x._", u"app/x.h__", u"app/bar._", u"app/bar.h__"}) {
    EXPECT_FALSE(Exists(temporary)) << Utf8(temporary);
  }
  EXPECT_TRUE(BoxTexts().empty());
}

// What an interrupted extraction left under a temporary name gives way to the new file, which
// reads as any new file does; a folder there cannot give way and stops the extraction.
TEST_F(PackageExtractorTest, WhatAnInterruptedExtractionLeftGivesWay) {
  struct Leftover {
    const char16_t* temporary;
    DWORD attributes;  // 0: left as the host made it
  } leftovers[] = {
      {u"plain.tx_", 0},
      {u"marked.tx_", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {u"locked.tx_", FILE_ATTRIBUTE_READONLY},
  };
  ZipTestArchive archive;
  for (const Leftover& leftover : leftovers) {
    const std::u16string name = leftover.temporary;
    Put(u"app/" + name, "left by a crash");
    if (leftover.attributes != 0) {
      ASSERT_TRUE(SetFileAttributesW((u"\\app\\" + name).c_str(), leftover.attributes));
    }
    archive.entries.push_back(
        {.name = Utf8(name.substr(0, name.size() - 1)) + "t", .data = "new " + Utf8(name)});
  }

  EXPECT_TRUE(Extract(u"\\app\\", archive));
  for (const Leftover& leftover : leftovers) {
    const std::u16string name = leftover.temporary;
    const std::u16string target = name.substr(0, name.size() - 1) + u"t";
    EXPECT_EQ(Read(u"app/" + target), "new " + Utf8(name));
    EXPECT_EQ(GetFileAttributesW((u"\\app\\" + target).c_str()), FILE_ATTRIBUTE_ARCHIVE)
        << Utf8(target);
    EXPECT_FALSE(Exists(u"app/" + name)) << Utf8(name);
  }
  EXPECT_TRUE(BoxTexts().empty());

  Put(u"app/dir.txt", "old dir");
  ASSERT_TRUE(CreateDirectoryW(u"\\app\\dir.tx_", nullptr));
  ZipTestArchive blocked;
  blocked.entries.push_back({.name = "dir.txt", .data = "new dir"});
  EXPECT_FALSE(Extract(u"\\app\\", blocked));
  EXPECT_EQ(Read(u"app/dir.txt"), "old dir");
  EXPECT_TRUE(std::filesystem::is_directory(device.Host("app/dir.tx_")));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
}

// The second name belongs to the package only where nothing of the folder's own holds it: a
// folder, a read-only file or an open file there stays as it is, and the entry is written
// under its backup name once the files before it are in place.
TEST_F(PackageExtractorTest, WhatHoldsASecondNameIsLeftAlone) {
  Put(u"app/marked.h_", "the folder's own");
  ASSERT_TRUE(CreateDirectoryW(u"\\app\\dir.h_", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"\\app\\marked.h_", FILE_ATTRIBUTE_READONLY));
  Put(u"app/open.h_", "held open");
  HANDLE held = HoldForReading(u"\\app\\open.h_");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Put(u"app/left.h_", "left by a crash");
  ZipTestArchive archive;
  for (const char* name : {"dir.c", "dir.h", "marked.c", "marked.h", "open.c", "open.h",
                           "left.c", "left.h"}) {
    archive.entries.push_back({.name = name, .data = std::string("new ") + name});
  }

  EXPECT_TRUE(Extract(u"\\app\\", archive));
  CloseHandle(held);

  for (const char* name : {"dir.c", "dir.h", "marked.c", "marked.h", "open.c", "open.h",
                           "left.c", "left.h"}) {
    EXPECT_EQ(Read(u"app/" + ce::Utf8ToUtf16(name)), std::string("new ") + name) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(device.Host("app/dir.h_")));
  EXPECT_EQ(Read(u"app/marked.h_"), "the folder's own");
  EXPECT_EQ(Read(u"app/open.h_"), "held open");
  for (const char16_t* temporary : {u"app/left.h_", u"app/dir._", u"app/marked._", u"app/open._",
                                    u"app/left._"}) {
    EXPECT_FALSE(Exists(temporary)) << Utf8(temporary);
  }
  EXPECT_TRUE(BoxTexts().empty());
}

// A package whose written names pass what the extraction keeps waiting (here 1,100 names of
// 240 characters), which has the files written so far placed on the way, ends as any other:
// every file with its own bytes, no temporary file left.
TEST_F(PackageExtractorTest, APackageWhoseWaitingNamesPassTheBoundEndsWhole) {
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
    const std::u16string name = ce::Utf8ToUtf16(names[i]);
    ASSERT_EQ(Read(u"app/" + name), "bytes of " + std::to_string(i)) << names[i];
    ASSERT_FALSE(Exists(u"app/" + name.substr(0, name.size() - 1) + u"_")) << names[i];
  }
  EXPECT_TRUE(BoxTexts().empty());
}

// An entry that names a file an earlier one wrote makes the files written so far take their
// places first. A swap that fails there stops the extraction as at its end: the files before
// it are in place, it and those after it keep their old contents, and the failure is shown
// once.
TEST_F(PackageExtractorTest, ASwapFailingBeforeTheEndStopsTheExtraction) {
  Put(u"app/foo.c", "old c");
  Put(u"app/b.txt", "old b");
  HANDLE held = HoldForReading(u"\\app\\foo.c");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ZipTestArchive archive;
  for (const char* name : {"a.txt", "foo.c", "b.txt", "FOO.C", "never.txt"}) {
    archive.entries.push_back({.name = name, .data = std::string("new ") + name});
  }

  EXPECT_FALSE(Extract(u"\\app\\", archive));
  CloseHandle(held);

  EXPECT_EQ(Read(u"app/a.txt"), "new a.txt");
  EXPECT_EQ(Read(u"app/foo.c"), "old c");
  EXPECT_EQ(Read(u"app/b.txt"), "old b");
  for (const char16_t* missing : {u"app/foo.h", u"app/never.txt", u"app/a.tx_", u"app/foo._",
                                  u"app/b.tx_", u"app/never.tx_"}) {
    EXPECT_FALSE(Exists(missing)) << Utf8(missing);
  }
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

  EXPECT_EQ(Read(u"app/first.txt"), "first");
  EXPECT_EQ(Read(u"app/locked.dll"), "old locked");
  EXPECT_FALSE(Exists(u"app/locked.dl_"));
  EXPECT_FALSE(Exists(u"app/never.txt"));
  ASSERT_EQ(boxes->Boxes().size(), 1u);
  EXPECT_EQ(boxes->Boxes()[0].text, u"CreateFile Error");
  EXPECT_EQ(boxes->Boxes()[0].caption, u"Unexpected Error");
  EXPECT_EQ(boxes->Boxes()[0].style, MB_TOPMOST);
}

TEST_F(PackageExtractorTest, TargetThatCannotBeMovedAsideIsLeftAlone) {
  Put(u"app/core.dll", "old core");
  Put(u"app/core.dl_", "older backup");
  // The older backup is held open: it can be neither deleted nor replaced by the move.
  HANDLE held = HoldForReading(u"\\app\\core.dl_");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ZipTestArchive archive;
  archive.entries.push_back({.name = "core.dll", .data = "new core"});

  EXPECT_FALSE(Extract(u"\\app\\", archive));
  CloseHandle(held);

  EXPECT_EQ(Read(u"app/core.dll"), "old core");
  EXPECT_EQ(Read(u"app/core.dl_"), "older backup");
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
}

TEST_F(PackageExtractorTest, EntryInAFolderThatDoesNotExistCannotBeCreated) {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "nowhere/x.txt", .data = "x"});
  EXPECT_FALSE(Extract(u"\\app\\", archive));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CreateFile Error"});
  EXPECT_FALSE(Exists(u"app/nowhere"));
}

TEST_F(PackageExtractorTest, NamesThatWouldLeaveThePackagesFolderAreRefused) {
  std::filesystem::create_directories(device.Host("apps/cm/sub"));
  const char* const names[] = {
      "../escape.txt",   "..\\escape.txt", "sub/../../escape.txt", "sub\\..\\..\\escape.txt",
      "C:\\escape.txt",  "c:escape.txt",   "\\escape.txt",         "/escape.txt",
      ".. /escape.txt",  "sub/.. ./../escape.txt", "",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ZipTestArchive archive;
    archive.entries.push_back({.name = name, .data = "outside"});
    std::size_t before = BoxTexts().size();
    EXPECT_FALSE(Extract(u"\\apps\\cm\\", archive));
    ASSERT_EQ(BoxTexts().size(), before + 1);
    EXPECT_EQ(BoxTexts().back(), u"CreateFile Error");
  }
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

  EXPECT_EQ(Read(u"app/a.txt"), "a");
  EXPECT_EQ(Read(u"app/b.dll"), "old b");
  EXPECT_FALSE(Exists(u"app/b.dl_"));
  EXPECT_FALSE(Exists(u"app/c.dll"));
  EXPECT_FALSE(Exists(u"app/d.txt"));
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
    EXPECT_FALSE(Exists(u"app/big.dl_"));
    EXPECT_EQ(ExtractErrors() - before, 1);
  }
}

TEST_F(PackageExtractorTest, PackagePathWithoutBackslashHasNoFolder) {
  PutFile("pkg.zip", BuildZip({.entries = {{.name = "x.txt", .data = "x"}}}));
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
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(log.bar.empty());
  EXPECT_TRUE(log.texts.empty());
}

TEST_F(PackageExtractorTest, ArchiveWithoutEntriesWritesNothingAndFillsTheBar) {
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
  EXPECT_EQ(Read(u"app/a.txt"), "a");
  EXPECT_GE(ExtractErrors(), 1);
  std::size_t files = 0;
  for (const auto& file : std::filesystem::directory_iterator(device.Host("app"))) {
    (void)file;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the package and a.txt
}

TEST_F(PackageExtractorTest, PathsThatDoNotFitAreRefused) {
  std::string longPath = "\\" + std::string(300, 'p') + "\\pkg.zip";
  EXPECT_FALSE(extractor.ExtractPackage(longPath.c_str()));
  EXPECT_TRUE(BoxTexts().empty());

  ZipTestArchive archive;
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
    ASSERT_GE(log.bar.size(), 3u + c.steps);
    EXPECT_EQ(log.bar[0], (std::pair<UINT, LPARAM>(PBM_SETRANGE, MAKELPARAM(0, c.maximum))));
    EXPECT_EQ(log.bar[1], (std::pair<UINT, LPARAM>(PBM_SETPOS, 0)));
    EXPECT_EQ(log.bar[2], (std::pair<UINT, LPARAM>(PBM_SETSTEP, 10)));
    std::size_t steps = 0;
    for (const auto& sent : log.bar) steps += sent.first == PBM_STEPIT;
    EXPECT_EQ(steps, c.steps);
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
  const Case cases[] = {
      {u"\\프로그램 파일\\cm\\pkg.zip", TRUE, u"\\프로그램 파일\\cm\\"},
      {u"\\표\\pkg.zip", TRUE, u"\\표\\"},
      {u"\\pkg.zip", TRUE, u"\\"},
      {u"pkg.zip", FALSE, u""},
      {u"/a/pkg.zip", FALSE, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    char out[MAX_PATH] = {};
    EXPECT_EQ(CPackageExtractor::FolderOfPath(out, Ansi(c.path).c_str()), c.found);
    EXPECT_EQ(std::string(out), Ansi(c.folder));
  }
}

// The held entry (a local.ini, which claims a version) is written whole but waits under its
// temporary name; only PlaceHeldEntry swaps it in, and a later extraction replaces a leftover.
TEST_F(PackageExtractorTest, AHeldEntryWaitsUnderItsTemporaryNameUntilPlaced) {
  Put(u"app/local.ini", "version 1");
  Put(u"app/Local.In_", "left by a crash");
  ZipTestArchive archive;
  archive.entries.push_back({.name = "Local.Ini", .data = "version 2"});
  archive.entries.push_back({.name = "b.dll", .data = "b 2"});
  extractor.heldName = "local.ini";

  EXPECT_TRUE(Extract(u"\\app\\", archive));
  EXPECT_EQ(Read(u"app/local.ini"), "version 1");
  EXPECT_EQ(Read(u"app/Local.In_"), "version 2");
  EXPECT_EQ(Read(u"app/b.dll"), "b 2");

  EXPECT_TRUE(extractor.PlaceHeldEntry());
  EXPECT_EQ(Read(u"app/local.ini"), "version 2");
  EXPECT_FALSE(Exists(u"app/Local.In_"));
  EXPECT_TRUE(extractor.PlaceHeldEntry()) << "nothing more to place";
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
    EXPECT_FALSE(Exists(u"app/big.dl_"));
  }
}

}  // namespace
}  // namespace zip_test

