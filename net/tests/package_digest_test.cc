// The digest check of a package file on a temporary handset.
#include <gtest/gtest.h>

#include <string>

#include "ce/files.h"
#include "ce/handles.h"
#include "net/package_digest.h"
#include "test_support/temp_device.h"

namespace {

// Digests are written as 64 hex digits, two for each of 32 bytes. kAbc belongs to the contents
// "abc", kEmpty to a file of no bytes and kMillionA to a million letters "a".
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kAbcUpper[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

class PackageDigestTest : public ::testing::Test {
 protected:
  testing_support::TempDevice device_;
};

TEST_F(PackageDigestTest, TheFileMustHaveTheGivenDigest) {
  device_.WriteHostFile("Temp/abc.zip", "abc");
  device_.WriteHostFile("Temp/empty.zip", "");
  // Many read chunks, the last one short.
  device_.WriteHostFile("Temp/big.zip", std::string(1000000, 'a'));
  // "\임시\패키지.zip" in CP949.
  device_.WriteHostFile("임시/패키지.zip", "abc");
  std::string lastDigitOff = kAbc;
  // Changes "ad" at the end to "ac", and below "ba" at the start to "ca", so a comparison that
  // skipped the first or last byte would be noticed.
  lastDigitOff.back() = 'c';
  std::string firstDigitOff = kAbc;
  firstDigitOff.front() = 'c';
  std::string mixedCase = kAbc;
  // Takes each third digit from the upper-case text, giving "Ba7816Bf" at the start. The digits
  // keep their values, so the digest still has to match.
  for (std::size_t i = 0; i < mixedCase.size(); i += 3) mixedCase[i] = kAbcUpper[i];
  struct Case {
    const char* path;
    std::string expected;
    BOOL matches;
  } cases[] = {
      {"\\Temp\\abc.zip", kAbc, TRUE},
      {"\\Temp\\abc.zip", kAbcUpper, TRUE},
      {"\\Temp\\abc.zip", mixedCase, TRUE},
      {"\\temp\\ABC.ZIP", kAbc, TRUE},
      {"\\Temp\\empty.zip", kEmpty, TRUE},
      {"\\Temp\\big.zip", kMillionA, TRUE},
      {"\\\xC0\xD3\xBD\xC3\\\xC6\xD0\xC5\xB0\xC1\xF6.zip", kAbc, TRUE},
      {"\\Temp\\abc.zip", lastDigitOff, FALSE},
      {"\\Temp\\abc.zip", firstDigitOff, FALSE},
      {"\\Temp\\abc.zip", kEmpty, FALSE},
      {"\\Temp\\empty.zip", kAbc, FALSE},
      {"\\Temp\\big.zip", kAbc, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.expected);
    EXPECT_EQ(PackageDigestMatches(c.path, c.expected.c_str()), c.matches);
  }
}

TEST_F(PackageDigestTest, OnlySixtyFourHexDigitsAreADigest) {
  device_.WriteHostFile("Temp/abc.zip", "abc");
  const std::string abc = kAbc;
  // Several of these are exactly 64 characters long, such as 31 digits, "g" and 32 digits, so
  // checking the length alone would not refuse them.
  const std::string malformed[] = {
      "",
      abc.substr(0, 63),                  // one digit short
      abc + "0",                          // one digit over
      abc.substr(0, 62),                  // one byte short
      " " + abc,                          // untrimmed
      abc + " ",
      abc + "\r",
      abc + "\n",
      "0x" + abc.substr(0, 62),
      abc.substr(0, 31) + "g" + abc.substr(32),
      abc.substr(0, 32) + " " + abc.substr(32, 31),
      abc.substr(0, 63) + "\xBE",         // a CP949 lead byte in the last place
      "-" + abc.substr(1),
      std::string(64, 'z'),
  };
  for (const std::string& text : malformed) {
    SCOPED_TRACE("[" + text + "]");
    EXPECT_FALSE(PackageDigestMatches("\\Temp\\abc.zip", text.c_str()));
  }
  EXPECT_FALSE(PackageDigestMatches("\\Temp\\abc.zip", nullptr));
}

TEST_F(PackageDigestTest, AFileThatCannotBeReadNeverMatches) {
  device_.WriteHostFile("Temp/abc.zip", "abc");
  // Writing a file inside it makes folder.zip a folder, so its path names something that exists
  // but is no file.
  device_.WriteHostFile("Temp/folder.zip/inside", "abc");
  // 6 + 300 + 4 = 310 characters, beyond MAX_PATH. The string has to outlive the array below,
  // which keeps only its pointer.
  const std::string tooLong = "\\Temp\\" + std::string(300, 'n') + ".zip";
  const char* unreadable[] = {
      "\\Temp\\missing.zip",
      "\\NoSuchFolder\\abc.zip",
      "\\Temp\\folder.zip",
      "\\Temp\\..\\Temp\\abc.zip",
      tooLong.c_str(),
      nullptr,
  };
  for (const char* path : unreadable) {
    SCOPED_TRACE(path ? path : "(null)");
    // kAbc is the right digest for abc.zip, so the path with ".." would match if it were followed;
    // it is expected to be refused instead.
    EXPECT_FALSE(PackageDigestMatches(path, kAbc));
  }

  // A file held open for writing without sharing can't be opened to be read; once it is closed
  // the same call matches.
  HANDLE writer = CreateFileW(u"\\Temp\\abc.zip", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_EXISTING leaves "abc" in the file; a truncating open would make the last check fail.
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(PackageDigestMatches("\\Temp\\abc.zip", kAbc));
  CloseHandle(writer);
  EXPECT_TRUE(PackageDigestMatches("\\Temp\\abc.zip", kAbc));
}

}  // namespace
