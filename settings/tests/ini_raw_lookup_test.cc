// The text-search lookup's rules, run on texts in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/ini_reader.h"
#include "settings/tests/lookup_case.h"

namespace {

using settings_testing::CaseName;
using settings_testing::kUnchanged;
using settings_testing::LookupCase;

// Padding with a byte that is in neither "[S]" nor "A=", to place them around the 4096-byte end.
// In ValueCutByEnd, 4 + 4088 bytes and "A=" reach 4094, so just "12" of "123456" is left; in
// KeyCutByEnd the "A" is byte 4096 and its "=" is lost, so the key isn't found.
std::string Fill(std::size_t n) { return std::string(n, '.'); }

const std::string kSection50(50, 'S');

// Needs no device, as this search compares bytes exactly: a key or section in another case isn't
// found.
class RawLookupTest : public ::testing::TestWithParam<LookupCase> {};

// The section is the first "[name]" in the text, even inside a line, and runs to the next "[",
// even one in a value: in "[S]\nX=a[b\nA=1\n" the key "A=" lies beyond it. The key too is plain
// text, so "XA=5" answers for "A=". A failed search leaves the buffer as it was.
TEST_P(RawLookupTest, FollowsTextSearchRules) {
  const LookupCase& c = GetParam();
  char value[INI_RAW_VALUE_SIZE];
  std::strcpy(value, kUnchanged);
  // How a value ends depends on what follows the section. With a later "[" it ends at the first
  // LF, so a CR before that stays: "1\r". In the last section it ends at the first CR LF, even
  // past a lone LF, so "A=1\nB=2\r\n" gives "1\nB=2"; without a CR LF, the first LF ends it. If no
  // such end is found, the value is the rest of the text.
  EXPECT_EQ(FindRawIniValue(c.text.data(), c.text.size(), c.section, c.key, value, sizeof value),
            c.result);
  EXPECT_EQ(std::string(value), c.value);
}

// Texts in memory keep their CR bytes (reading a file in text mode removes those before LF).
INSTANTIATE_TEST_SUITE_P(
    Cases, RawLookupTest,
    ::testing::Values(
        LookupCase{"Found", "[CP-X501]\nCM_Version=1.2.3\n[LOGSERVER]\nURL=x\n", "CP-X501", "CM_Version=",
                0, "1.2.3"},
        LookupCase{"NextSectionEndsAtLf", "[S]\r\nRequireReboot=1\r\n[T]\r\n", "S", "RequireReboot=", 0,
                "1\r"},
        LookupCase{"LastSectionEndsAtCrLf", "[S]\r\nRequireReboot=1\r\nX=2\n", "S", "RequireReboot=", 0,
                "1"},
        LookupCase{"LastSectionCrLfBeyondLf", "[S]\nA=1\nB=2\r\n", "S", "A=", 0, "1\nB=2"},
        LookupCase{"LastSectionEndsAtLf", "[S]\nA=1\nB=2\n", "S", "A=", 0, "1"},
        LookupCase{"LastSectionRestOfText", "[S]\nA=1", "S", "A=", 0, "1"},
        LookupCase{"NextSectionRestOfText", "[S]\nA=1 [T]", "S", "A=", 0, "1 [T]"},
        LookupCase{"Untrimmed", "[S]\nA= 1 ;c \n[T]\n", "S", "A=", 0, " 1 ;c "},
        LookupCase{"EmptyValue", "[S]\nA=\n[T]\n", "S", "A=", 0, ""},
        LookupCase{"EmptyValueAtEnd", "[S]\nA=", "S", "A=", 0, ""},
        LookupCase{"KeyOtherCase", "[S]\ncm_version=1\n", "S", "CM_Version=", -1, kUnchanged},
        LookupCase{"SectionOtherCase", "[s]\nCM_Version=1\n", "S", "CM_Version=", -1, kUnchanged},
        LookupCase{"SectionMissing", "[T]\nA=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyMissingLastSection", "[S]\nB=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyInNextSection", "[S]\nB=1\n[T]\nA=2\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyBeforeSection", "A=0\n[S]\nB=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyInsideLine", "[S]\nXA=5\n[T]\n", "S", "A=", 0, "5"},
        LookupCase{"KeyOnHeaderLine", "[S] A=5\n[T]\n", "S", "A=", 0, "5"},
        LookupCase{"HeaderIndented", "  [S]\nA=1\n", "S", "A=", 0, "1"},
        LookupCase{"HeaderInsideLine", "x=[S]\nA=1\n", "S", "A=", 0, "1"},
        LookupCase{"BracketInValueStartsNextSection", "[S]\nX=a[b\nA=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"SectionNameIsPrefix", "[SS]\nA=1\n[S]\nA=2\n", "S", "A=", 0, "2"},
        LookupCase{"InvalidCp949Bytes", "\x80\xFF[S]\nA=\xC8\xFF\x80\n", "S", "A=", 0, "\xC8\xFF\x80"},
        LookupCase{"TooLongSectionName", "[" + kSection50 + "]\nA=1\n", kSection50.c_str(), "A=", -1,
                kUnchanged},
        LookupCase{"NulEndsText", std::string("x\0[S]\nA=1\n", 10), "S", "A=", -1, kUnchanged},
        // Only the first 4096 bytes are the text.
        LookupCase{"SectionBeyondText", Fill(4096) + "[S]\nA=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"SectionCutByEnd", Fill(4094) + "[S]\nA=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyBeyondText", "[S]\n" + Fill(4092) + "A=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"KeyCutByEnd", "[S]\n" + Fill(4091) + "A=1\n", "S", "A=", -1, kUnchanged},
        LookupCase{"ValueCutByEnd", "[S]\n" + Fill(4088) + "A=123456\n", "S", "A=", 0, "12"}),
    CaseName);

TEST(RawLookupBuffer, LargestValueFitsTheRawValueSize) {
  const std::string value4092(4092, 'v');
  // The 4 bytes of "[x]=" and the 4092 of the value make exactly the 4096 that are examined, so
  // the tail stays out. With its terminator the value needs 4093 bytes of the buffer.
  const std::string text = "[x]=" + value4092 + "tail beyond the examined text";
  char value[INI_RAW_VALUE_SIZE];
  ASSERT_EQ(FindRawIniValue(text.data(), text.size(), "x", "=", value, sizeof value), 0);
  EXPECT_EQ(std::string(value), value4092);
}

TEST(RawLookupBuffer, LongerValueIsCutToTheCallersBuffer) {
  const std::string text = "[S]\nCM_Version=0123456789ABCDEFGHIJKL\n[T]\n";
  char value[32];
  std::memset(value, '#', sizeof value);
  // A capacity of 20 keeps 19 bytes and a terminator. The cut isn't reported, and the '#' bytes
  // from 20 on show that nothing was written past the capacity.
  ASSERT_EQ(FindRawIniValue(text.data(), text.size(), "S", "CM_Version=", value, 20), 0);
  EXPECT_EQ(std::string(value), "0123456789ABCDEFGHI");
  EXPECT_EQ(std::string(value + 20, 12), std::string(12, '#'));
}

// A null section or key and a capacity of 0 give -1, the same result as text that isn't found.
TEST(RawLookupBuffer, RefusesBadArgumentsWithoutWriting) {
  const std::string text = "[S]\nA=1\n";
  char value[8] = "keep";
  EXPECT_EQ(FindRawIniValue(text.data(), text.size(), "S", "A=", value, 0), -1);
  EXPECT_EQ(FindRawIniValue(text.data(), text.size(), nullptr, "A=", value, sizeof value), -1);
  EXPECT_EQ(FindRawIniValue(text.data(), text.size(), "S", nullptr, value, sizeof value), -1);
  EXPECT_STREQ(value, "keep");
}

}  // namespace
