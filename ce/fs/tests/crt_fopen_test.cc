/*
 * Checks that ce::fopen returns ordinary std::FILE streams that follow the device's rules on
 * letter case, ANSI path bytes, line ends in text mode, errno and file sharing. Each test creates
 * its TempDevice first, since the device paths resolve on it, and compares the raw host bytes with
 * what goes through the stream. A stream that wrote must be closed before the host bytes are
 * compared, because until then they may still sit in its buffer.
 */
#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ce/crt.h"
#include "ce/files.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

// Stops at the first read that gives nothing, which is either the end or an error, so a test that
// must tell them apart checks feof. The seven-byte buffer makes the reads cross line ends at odd
// places.
std::string ReadAll(std::FILE* f) {
  std::string out;
  char buf[7];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(CrtFopen, TextModeTurnsCrLfIntoLfWhereverTheBuffersSplit) {
  TempDevice device;
  // CR LF pairs, a lone CR, CR CR LF and a CR at the very end.
  const std::string raw = "[BRIVANE]\r\nA=1\r\nB=2\rC\r\r\nD=\xB1\xE2\r\n\r\n" +
                          std::string(5000, 'x') + "\r\nE\r";
  // Only a CR directly before an LF goes: the one after B=2 stays, CR CR LF keeps its first CR,
  // and the final CR stays because no LF follows it.
  const std::string text = "[BRIVANE]\nA=1\nB=2\rC\r\nD=\xB1\xE2\n\n" + std::string(5000, 'x') +
                           "\nE\r";
  device.WriteHostFile("Temp/t.ini", raw);
  // The stream's buffer size decides where each read of the file ends, so every split of a
  // CR LF pair comes up with some size.
  for (std::size_t bufferSize : {1, 2, 3, 5, 8, 13, 4096, 0}) {
    SCOPED_TRACE(bufferSize);
    std::FILE* f = ce::fopen("\\TEMP\\T.INI", "r");
    ASSERT_NE(f, nullptr);
    // setvbuf must come before the first read; size 0 in the list keeps the default buffer.
    if (bufferSize) setvbuf(f, nullptr, _IOFBF, bufferSize);
    EXPECT_EQ(ReadAll(f), text);
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(std::fclose(f), 0);
  }
  std::FILE* f = ce::fopen("\\Temp\\t.ini", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), raw);
  std::fclose(f);
}

TEST(CrtFopen, FgetsReadsLinesWithoutTheirCr) {
  TempDevice device;
  device.WriteHostFile("local.ini", "[VERSION]\r\nCM=2.1.0\r\nLAUNCHER=1.4");
  std::FILE* f = ce::fopen("\\local.ini", "r");
  ASSERT_NE(f, nullptr);
  char line[260];
  std::string lines;
  while (std::fgets(line, sizeof line, f)) lines += std::string(line) + "|";
  EXPECT_EQ(lines, "[VERSION]\n|CM=2.1.0\n|LAUNCHER=1.4|");
  EXPECT_TRUE(std::feof(f));
  std::fclose(f);
}

TEST(CrtFopen, PathsAreInTheAnsiCodePage) {
  TempDevice device;
  device.WriteHostFile("프로그램 파일/ORVAN-AIRVEX CM/local.ini", "ok");
  // "\프로그램 파일\orvan-airvex cm\local.ini" in CP949.
  const char path[] = "\\\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF\\orvan-airvex cm\\local.ini";
  std::FILE* f = ce::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "ok");
  std::fclose(f);
}

TEST(CrtFopen, WritingModes) {
  TempDevice device;
  std::FILE* f = ce::fopen("\\out.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("line 1\nline 2\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(device.ReadHostFile("out.txt"), "line 1\r\nline 2\r\n");

  f = ce::fopen("\\OUT.TXT", "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("tail\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  // Appending in binary adds the LF untouched, so the file now mixes both line ends.
  EXPECT_EQ(device.ReadHostFile("out.txt"), "line 1\r\nline 2\r\ntail\n");

  f = ce::fopen("\\out.txt", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(device.ReadHostFile("out.txt"), "");
}

TEST(CrtFopen, FailuresSetErrno) {
  TempDevice device;
  struct Case {
    const char* path;
    const char* mode;
    int error;
  } cases[] = {
      {"\\missing.txt", "r", ENOENT},
      {"\\Nowhere\\new.txt", "w", ENOENT},
      {"\\..\\x.txt", "r", EINVAL},
      {"\\x.txt", "q", EINVAL},
  };
  for (const Case& c : cases) {
    // Cleared so that a value left by the row before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(ce::fopen(c.path, c.mode), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  const std::string longPath = "\\" + std::string(300, 'a');
  EXPECT_EQ(ce::fopen(longPath.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(CrtFopen, StreamsTakePartInSharing) {
  TempDevice device;
  device.WriteHostFile("s.txt", "x");
  HANDLE h = CreateFileW(u"\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_EQ(ce::fopen("\\s.txt", "r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  CloseHandle(h);
  std::FILE* f = ce::fopen("\\s.txt", "r");
  ASSERT_NE(f, nullptr);
  // The open stream holds a device handle, so the delete fails until fclose.
  EXPECT_FALSE(DeleteFileW(u"\\s.txt"));
  std::fclose(f);
  EXPECT_TRUE(DeleteFileW(u"\\s.txt"));
}

}  // namespace
