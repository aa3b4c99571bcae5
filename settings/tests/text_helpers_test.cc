// Conversions between the handset's 8-bit texts and UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "settings/text_helpers.h"
#include "test_support/temp_device.h"

namespace {

// "\프로그램 파일" in CP949.
constexpr char kFolderAnsi[] = "\\\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF";
// 8 UTF-16 units here but 14 bytes in the 8-bit form: the six Hangul take two bytes each, the
// backslash and the space one.
constexpr char16_t kFolderWide[] = u"\\프로그램 파일";

TEST(WideLength, CountsUnitsBeforeTerminator) {
  EXPECT_EQ(WideLength(nullptr), 0);
  EXPECT_EQ(WideLength(u""), 0);
  EXPECT_EQ(WideLength(kFolderWide), 8);
}

TEST(AnsiToWide, ConvertsThroughAnsiCodePage) {
  testing_support::TempDevice device;
  WCHAR out[16];
  EXPECT_EQ(AnsiToWide(out, kFolderAnsi, 16, CP_ACP), out);
  EXPECT_EQ(std::u16string(out), kFolderWide);
}

// Null arguments are refused before anything is written, but a buffer that is too small has been
// emptied by the time null comes back.
TEST(AnsiToWide, TooSmallOrNullGivesNull) {
  testing_support::TempDevice device;
  WCHAR out[16] = u"keep";
  EXPECT_EQ(AnsiToWide(out, nullptr, 16, CP_ACP), nullptr);
  EXPECT_EQ(std::u16string(out), u"keep");
  EXPECT_EQ(AnsiToWide(nullptr, kFolderAnsi, 16, CP_ACP), nullptr);
  // Eight characters and the terminator don't fit in eight units: the result is empty.
  EXPECT_EQ(AnsiToWide(out, kFolderAnsi, 8, CP_ACP), nullptr);
  EXPECT_EQ(std::u16string(out), u"");
}

TEST(AnsiToWide, InvalidBytesBecomeQuestionMarks) {
  testing_support::TempDevice device;
  WCHAR out[16];
  // The "z" also ends the \x80 escape: a hex digit in its place, such as "b", would be read as
  // part of it.
  ASSERT_EQ(AnsiToWide(out, "a\x80z\xFF", 16, CP_ACP), out);
  EXPECT_EQ(std::u16string(out), u"a?z?");
}

TEST(WideToAnsi, ConvertsThroughAnsiCodePage) {
  testing_support::TempDevice device;
  char out[32];
  // Two bytes for each unit and for the terminator: (8 + 1) * 2 = 18, enough for the 14 bytes and
  // terminator and within the 32 of out.
  const int capacity = (WideLength(kFolderWide) + 1) * 2;
  EXPECT_EQ(WideToAnsi(out, kFolderWide, capacity, CP_ACP), out);
  EXPECT_EQ(std::string(out), kFolderAnsi);
}

TEST(WideToAnsi, MissingCharacterBecomesQuestionMark) {
  testing_support::TempDevice device;
  char out[8];
  // U+0E01, a Thai letter, isn't in code page 949.
  EXPECT_EQ(WideToAnsi(out, u"a\u0E01b", 8, CP_ACP), out);
  EXPECT_EQ(std::string(out), "a?b");
}

TEST(WideToAnsi, TooSmallOrNullGivesNull) {
  testing_support::TempDevice device;
  char out[8] = "keep";
  EXPECT_EQ(WideToAnsi(out, nullptr, 8, CP_ACP), nullptr);
  EXPECT_EQ(std::string(out), "keep");
  // Eight bytes and a terminator need nine, so the conversion fails and "keep" is gone.
  EXPECT_EQ(WideToAnsi(out, u"abcdefgh", 8, CP_ACP), nullptr);
  EXPECT_EQ(std::string(out), "");
  EXPECT_EQ(WideToAnsi(out, u"a", 0, CP_ACP), nullptr);
}

}  // namespace
