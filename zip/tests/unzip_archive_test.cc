// Opening archives: the end-record search, prefixes and the end record's own tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "test_support/zip_archive_builder.h"
#include "test_support/zip_walk.h"
#include "zip/unzip_file.h"
#include "zip_test_device.h"

namespace zip_test {
namespace {

using testing_support::BuildZip;
using testing_support::PutU16;
using testing_support::PutU32;
using testing_support::WalkArchive;
using testing_support::WalkedEntry;
using testing_support::ZipTestArchive;
using testing_support::ZipTestEntry;

class UnzipArchiveTest : public ZipDeviceTest {
 protected:
  BOOL Open(const std::string& bytes) {
    PutFile("pkg.zip", bytes);
    return reader.OpenArchive(u"\\pkg.zip");
  }
  std::vector<WalkedEntry> Walk(const std::string& bytes) {
    PutFile("pkg.zip", bytes);
    std::vector<WalkedEntry> entries;
    WalkArchive(reader, u"\\pkg.zip", entries);
    return entries;
  }

  CUnzipFile reader;
};

ZipTestArchive TwoEntries() {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "first.txt", .data = "first entry's text\r\n"});
  archive.entries.push_back({.name = "second.bin", .data = std::string(700, '\x07'), .method = 0});
  return archive;
}

// The end record as the nearer of two: it describes an empty directory ending right before it.
std::string EmptyEndRecordAt(std::uint32_t position) {
  std::string record;
  PutU32(record, 0x06054b50);
  PutU16(record, 0);
  PutU16(record, 0);
  PutU16(record, 0);
  PutU16(record, 0);
  PutU32(record, 0);
  PutU32(record, position);
  PutU16(record, 0);
  return record;
}

TEST_F(UnzipArchiveTest, ArchiveMadeByZipCommandIsReadEntryByEntry) {
  std::filesystem::path work = device.dir() / "work";
  std::filesystem::create_directories(work);
  std::string text = testing_support::TestBytes(300000, 1, true);
  std::string binary = testing_support::TestBytes(70000, 2, false);
  device.WriteHostFile("../work/notes.txt", text);
  device.WriteHostFile("../work/image.dat", binary);
  // -n .dat keeps the binary file stored, so both methods are present.
  std::string command = "cd '" + work.string() + "' && zip -q -X -n .dat pkg.zip notes.txt image.dat";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string bytes = device.ReadHostFile("../work/pkg.zip");

  std::vector<WalkedEntry> entries = Walk(bytes);

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "notes.txt");
  EXPECT_EQ(entries[0].method, 8u);
  EXPECT_EQ(entries[0].data, text);
  EXPECT_EQ(entries[1].name, "image.dat");
  EXPECT_EQ(entries[1].method, 0u);
  EXPECT_EQ(entries[1].data, binary);
  EXPECT_TRUE(BoxTexts().empty());
}

// The end record stands `22 + comment` bytes from the end; the search reads 1028-byte windows
// stepping back 1024 bytes and reaches 65535 bytes from the end.
TEST_F(UnzipArchiveTest, EndRecordIsFoundThroughCommentsWithinReach) {
  struct Case {
    std::size_t comment;
    bool opens;
    int messages;
  };
  const Case cases[] = {
      {0, true, 0},       {1000, true, 0},     {1002, true, 0},     {1004, true, 0},
      {1005, true, 0},    {1006, true, 0},     {1008, true, 0},     {2030, true, 0},
      {2031, true, 0},    {65513, true, 0},
      // One byte further: not found; the open goes on at byte 0, where the local header's
      // version stands in the disk number.
      {65514, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    ZipTestArchive archive = TwoEntries();
    archive.comment = std::string(c.comment, 'c');
    int before = ExtractErrors();
    std::vector<WalkedEntry> entries = Walk(BuildZip(archive));
    EXPECT_EQ(!entries.empty(), c.opens);
    EXPECT_EQ(ExtractErrors() - before, c.messages);
    if (c.opens) {
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[1].data, archive.entries[1].data);
    }
  }
}

TEST_F(UnzipArchiveTest, SignatureNearestTheEndWins) {
  ZipTestArchive archive = TwoEntries();
  std::string real = BuildZip(archive);
  // A comment that holds a second end record: it is nearer the end, so it is the one used, and
  // it lists no entries.
  std::uint32_t nearer = static_cast<std::uint32_t>(real.size());
  archive.comment = EmptyEndRecordAt(nearer);
  ASSERT_TRUE(Open(BuildZip(archive)));
  EXPECT_FALSE(reader.HasCurrentEntry());
  EXPECT_FALSE(reader.NextEntry());
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipArchiveTest, EndRecordAtByteZeroIsNotFoundButTheOpenGoesOnThere) {
  ZipTestArchive empty;
  std::string bytes = BuildZip(empty);
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_TRUE(Open(bytes));
  EXPECT_EQ(ExtractErrors(), 1);
  EXPECT_FALSE(reader.HasCurrentEntry());
  EXPECT_FALSE(reader.NextEntry());
  reader.OpenEntry();  // no entry is current
  EXPECT_EQ(ExtractErrors(), 2);
}

TEST_F(UnzipArchiveTest, ArchiveWithoutEntriesOpensWithNoCurrentEntry) {
  ZipTestArchive empty;
  empty.prefix = "stub";
  EXPECT_TRUE(Open(BuildZip(empty)));
  EXPECT_FALSE(reader.HasCurrentEntry());
  EXPECT_FALSE(reader.NextEntry());
  ZipEntryInfo info = {};
  info.crc32 = 77;
  EXPECT_FALSE(reader.GetEntryInfo(&info, nullptr, 0));
  EXPECT_EQ(info.crc32, 77u);
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipArchiveTest, PrefixShiftsEveryOffset) {
  ZipTestArchive archive = TwoEntries();
  archive.prefix = testing_support::TestBytes(5000, 3, false);
  std::vector<WalkedEntry> entries = Walk(BuildZip(archive));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, archive.entries[0].data);
  EXPECT_EQ(entries[1].data, archive.entries[1].data);
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipArchiveTest, EndRecordThatCannotDescribeTheArchiveIsRefused) {
  struct Case {
    const char* what;
    void (*lie)(ZipTestArchive&);
  };
  const Case cases[] = {
      {"this disk", [](ZipTestArchive& a) { a.thisDisk = 1; }},
      {"directory disk", [](ZipTestArchive& a) { a.directoryDisk = 1; }},
      {"entry counts differ", [](ZipTestArchive& a) { a.totalEntries = 3; }},
      {"directory past the record", [](ZipTestArchive& a) { a.directoryOffset = 100000; }},
      {"directory size past the record", [](ZipTestArchive& a) { a.directorySize = 100000; }},
      // Offset and size wrap around 32 bits to a small sum.
      {"wrapping directory", [](ZipTestArchive& a) {
         a.directoryOffset = 0xFFFFFFF0u;
         a.directorySize = 0x20;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipTestArchive archive = TwoEntries();
    c.lie(archive);
    int before = ExtractErrors();
    EXPECT_FALSE(Open(BuildZip(archive)));
    EXPECT_EQ(ExtractErrors() - before, 1);
    EXPECT_TRUE(reader.IsArchiveClosed());
  }
}

TEST_F(UnzipArchiveTest, MissingFileIsRefusedWithoutMessage) {
  EXPECT_FALSE(reader.OpenArchive(u"\\nothing here.zip"));
  EXPECT_TRUE(reader.IsArchiveClosed());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(UnzipArchiveTest, EveryTruncationIsShownAndEnds) {
  ZipTestArchive archive = TwoEntries();
  archive.entries[0].data = testing_support::TestBytes(3000, 4, true);
  std::string whole = BuildZip(archive);
  // The last two bytes, the comment length, are never used: cutting them leaves a whole archive.
  for (std::size_t cut = 0; cut + 2 < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    int before = ExtractErrors();
    Walk(whole.substr(0, cut));
    EXPECT_GE(ExtractErrors() - before, 1);
  }
}

TEST_F(UnzipArchiveTest, CentralHeaderWithWrongSignatureKeepsTheRecord) {
  ZipTestArchive archive = TwoEntries();
  archive.entries[1].centralSignature = 0x02014b51;
  ASSERT_TRUE(Open(BuildZip(archive)));
  ZipEntryInfo info = {};
  ASSERT_TRUE(reader.GetEntryInfo(&info, nullptr, 0));
  EXPECT_EQ(info.fileNameLength, 9u);
  EXPECT_TRUE(reader.NextEntry());  // the entry counts as current all the same
  EXPECT_EQ(ExtractErrors(), 1);
  char name[16] = "untouched";
  EXPECT_FALSE(reader.GetEntryInfo(&info, name, sizeof name));
  EXPECT_EQ(info.fileNameLength, 9u);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(ExtractErrors(), 2);
  EXPECT_FALSE(reader.NextEntry());
}

TEST_F(UnzipArchiveTest, DirectoryListingMoreEntriesThanItHoldsEnds) {
  ZipTestArchive archive = TwoEntries();
  archive.entriesOnDisk = 600;
  archive.totalEntries = 600;
  ASSERT_TRUE(Open(BuildZip(archive)));
  int steps = 0;
  while (reader.NextEntry()) ++steps;
  EXPECT_EQ(steps, 599);
  EXPECT_GE(ExtractErrors(), 1);
}

TEST_F(UnzipArchiveTest, NameIsCutToTheCallersBuffer) {
  struct Case {
    DWORD nameSize;
    const char* expected;  // the buffer's 12 bytes afterwards
  };
  // "abcdef" is 6 bytes; the buffer starts as "############".
  const Case cases[] = {
      {3, "abc#########"},
      {6, "abcdef######"},  // as long as the buffer: no terminator
      {7, "abcdef\0#####"},
      {12, "abcdef\0#####"},
  };
  ZipTestArchive archive;
  archive.entries.push_back({.name = "abcdef", .data = "x"});
  ASSERT_TRUE(Open(BuildZip(archive)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameSize);
    char name[12];
    std::memset(name, '#', sizeof name);
    ASSERT_TRUE(reader.GetEntryInfo(nullptr, name, c.nameSize));
    EXPECT_EQ(std::string(name, 12), std::string(c.expected, 12));
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

}  // namespace
}  // namespace zip_test
