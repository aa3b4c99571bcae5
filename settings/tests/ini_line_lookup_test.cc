// The line lookup's rules, run on texts in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/ini_reader.h"
#include "settings/tests/lookup_case.h"
#include "test_support/temp_device.h"

namespace {

using settings_testing::CaseName;
using settings_testing::kUnchanged;
using settings_testing::LookupCase;

std::string Line(char fill, std::size_t n) { return std::string(n, fill); }

class LineLookupTest : public ::testing::TestWithParam<LookupCase> {
 protected:
  // Must exist during the lookup: names are compared through the ANSI code page, and the
  // double-byte cases below rely on it being 949.
  testing_support::TempDevice device;
};

// A section opens at a line whose first byte is "[" and whose name matches in either case; text
// after the "]" is ignored. It ends at the next line that has "[" first after blanks, so an
// indented header closes a section but can't open one. A second section of the same name isn't
// searched. A missing section leaves the buffer alone, while a section without the key empties it.
TEST_P(LineLookupTest, FollowsLineRules) {
  const LookupCase& c = GetParam();
  char value[INI_VALUE_SIZE];
  std::strcpy(value, kUnchanged);
  IniLines lines(c.text.data(), c.text.size());
  EXPECT_EQ(ReadIniStringFrom(lines, c.section, c.key, value, sizeof value), c.result);
  EXPECT_EQ(std::string(value), c.value);
}

// A 300-byte line is read as a piece of 255 bytes and one of 45: the second piece here begins
// with "URL=" and counts as a line of its own.
const std::string kLongLine = "X=" + Line('p', 253) + "URL=" + Line('q', 40) + "\n";
// At namespace scope because LookupCase keeps just the c_str() pointer, which must stay valid
// while the cases run. 49 bytes is the longest section name the lookup accepts.
const std::string kSection49 = Line('S', 49);
// One byte too long: the text has exactly this header, yet the lookup fails as if the section were
// missing rather than match on a shortened name.
const std::string kSection50 = Line('S', 50);
// "[설정]" in CP949, and the same name with its last trail byte changed.
const std::string kKoreanHeader = "[\xBC\xB3\xC1\xA4]";

// Within the section a line is cut at the first ";", split at the first "=" and trimmed: "URL =
// value ; note" gives "value", "URL=a=b" gives "a=b". "URL;=a" has lost its "=" by then and is
// skipped. The key need match just the start of the name, so "URLS=1" answers for "URL" when it
// comes first, but "CM_URL=x" does not. In TrailLooksLikeLetter the bytes 0x61 and 0x41 end two
// different characters; folding them as letters would return "1" instead of "2".
INSTANTIATE_TEST_SUITE_P(
    Cases, LineLookupTest,
    ::testing::Values(
        LookupCase{"Found", "[BRIVANE]\nURL=http://a/\n", "BRIVANE", "URL", 0, "http://a/"},
        LookupCase{"HeaderOtherCase", "[brivane]\nURL=x\n", "BRIVANE", "URL", 0, "x"},
        LookupCase{"HeaderWithComment", "[BRIVANE] ; settings\nURL=x\n", "BRIVANE", "URL", 0, "x"},
        LookupCase{"HeaderIndented", "  [BRIVANE]\nURL=x\n", "BRIVANE", "URL", -1, kUnchanged},
        LookupCase{"SectionMissing", "[OTHER]\nURL=x\n", "BRIVANE", "URL", -1, kUnchanged},
        LookupCase{"EmptyText", "", "BRIVANE", "URL", -1, kUnchanged},
        LookupCase{"KeyMissing", "[S]\nCM_URL=x\n", "S", "URL", -1, ""},
        LookupCase{"KeyMissingEmptySection", "[S]\n", "S", "URL", -1, ""},
        LookupCase{"KeyInNextSection", "[S]\nA=1\n[T]\nURL=2\n", "S", "URL", -1, ""},
        LookupCase{"IndentedHeaderEndsSection", "[S]\nA=1\n \t[T]\nURL=2\n", "S", "URL", -1, ""},
        LookupCase{"SectionSearchedOnlyFirstTime", "[S]\nA=1\n[S]\nURL=2\n", "S", "URL", -1, ""},
        LookupCase{"KeyOtherCase", "[S]\nurl=x\n", "S", "URL", 0, "x"},
        LookupCase{"KeyIndented", "[S]\n \t URL=x\n", "S", "URL", 0, "x"},
        LookupCase{"SpacesAndComment", "[S]\nURL = value ; note\n", "S", "URL", 0, "value"},
        LookupCase{"CommentedLineSkipped", "[S]\n;URL=value\n", "S", "URL", -1, ""},
        LookupCase{"CommentedLineThenReal", "[S]\n;URL=a\nURL=b\n", "S", "URL", 0, "b"},
        LookupCase{"SemicolonBeforeEquals", "[S]\nURL;=a\nURL=b\n", "S", "URL", 0, "b"},
        LookupCase{"LineWithoutEquals", "[S]\nURL\nURL=5\n", "S", "URL", 0, "5"},
        LookupCase{"EmptyValue", "[S]\nURL=\n", "S", "URL", 0, ""},
        LookupCase{"OnlyComment", "[S]\nURL= ;x\n", "S", "URL", 0, ""},
        LookupCase{"EqualsInValue", "[S]\nURL=a=b\n", "S", "URL", 0, "a=b"},
        LookupCase{"FirstPrefixWins", "[S]\nURLS=1\nURL=2\n", "S", "URL", 0, "1"},
        LookupCase{"TrimmedBothSides", "[S]\nURL\t=  \t v a l \t \r\n", "S", "URL", 0, "v a l"},
        LookupCase{"CrLfLines", "[S]\r\nURL=x\r\n", "S", "URL", 0, "x"},
        LookupCase{"LastLineWithoutLf", "[S]\nURL=x", "S", "URL", 0, "x"},
        LookupCase{"BracketInValue", "[S]\nURL=a[b]\n", "S", "URL", 0, "a[b]"},
        LookupCase{"LineStartingWithEquals", "[S]\n=x\nURL=y\n", "S", "URL", 0, "y"},
        LookupCase{"LongLineInPieces", "[S]\n" + kLongLine, "S", "URL", 0, Line('q', 40)},
        LookupCase{"LongHeaderName", "[" + kSection49 + "]\nK=1\n", kSection49.c_str(), "K", 0, "1"},
        LookupCase{"TooLongHeaderName", "[" + kSection50 + "]\nK=1\n", kSection50.c_str(), "K", -1,
                   kUnchanged},
        LookupCase{"KoreanSection", kKoreanHeader + "\nK=1\n", "\xBC\xB3\xC1\xA4", "K", 0, "1"},
        LookupCase{"KoreanSectionOtherTrail", kKoreanHeader + "\nK=1\n", "\xBC\xB3\xC1\xA5", "K", -1,
                   kUnchanged},
        LookupCase{"TrailLooksLikeLetter", "[S]\n\x81\x61=1\n\x81\x41=2\n", "S", "\x81\x41", 0, "2"},
        LookupCase{"KoreanValue", "[S]\nDIR=\\\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF\\\n",
                   "S", "DIR", 0, "\\\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF\\"},
        LookupCase{"InvalidCp949Bytes", "\xFF\x80\n[S]\n\x80\xFF=1\nURL=\x80\xC8\xFF\n", "S", "URL", 0,
                   "\x80\xC8\xFF"}),
    CaseName);

TEST(LineLookupBuffer, LargestValueFitsTheValueSize) {
  testing_support::TempDevice device;
  // A line is read in pieces of up to 255 bytes and "K=" takes two, so 253 is the longest value a
  // one-byte key can have; the terminator makes it 254 bytes in the buffer.
  const std::string text = "[S]\nK=" + Line('v', 253) + "\n";
  char value[INI_VALUE_SIZE];
  IniLines lines(text.data(), text.size());
  ASSERT_EQ(ReadIniStringFrom(lines, "S", "K", value, sizeof value), 0);
  EXPECT_EQ(std::string(value), Line('v', 253));
}

TEST(LineLookupBuffer, LongerValueIsCutToTheCallersBuffer) {
  testing_support::TempDevice device;
  const std::string text = "[S]\nVersion=1.2.3.4.5.6.7.8.9.10.11\n";
  char value[32];
  std::memset(value, '#', sizeof value);
  IniLines lines(text.data(), text.size());
  // 19 bytes and the terminator fit in 20. The result is still 0, so a caller can't tell a cut
  // value from a whole one by it.
  ASSERT_EQ(ReadIniStringFrom(lines, "S", "Version", value, 20), 0);
  EXPECT_EQ(std::string(value), "1.2.3.4.5.6.7.8.9.1");
  EXPECT_EQ(std::string(value + 20, 12), Line('#', 12));
}

// These refusals return the same -1 as a missing key but, unlike it, don't empty the buffer. Each
// call gets its own IniLines, so no result depends on what an earlier call did to the lines.
TEST(LineLookupBuffer, RefusesBadArgumentsWithoutWriting) {
  testing_support::TempDevice device;
  const std::string text = "[S]\nK=1\n";
  char value[8] = "keep";
  IniLines a(text.data(), text.size());
  EXPECT_EQ(ReadIniStringFrom(a, "S", "K", value, 0), -1);
  IniLines b(text.data(), text.size());
  EXPECT_EQ(ReadIniStringFrom(b, nullptr, "K", value, sizeof value), -1);
  IniLines c(text.data(), text.size());
  EXPECT_EQ(ReadIniStringFrom(c, "S", nullptr, value, sizeof value), -1);
  EXPECT_STREQ(value, "keep");
}

}  // namespace
