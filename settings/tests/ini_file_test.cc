// Both lookups on files of the device: the failure table, device paths, text mode, and the
// INI file object's own bookkeeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "settings/ini_file.h"
#include "settings/ini_reader.h"
#include "settings/tests/lookup_case.h"
#include "test_support/temp_device.h"

namespace {

using settings_testing::kUnchanged;

// The Connection Manager's local.ini as callers name it: CP949 bytes, the folder's case
// differing from the host's.
constexpr char kDevicePath[] = "\\\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF\\ORVAN-AIRVEX CM\\local.ini";
constexpr char kHostPath[] = "프로그램 파일/orvan-airvex cm/local.ini";

// One file put through both the line lookup and the text search, which differ in what a failure
// leaves behind: when the section exists but the key doesn't, the line lookup empties the caller's
// buffer, while the text search leaves it as it was.
struct FailureCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  const char* section;
  const char* key;  // the line lookup's key; the text search looks for key + "="
  // 0 for found, -1 for not found; the test also derives GetString's expected bool from it, true
  // just for 0.
  int lineResult;
  std::string lineValue;
  int rawResult;
  std::string rawValue;
};

// googletest finds this overload by the argument's type and prints the case's name in failures
// instead of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTableTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  testing_support::TempDevice device;
};

// Puts the same question to ReadIniString, CIniFile::GetString and GetRawValue. The first two must
// agree on result and buffer, so they share lineResult and lineValue.
TEST_P(FailureTableTest, CallersBufferAsPromised) {
  const FailureCase& c = GetParam();
  if (c.file) device.WriteHostFile(kHostPath, *c.file);

  char lineValue[INI_VALUE_SIZE];
  // The mark goes in before each call; otherwise a lookup that wrote nothing would show the text
  // left by the one before it and could pass for a find.
  std::strcpy(lineValue, kUnchanged);
  EXPECT_EQ(ReadIniString(kDevicePath, c.section, c.key, lineValue, sizeof lineValue), c.lineResult);
  EXPECT_EQ(std::string(lineValue), c.lineValue);

  CIniFile ini;
  ini.SetPath(kDevicePath);
  std::strcpy(lineValue, kUnchanged);
  EXPECT_EQ(ini.GetString(c.section, c.key, lineValue, sizeof lineValue), c.lineResult == 0);
  EXPECT_EQ(std::string(lineValue), c.lineValue);

  char rawValue[INI_RAW_VALUE_SIZE];
  std::strcpy(rawValue, kUnchanged);
  // A named string, since search.c_str() must stay valid through the call.
  const std::string search = std::string(c.key) + "=";
  EXPECT_EQ(ini.GetRawValue(kDevicePath, c.section, search.c_str(), rawValue, sizeof rawValue),
            c.rawResult);
  EXPECT_EQ(std::string(rawValue), c.rawValue);
}

// EmptyValue and KeyMissing both leave "" after the line lookup, so just the result, 0 or -1,
// tells them apart. The [X] header in EmptyValue gives the text search a following section, so its
// value ends at the first LF, here at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTableTest,
    ::testing::Values(
        FailureCase{"FileMissing", std::nullopt, "CM_VERSION", "Version", -1, kUnchanged, -1, kUnchanged},
        FailureCase{"SectionMissing", "[AL_VERSION]\nVersion=1\n", "CM_VERSION", "Version", -1, kUnchanged,
                    -1, kUnchanged},
        FailureCase{"KeyMissing", "[CM_VERSION]\nZipFile=cm.zip\n", "CM_VERSION", "Version", -1, "", -1,
                    kUnchanged},
        FailureCase{"EmptyValue", "[CM_VERSION]\nVersion=\n[X]\n", "CM_VERSION", "Version", 0, "", 0, ""},
        FailureCase{"Found", "[CM_VERSION]\nVersion=2.0.1\nZipFile=cm.zip\n", "CM_VERSION", "Version", 0,
                    "2.0.1", 0, "2.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFileText, CrLfReadsAsLf) {
  testing_support::TempDevice device;
  device.WriteHostFile("Temp/update.ini",
                       "[CP-X501]\r\nCM_Version=1.5\r\nRequireReboot=1.2\r\n[LOGSERVER]\r\nURL=127.0.0.127\r\n");
  CIniFile ini;
  ini.SetPath("\\temp\\UPDATE.INI");
  char value[INI_RAW_VALUE_SIZE] = "";
  // In a section followed by another, the value ends at the LF: no CR may reach it.
  ASSERT_EQ(ini.GetRawValue("\\temp\\UPDATE.INI", "CP-X501", "RequireReboot=", value, sizeof value), 0);
  EXPECT_EQ(std::string(value), "1.2");
  ASSERT_EQ(ini.GetRawValue("\\temp\\UPDATE.INI", "LOGSERVER", "URL=", value, sizeof value), 0);
  EXPECT_EQ(std::string(value), "127.0.0.127");
  ASSERT_TRUE(ini.GetString("LOGSERVER", "URL", value, sizeof value));
  EXPECT_EQ(std::string(value), "127.0.0.127");
}

TEST(IniFileText, OnlyTheFirst4096BytesAreSearched) {
  testing_support::TempDevice device;
  std::string text = "[LOGSERVER]\nURL=127.0.0.127\n";
  while (text.size() < 5000) text += "; padding padding padding padding padding\n";
  text += "[CP-X501]\nCM_Version=9.9\n";
  device.WriteHostFile("Temp/update.ini", text);
  CIniFile ini;
  ini.SetPath("\\Temp\\update.ini");
  char value[INI_RAW_VALUE_SIZE] = "cleared";
  EXPECT_EQ(ini.GetRawValue("\\Temp\\update.ini", "CP-X501", "CM_Version=", value, sizeof value), -1);
  EXPECT_STREQ(value, "cleared");
  // The line lookup reads the whole file.
  EXPECT_TRUE(ini.GetString("CP-X501", "CM_Version", value, sizeof value));
  EXPECT_STREQ(value, "9.9");
}

TEST(IniFileText, LongLinesAreReadInPieces) {
  testing_support::TempDevice device;
  // 2 + 253 bytes fill the first 255-byte piece exactly, so "URL=" opens the second and is taken
  // for a key at the start of a line. One 'p' more or fewer would move it off that boundary.
  const std::string longLine = "X=" + std::string(253, 'p') + "URL=" + std::string(40, 'q') + "\n";
  ASSERT_EQ(longLine.size(), 300u);
  device.WriteHostFile("a.ini", "[S]\n" + longLine);
  char value[INI_VALUE_SIZE] = "";
  ASSERT_EQ(ReadIniString("\\a.ini", "S", "URL", value, sizeof value), 0);
  EXPECT_EQ(std::string(value), std::string(40, 'q'));
}

TEST(IniFileObject, LookupsFollowTheLastPath) {
  testing_support::TempDevice device;
  device.WriteHostFile("a.ini", "[S]\nK=a\n");
  device.WriteHostFile("b.ini", "[S]\nK=b\n");
  CIniFile ini;
  char value[INI_VALUE_SIZE] = "";
  ini.SetPath("\\a.ini");
  ASSERT_TRUE(ini.GetString("S", "K", value, sizeof value));
  EXPECT_STREQ(value, "a");
  ini.SetPath("\\b.ini");
  ASSERT_TRUE(ini.GetString("S", "K", value, sizeof value));
  EXPECT_STREQ(value, "b");
  // The text search reads the path it is given, not the object's.
  ASSERT_EQ(ini.GetRawValue("\\a.ini", "S", "K=", value, sizeof value), 0);
  EXPECT_STREQ(value, "a");
  // Every lookup reads the file afresh.
  device.WriteHostFile("b.ini", "[S]\nK=changed\n");
  ASSERT_TRUE(ini.GetString("S", "K", value, sizeof value));
  EXPECT_STREQ(value, "changed");
}

TEST(IniFileObject, PathTooLongIsNotCut) {
  testing_support::TempDevice device;
  // Cut to its first 259 bytes, the path given below would name this file: it must not be read.
  std::string folders;
  for (int i = 0; i < 126; ++i) folders += "d/";
  device.WriteHostFile(folders + "kk.ini", "[S]\nK=wrong file\n");
  std::string devicePath = "\\";
  for (int i = 0; i < 126; ++i) devicePath += "d\\";
  // 1 + 126 * 2 + 7 = 260 bytes. The first 259 end in "kk.ini", the file written above, so a cut
  // path would give "wrong file" instead of failing.
  devicePath += "kk.inix";
  ASSERT_EQ(devicePath.size(), 260u);
  CIniFile ini;
  ini.SetPath(devicePath.c_str());
  char value[INI_VALUE_SIZE] = "keep";
  EXPECT_FALSE(ini.GetString("S", "K", value, sizeof value));
  EXPECT_STREQ(value, "keep");
}

TEST(IniFileObject, TablesReleaseTheirBlocks) {
  CIniFile ini;
  EXPECT_EQ(ini.tableA.Count(), 0);
  EXPECT_EQ(ini.tableA.At(0), nullptr);
  for (int i = 0; i < 25; ++i) {
    // The tables hold addresses as integers and take over the blocks: releasing a table frees
    // them, so the test must not free them itself.
    ASSERT_TRUE(ini.tableA.Add(reinterpret_cast<UINT_PTR>(std::malloc(16))));
    ASSERT_TRUE(ini.tableB.Add(reinterpret_cast<UINT_PTR>(std::malloc(16))));
  }
  ini.blockA = std::malloc(8);
  ini.blockB = std::malloc(8);
  ASSERT_EQ(ini.tableA.Count(), 25);
  EXPECT_NE(ini.tableA.At(24), nullptr);
  // Valid indexes run from 0 to Count() - 1, here 24; one past either end gives null.
  EXPECT_EQ(ini.tableA.At(25), nullptr);
  EXPECT_EQ(ini.tableA.At(-1), nullptr);

  ini.ReleaseTableA();
  EXPECT_EQ(ini.tableA.Count(), 0);
  EXPECT_EQ(ini.blockA, nullptr);
  EXPECT_EQ(ini.tableB.Count(), 25) << "each table is released on its own";
  // tableB's blocks and blockB are freed by SetPath; a leak shows under the sanitizer build.
  ini.SetPath("\\x.ini");
  EXPECT_EQ(ini.tableB.Count(), 0);
  EXPECT_EQ(ini.blockB, nullptr);
}

}  // namespace
