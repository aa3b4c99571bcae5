// Reading entries: stored and deflated data in any slice size, the CRC-32 test at close, and
// what damaged or lying entries do.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "test_support/zip_archive_builder.h"
#include "zip/unzip_file.h"
#include "zip/zip_heap.h"
#include "test_support/zip_walk.h"
#include "zip_test_device.h"

namespace zip_test {
namespace {

using testing_support::BuildZip;
using testing_support::RawDeflate;
using testing_support::TestBytes;
using testing_support::ZipTestArchive;
using testing_support::ZipTestEntry;

// An entry of this size goes round its thread's ring of blocks several times.
constexpr DWORD kPastTheRing = 4u << 20;

class UnzipEntryTest : public ZipDeviceTest {
 protected:
  // Opens an archive of the given entries with the first one open for reading.
  void OpenFirst(const std::vector<ZipTestEntry>& entries) {
    ZipTestArchive archive;
    archive.entries = entries;
    PutFile("pkg.zip", BuildZip(archive));
    ASSERT_TRUE(reader.OpenArchive(u"\\pkg.zip"));
    reader.OpenEntry();
  }
  // Opens an archive whose first entry is large, reads that entry to its end (while `second`
  // is being made ahead) and opens `second`: nothing may have been shown before that open.
  void OpenSecondAfterALargeOne(const ZipTestEntry& second) {
    const int before = ExtractErrors();
    OpenFirst({{.name = "lead", .data = TestBytes(kZipAheadThreshold + 1000, 9, true)}, second});
    ReadToEnd(255);
    EXPECT_TRUE(reader.IsEntryIntact());
    ASSERT_TRUE(reader.NextEntry());
    EXPECT_EQ(ExtractErrors(), before);
    reader.OpenEntry();
  }
  // Reads the open entry to its end in slices of `slice` bytes, as the extraction does: a
  // slice shorter than asked for ends it.
  std::string ReadToEnd(DWORD slice) {
    std::string out;
    std::vector<char> buffer(slice);
    DWORD count = 0;
    do {
      count = reader.ReadEntry(buffer.data(), slice);
      EXPECT_LE(count, slice);
      out.append(buffer.data(), count);
    } while (count == slice);
    return out;
  }

  CUnzipFile reader;
};

// Text and noise in turn, 25,000 bytes for each of `parts`: 60 parts are larger than
// kZipAheadThreshold (made on a thread of their own), 180 larger than kPastTheRing.
std::string MixedContent(int parts) {
  std::string data;
  for (int i = 0; i < parts; ++i) {
    data += TestBytes(20000, i, true);
    data += TestBytes(5000, i, false);
  }
  return data;
}

TEST_F(UnzipEntryTest, EntriesAreDeliveredWhateverTheSliceSize) {
  for (int parts : {60, 180}) {
  const std::string mixed = MixedContent(parts);
  const DWORD slices[] = {1, 255, 258, 4096, 262144, 300000, 2000000};
  for (std::uint16_t method : {0, 8}) {
    for (DWORD slice : slices) {
      // The large one in the extraction's slices and in ones that span its blocks.
      if (parts > 60 && slice != 255 && slice != 300000) continue;
      SCOPED_TRACE(testing::Message() << "method " << method << " slice " << slice
                                      << " parts " << parts);
      OpenFirst({{.name = "mixed.bin", .data = mixed, .method = method}});
      EXPECT_EQ(ReadToEnd(slice), mixed);
      reader.CloseArchive();
    }
  }
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, ReadOfTheRemainingSizeThenZero) {
  for (std::uint16_t method : {0, 8}) {
    OpenFirst({{.name = "a", .data = "0123456789", .method = method}});
    char buffer[32];
    EXPECT_EQ(reader.ReadEntry(buffer, 4), 4u);
    EXPECT_EQ(reader.ReadEntry(buffer, 6), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(reader.ReadEntry(buffer, 32), 0u);
    EXPECT_EQ(reader.ReadEntry(nullptr, 32), 0u);
    EXPECT_EQ(reader.ReadEntry(buffer, 0), 0u);
    reader.CloseArchive();
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, EmptyEntryReadsNothingAndClosesQuietly) {
  for (std::uint16_t method : {0, 8}) {
    OpenFirst({{.name = "empty", .data = "", .method = method}});
    char buffer[255];
    EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(reader.IsEntryIntact());
    reader.CloseArchive();
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, EntryWithSizesAfterItsDataIsReadWithTheCentralHeadersValues) {
  const std::string data = TestBytes(70000, 9, true);
  for (std::uint16_t method : {0, 8}) {
    OpenFirst({{.name = "late sizes", .data = data, .method = method, .flags = 0x8}});
    EXPECT_EQ(ReadToEnd(255), data);
    EXPECT_TRUE(reader.IsEntryIntact());
    reader.CloseArchive();
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, CorruptEntryIsDeliveredInFullAndShownOnlyAtTheNextOpenOrClose) {
  struct Case {
    std::size_t size;
    bool closeArchive;
    std::uint16_t method;
  };
  std::vector<Case> cases;
  for (std::size_t size : {std::size_t{1000}, std::size_t{kZipAheadThreshold} * 3,
                           std::size_t{kPastTheRing} + 1000})
    for (bool closeArchive : {false, true})
      for (std::uint16_t method : {0, 8}) cases.push_back({size, closeArchive, method});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " close " << c.closeArchive
                                    << " size " << c.size);
    const std::string data = TestBytes(c.size, 5, true);
    int before = ExtractErrors();
    OpenFirst({{.name = "bad", .data = data, .method = c.method, .crc = 0x12345678},
               {.name = "good", .data = "fine"}});
    EXPECT_EQ(ReadToEnd(255), data);
    EXPECT_FALSE(reader.IsEntryIntact());
    EXPECT_EQ(ExtractErrors(), before);
    if (c.closeArchive) {
      reader.CloseArchive();
    } else {
      ASSERT_TRUE(reader.NextEntry());
      EXPECT_EQ(ExtractErrors(), before);
      reader.OpenEntry();
    }
    EXPECT_EQ(ExtractErrors(), before + 1);
    reader.CloseArchive();
    EXPECT_EQ(ExtractErrors(), before + 1);
  }
}

TEST_F(UnzipEntryTest, EntryReadInPartIsClosedWithoutTest) {
  for (std::size_t size : {std::size_t{1000}, std::size_t{kZipAheadThreshold} * 3}) {
    OpenFirst({{.name = "bad", .data = TestBytes(size, 5, true), .crc = 1}});
    char buffer[10];
    EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 10u);
    reader.CloseArchive();
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

// Reading the directory while a large entry is open shares the archive with the thread that
// makes the entry's blocks ahead; the entry reads on to the same bytes and CRC.
TEST_F(UnzipEntryTest, DirectoryReadsInTheMiddleOfAnEntryLeaveItsBytesWhole) {
  const std::string data = MixedContent(180);
  for (std::uint16_t method : {0, 8}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    OpenFirst({{.name = "big", .data = data, .method = method}, {.name = "next", .data = "n"}});
    std::string got;
    std::vector<char> buffer(255);
    for (int turn = 0; turn < 3; ++turn) {
      for (int i = 0; i < 1500; ++i) {
        const DWORD count = reader.ReadEntry(buffer.data(), 255);
        got.append(buffer.data(), count);
      }
      ZipEntryInfo info = {};
      ASSERT_TRUE(reader.GetEntryInfo(&info, nullptr, 0));
      EXPECT_EQ(info.uncompressedSize, data.size());
    }
    got += ReadToEnd(255);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(reader.IsEntryIntact());
    ASSERT_TRUE(reader.NextEntry());
    reader.OpenEntry();
    EXPECT_EQ(ReadToEnd(255), "n");
    reader.CloseArchive();
  }
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, LocalHeaderThatDisagreesIsShownAndTheOpenGoesOn) {
  struct Case {
    const char* what;
    void (*lie)(ZipTestEntry&);
  };
  const Case cases[] = {
      {"signature", [](ZipTestEntry& e) { e.localSignature = 0x04034b51; }},
      {"version", [](ZipTestEntry& e) { e.localVersionNeeded = 10; }},
      {"method", [](ZipTestEntry& e) { e.localMethod = 0; }},
      {"crc", [](ZipTestEntry& e) { e.localCrc = 5; }},
      {"name length", [](ZipTestEntry& e) { e.localNameLength = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipTestEntry entry = {.name = "n", .data = "data"};
    c.lie(entry);
    int before = ExtractErrors();
    OpenFirst({entry});
    EXPECT_EQ(ExtractErrors() - before, 1);
    char buffer[255];
    reader.ReadEntry(buffer, sizeof buffer);  // from the local header's offset + 30
    reader.CloseArchive();
  }
}

TEST_F(UnzipEntryTest, LocalHeaderWithBit3NeedsNoCrcOrSizes) {
  OpenFirst({{.name = "n", .data = "data", .flags = 0x8, .localCrc = 5}});
  EXPECT_EQ(ReadToEnd(255), "data");
  reader.CloseArchive();
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, UnsupportedMethodIsNotPrepared) {
  OpenFirst({{.name = "lzma", .data = "not really", .method = 14}});
  EXPECT_EQ(ExtractErrors(), 2);  // the local header's test, then the method's
  char buffer[255];
  EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 0u);
  EXPECT_EQ(ExtractErrors(), 3);
  EXPECT_FALSE(reader.IsEntryIntact());
  reader.CloseArchive();
  EXPECT_EQ(ExtractErrors(), 3);
}

TEST_F(UnzipEntryTest, DamagedDataEndTheReadWithOneMessage) {
  struct Case {
    const char* what;
    ZipTestEntry entry;
    std::size_t sound;  // how many of the bytes delivered are the entry's own; 0: all of them
  };
  // Made on the caller's thread, on a thread of its own, and past that thread's ring.
  for (std::size_t size : {std::size_t{100000}, std::size_t{kZipAheadThreshold} * 3,
                           std::size_t{kPastTheRing} + 1000}) {
    const std::string data = TestBytes(size, 6, true);
    const std::string deflated = RawDeflate(data);
    const Case cases[] = {
        {"invalid deflate data",
         {.name = "x", .data = data, .rawData = std::string(5000, '\xff')}, 0},
        {"deflate stream cut short",
         {.name = "x", .data = data, .rawData = deflated.substr(0, deflated.size() / 2)}, 0},
        {"deflate stream ending 39 bytes before the declared size",
         {.name = "x", .data = data, .rawData = RawDeflate(data.substr(0, size - 39))}, 0},
        {"stored bytes run out",
         {.name = "x", .data = data, .method = 0, .compressedSize = 5000,
          .rawData = data.substr(0, 5000)}, 0},
        // The bytes after the data (the central directory) come too, up to the end of the file.
        {"compressed size past the end of the file",
         {.name = "x", .data = data, .method = 0, .compressedSize = 0xFFFFFF00u,
          .rawData = data.substr(0, 5000)}, 5000},
    };
    for (const Case& c : cases)
    for (bool afterLarge : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << ", size " << size << ", after a large entry "
                                      << afterLarge);
      int before = ExtractErrors();
      if (afterLarge) {
        OpenSecondAfterALargeOne(c.entry);
      } else {
        OpenFirst({c.entry});
      }
      std::string got = ReadToEnd(255);
      EXPECT_LT(got.size(), data.size());
      std::size_t sound = c.sound != 0 ? c.sound : got.size();
      ASSERT_GE(got.size(), sound);
      EXPECT_EQ(got.substr(0, sound), data.substr(0, sound));
      EXPECT_EQ(ExtractErrors() - before, 1);
      char buffer[255];
      EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 0u);
      EXPECT_FALSE(reader.IsEntryIntact());
      reader.CloseArchive();
      EXPECT_EQ(ExtractErrors() - before, 1);
    }
  }
}

// A large entry after the open one is made ahead while the open one is read, on a thread of
// its own; only the open of that same entry takes those blocks, and what it shows is what it
// would have shown unprepared.
TEST_F(UnzipEntryTest, AnEntryMadeAheadServesOnlyItsOwnOpen) {
  // Entries made ahead, and smaller ones made when they are opened.
  for (std::size_t unit : {std::size_t{kZipAheadThreshold}, std::size_t{65536}}) {
  const std::string lead = TestBytes(unit + 5000, 11, true);
  const std::string second = TestBytes(unit * 2, 12, true);
  const std::string third = TestBytes(unit + 7, 13, false);
  struct Case {
    const char* what;
    bool openSecond;
    std::optional<std::uint16_t> secondLocalMethod;  // a local header that disagrees
    int shownAtSecondOpen;
  };
  const Case cases[] = {
      {"every entry opened", true, std::nullopt, 0},
      {"the second entry skipped", false, std::nullopt, 0},
      {"the second entry's local header disagrees", true, std::uint16_t{0}, 1},
  };
  for (const Case& c : cases)
  for (std::uint16_t thirdMethod : {0, 8}) {
    SCOPED_TRACE(testing::Message() << c.what << ", third entry's method " << thirdMethod
                                    << ", entries of about " << unit << " bytes");
    const int before = ExtractErrors();
    OpenFirst({{.name = "lead", .data = lead},
               {.name = "second", .data = second, .localMethod = c.secondLocalMethod},
               {.name = "third", .data = third, .method = thirdMethod},
               {.name = "tail", .data = "t"}});
    std::vector<char> buffer(255);
    reader.ReadEntry(buffer.data(), 255);  // the lead is left unread but for its first slice
    ASSERT_TRUE(reader.NextEntry());
    if (c.openSecond) {
      reader.OpenEntry();
      EXPECT_EQ(ExtractErrors() - before, c.shownAtSecondOpen);
      const std::string got = ReadToEnd(255);
      if (c.shownAtSecondOpen == 0) {
        EXPECT_EQ(got, second);
        EXPECT_TRUE(reader.IsEntryIntact());
      }
    }
    const int beforeThird = ExtractErrors();
    ASSERT_TRUE(reader.NextEntry());
    reader.OpenEntry();
    EXPECT_EQ(ReadToEnd(255), third);
    EXPECT_TRUE(reader.IsEntryIntact());
    ASSERT_TRUE(reader.NextEntry());
    reader.OpenEntry();
    EXPECT_EQ(ReadToEnd(255), "t");
    reader.CloseArchive();
    EXPECT_EQ(ExtractErrors(), beforeThird);
  }
  }
}

// A sound stream that ends before the declared size: every byte it holds is delivered, then
// the read ends as for any other damage, with one message.
TEST_F(UnzipEntryTest, DeflateStreamEndingBeforeTheDeclaredSizeIsShown) {
  const std::string data = TestBytes(1000, 7, true);
  OpenFirst({{.name = "x", .data = data, .uncompressedSize = 0xFFFFFFFFu}});
  EXPECT_EQ(ReadToEnd(255), data);
  EXPECT_EQ(ExtractErrors(), 1);
  char buffer[255];
  EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(reader.IsEntryIntact());
  reader.CloseArchive();
  EXPECT_EQ(ExtractErrors(), 1);
}

TEST_F(UnzipEntryTest, DeflateStreamLongerThanTheDeclaredSizeIsCut) {
  const std::string data = TestBytes(100000, 8, true);
  OpenFirst({{.name = "x", .data = data, .crc = testing_support::Crc32Of(data.substr(0, 700)),
              .uncompressedSize = 700}});
  EXPECT_EQ(ReadToEnd(255), data.substr(0, 700));
  EXPECT_TRUE(reader.IsEntryIntact());
  reader.CloseArchive();
  EXPECT_EQ(ExtractErrors(), 0);
}

TEST_F(UnzipEntryTest, ReadingWithoutAnOpenEntryIsShown) {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "x", .data = "data"});
  PutFile("pkg.zip", BuildZip(archive));
  ASSERT_TRUE(reader.OpenArchive(u"\\pkg.zip"));
  char buffer[8];
  EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 0u);
  EXPECT_EQ(ExtractErrors(), 1);
}

// Each block the reader takes is refused in turn: every walk ends, and an exhausted heap is
// never silent.
TEST_F(UnzipEntryTest, ExhaustedHeapIsShownAndEveryReadEnds) {
  ZipTestArchive archive;
  archive.entries.push_back({.name = "a", .data = TestBytes(300000, 1, true)});
  archive.entries.push_back({.name = "b", .data = TestBytes(3000, 2, false), .method = 0});
  PutFile("pkg.zip", BuildZip(archive));
  bool completed = false;
  for (long takes = 0; takes < 40 && !completed; ++takes) {
    SCOPED_TRACE(takes);
    int before = ExtractErrors();
    std::vector<testing_support::WalkedEntry> entries;
    SetZipHeapLimit(takes);
    BOOL opened = testing_support::WalkArchive(reader, u"\\pkg.zip", entries);
    SetZipHeapLimit(-1);
    completed = opened && entries.size() == 2 && entries[0].data == archive.entries[0].data &&
                entries[1].data == archive.entries[1].data;
    if (!completed) {
      EXPECT_GE(ExtractErrors() - before, 1);
    } else {
      EXPECT_EQ(ExtractErrors(), before);
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace zip_test
