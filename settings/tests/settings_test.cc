// brivaner.ini next to the program: required keys, defaults, and what a failed load leaves.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "settings/settings.h"
#include "test_support/temp_device.h"

namespace {

// The program runs as "\프로그램 파일\orvan-airvex cm\Brivaner.exe" on the default device.
constexpr char kIniHostPath[] = "프로그램 파일/orvan-airvex cm/brivaner.ini";
constexpr char16_t kProgramFolder[] = u"\\프로그램 파일\\orvan-airvex cm";
constexpr char16_t kMark[] = u"<before>";

WCHAR* const kGlobals[] = {g_url,      g_cmUrl,           g_alUrl,          g_serverIni,
                           g_localIni, g_cmWorkingFolder, g_alWorkingFolder, g_caFile};

// What each global holds after the load, in the order they are read.
using Expected = std::array<std::u16string, 8>;

class LoadSettingsTest : public ::testing::Test {
 protected:
  // Every global starts with a mark, so a global the load doesn't reach shows it.
  void SetUp() override {
    for (WCHAR* global : kGlobals) std::char_traits<char16_t>::copy(global, kMark, 9);
  }
  void ExpectGlobals(const Expected& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(std::u16string(kGlobals[i]), expected[i]) << "global " << i;
  }

  testing_support::TempDevice device;
};

TEST_F(LoadSettingsTest, NoFileFailsAndTouchesNothing) {
  EXPECT_EQ(LoadSettings(), FALSE);
  ExpectGlobals({kMark, kMark, kMark, kMark, kMark, kMark, kMark, kMark});
}

TEST_F(LoadSettingsTest, NoSectionFailsAndTouchesNothing) {
  device.WriteHostFile(kIniHostPath, "[OTHER]\nURL=u\nCM_URL=c\nAL_URL=a\nCA_FILE=\\ca.pem\n");
  EXPECT_EQ(LoadSettings(), FALSE);
  ExpectGlobals({kMark, kMark, kMark, kMark, kMark, kMark, kMark, kMark});
}

TEST_F(LoadSettingsTest, RequiredOnlyGivesDefaults) {
  device.WriteHostFile(kIniHostPath, "[BRIVANE]\r\nURL=http://u/\r\nCM_URL=http://c/\r\nAL_URL=http://a/\r\n");
  EXPECT_EQ(LoadSettings(), TRUE);
  ExpectGlobals({u"http://u/", u"http://c/", u"http://a/", u"update.ini", u"local.ini", kProgramFolder,
                 kProgramFolder, u""});
}

TEST_F(LoadSettingsTest, AllEightAreConvertedFromCp949) {
  // "\임시\" (a Korean folder) in CP949.
  device.WriteHostFile(kIniHostPath,
                       "; settings\n[brivane] ; ours\n"
                       "URL = http://u/ ; unused\nCM_URL=http://c/\nAL_URL=http://a/\n"
                       "SERVER_INI=up.ini\nLOCAL_INI=lo.ini\n"
                       "CM_WORKING_FOLDER=\\\xC0\xD3\xBD\xC3\\\nAL_WORKING_FOLDER=\\Temp\\\n"
                       "CA_FILE = \\\xC0\xD3\xBD\xC3\\ca.pem ; the operator's\n");
  EXPECT_EQ(LoadSettings(), TRUE);
  ExpectGlobals({u"http://u/", u"http://c/", u"http://a/", u"up.ini", u"lo.ini", u"\\임시\\", u"\\Temp\\",
                 u"\\임시\\ca.pem"});
}

TEST_F(LoadSettingsTest, MissingRequiredKeyStopsThere) {
  // "AL_URL" is in the file but is read after the missing "CM_URL", so it isn't stored.
  device.WriteHostFile(kIniHostPath,
                       "[BRIVANE]\nCA_FILE=\\ca.pem\nURL=http://u/\nAL_URL=http://a/\nSERVER_INI=s\n");
  EXPECT_EQ(LoadSettings(), FALSE);
  ExpectGlobals({u"http://u/", kMark, kMark, kMark, kMark, kMark, kMark, kMark});
}

TEST_F(LoadSettingsTest, EmptyRequiredValueCounts) {
  device.WriteHostFile(kIniHostPath, "[BRIVANE]\nURL=\nCM_URL=c\nAL_URL=a\n");
  EXPECT_EQ(LoadSettings(), TRUE);
  ExpectGlobals({u"", u"c", u"a", u"update.ini", u"local.ini", kProgramFolder, kProgramFolder, u""});
}

TEST_F(LoadSettingsTest, InvalidCp949BytesBecomeQuestionMarks) {
  device.WriteHostFile(kIniHostPath, "[BRIVANE]\nURL=\x80u\xFF\nCM_URL=c\nAL_URL=a\n");
  EXPECT_EQ(LoadSettings(), TRUE);
  EXPECT_EQ(std::u16string(g_url), u"?u?");
}

TEST_F(LoadSettingsTest, EveryLoadRefills) {
  device.WriteHostFile(kIniHostPath,
                       "[BRIVANE]\nURL=1\nCM_URL=1\nAL_URL=1\nLOCAL_INI=first.ini\nCA_FILE=\\first.pem\n");
  ASSERT_EQ(LoadSettings(), TRUE);
  device.WriteHostFile(kIniHostPath, "[BRIVANE]\nURL=2\nCM_URL=2\nAL_URL=2\n");
  ASSERT_EQ(LoadSettings(), TRUE);
  ExpectGlobals({u"2", u"2", u"2", u"update.ini", u"local.ini", kProgramFolder, kProgramFolder, u""});
}

// The two update keys are found by their whole name up to "=", whatever their order, so that
// a rotation's brivaner.ini means what it says; a refill empties a key no longer given.
TEST_F(LoadSettingsTest, UpdateKeysAreFoundByTheirWholeName) {
  struct Case {
    const char* what;
    const char* lines;
    const char16_t* key;
    const char16_t* key2;
  } cases[] = {
      {"none", "", u"", u""},
      {"both, the second first", "UPDATE_KEY2=old\nUPDATE_KEY=new\n", u"new", u"old"},
      {"the second alone", "UPDATE_KEY2=old\n", u"", u"old"},
      {"any case, blanks after the =", "update_key= new \n", u"new", u""},
      {"a blank before the = names another key", "UPDATE_KEY =new\n", u"", u""},
      {"a longer name", "UPDATE_KEYS=new\n", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.WriteHostFile(kIniHostPath, std::string("[BRIVANE]\nURL=u\nCM_URL=c\nAL_URL=a\n") + c.lines);
    ASSERT_EQ(LoadSettings(), TRUE);
    EXPECT_EQ(std::u16string(g_updateKey), c.key);
    EXPECT_EQ(std::u16string(g_updateKey2), c.key2);
  }
  // A load that fails leaves the keys as they were.
  device.WriteHostFile(kIniHostPath, "[BRIVANE]\nURL=u\nUPDATE_KEY=other\n");
  EXPECT_EQ(LoadSettings(), FALSE);
  EXPECT_EQ(std::u16string(g_updateKey), u"");
}

// Whether brivaner.ini asks for signed descriptions is known also when a required setting is
// missing and LoadSettings stopped before the keys.
TEST_F(LoadSettingsTest, AnUpdateKeyIsSeenWhateverElseIsMissing) {
  const struct {
    const char* lines;
    BOOL named;
  } cases[] = {
      {"[BRIVANE]\nURL=u\nUPDATE_KEY=k\n", TRUE},
      {"[BRIVANE]\nUPDATE_KEY2=k\n", TRUE},
      {"[BRIVANE]\nURL=u\nCM_URL=c\n", FALSE},
      {"[BRIVANE]\nURL=u\nUPDATE_KEY=\n", FALSE},
      {"[OTHER]\nUPDATE_KEY=k\n", FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    device.WriteHostFile(kIniHostPath, c.lines);
    EXPECT_EQ(SettingsNameAnUpdateKey(), c.named);
  }
}

TEST(LoadSettingsFolder, ProgramFolderComesFromModulePath) {
  ce::DeviceProperties properties;
  properties.modulePath = u"\\Program Files\\Brivaner\\Brivaner.exe";
  testing_support::TempDevice device(properties);
  // Device paths ignore case.
  device.WriteHostFile("program files/brivaner/BRIVANER.INI", "[BRIVANE]\nURL=u\nCM_URL=c\nAL_URL=a\n");
  EXPECT_EQ(LoadSettings(), TRUE);
  EXPECT_EQ(std::u16string(g_cmWorkingFolder), u"\\Program Files\\Brivaner");
  EXPECT_EQ(std::u16string(g_alWorkingFolder), u"\\Program Files\\Brivaner");
}

}  // namespace
