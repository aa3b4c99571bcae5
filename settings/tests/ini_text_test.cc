// Byte comparison and trimming that both INI lookups rest on.
#include <gtest/gtest.h>

#include <string>

#include "settings/ini_reader.h"
#include "test_support/temp_device.h"

namespace {

struct CompareCase {
  const char* name;
  // A std::string keeps bytes after a NUL, which StopsAtCommonTerminator needs to show that they
  // don't count.
  std::string a;
  std::string b;
  std::size_t n;
  // Exactly -1, 0 or 1, not just a sign.
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareNoCaseTest : public ::testing::TestWithParam<CompareCase> {
 protected:
  testing_support::TempDevice device;  // ANSI code page 949
};

TEST_P(CompareNoCaseTest, GivesOrder) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareNoCase(c.a.c_str(), c.b.c_str(), c.n), c.expected);
}

// n counts bytes, not characters, and a terminator within it orders below other bytes: "ab" comes
// before "abc" at 3. Letters are folded before ordering, so "B" follows "a" although 0x42 is less
// than 0x61. Bytes count as unsigned: 0xB0 as a signed char would be negative and come before "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareNoCaseTest,
    ::testing::Values(
        CompareCase{"SameCase", "URL", "URL", 3, 0},
        CompareCase{"OtherCase", "uRl", "URL", 3, 0},
        CompareCase{"OnlyNBytes", "URLS=1", "URL", 3, 0},
        CompareCase{"HeaderWithComment", "[brivane] ; settings\n", "[BRIVANE]", 9, 0},
        CompareCase{"SmallerByte", "abc", "abd", 3, -1},
        CompareCase{"GreaterByte", "abd", "abc", 3, 1},
        CompareCase{"FoldedBeforeOrdering", "B", "a", 1, 1},
        CompareCase{"ShorterIsSmaller", "ab", "abc", 3, -1},
        CompareCase{"LongerIsGreater", "abc", "ab", 3, 1},
        CompareCase{"DifferenceBeyondN", "abc", "abd", 2, 0},
        CompareCase{"ZeroBytes", "x", "y", 0, 0},
        CompareCase{"StopsAtCommonTerminator", std::string("a\0x", 3), std::string("a\0y", 3), 3, 0},
        // 0x81 0x41 and 0x81 0x61 are two different Hangul syllables whose trail bytes look
        // like 'A' and 'a': they must not fold together.
        CompareCase{"TrailByteNotFolded", "\x81\x41", "\x81\x61", 2, -1},
        CompareCase{"TrailByteNotFoldedOtherWay", "\x81\x61", "\x81\x41", 2, 1},
        CompareCase{"SameHangul", "\xBC\xB3\xC1\xA4", "\xBC\xB3\xC1\xA4", 4, 0},
        CompareCase{"OtherHangul", "\xBC\xB3\xC1\xA4", "\xBC\xB3\xC1\xA5", 4, -1},
        CompareCase{"AsciiAfterHangulFolds", "\xB0\xA1" "A", "\xB0\xA1" "a", 3, 0},
        CompareCase{"HighByteAboveAscii", "\xB0\xA1", "a", 1, 1},
        CompareCase{"InvalidBytesExact", "\x80\xFF", "\x80\xFF", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string in;
  std::string left;
  std::string right;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

// Each side gets its own copy of the input, as both functions work in place.
TEST_P(TrimTest, RemovesOnlyItsOwnBytes) {
  const TrimCase& c = GetParam();
  std::string left = c.in;
  TrimLeft(left.data());
  // TrimLeft changes the bytes but not the string's size, so the result is read up to its
  // terminator through c_str().
  EXPECT_EQ(std::string(left.c_str()), c.left);
  std::string right = c.in;
  TrimRight(right.data());
  EXPECT_EQ(std::string(right.c_str()), c.right);
}

// The left side stops at anything but a space or tab, so " \t\r\n " keeps "\r\n "; the right side
// also takes CR and LF and leaves nothing. "\v" stays on both sides, though isspace() would count
// it as blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"Empty", "", "", ""},
                      TrimCase{"NothingToTrim", "a b", "a b", "a b"},
                      TrimCase{"SpacesAndTabs", " \t a b \t", "a b \t", " \t a b"},
                      TrimCase{"LineEnd", "  v\r\n", "v\r\n", "  v"},
                      // Only the right side removes CR and LF.
                      TrimCase{"LeadingLineEnd", "\r\nv", "\r\nv", "\r\nv"},
                      TrimCase{"OnlyBlanks", " \t\r\n ", "\r\n ", ""},
                      TrimCase{"OtherControlKept", "\vv\v", "\vv\v", "\vv\v"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
