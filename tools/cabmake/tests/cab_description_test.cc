// The builder's .inf-like descriptions: what a full one yields, and each mistake refused with
// its line.
#include "cab_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support/temp_device.h"

namespace {

class CabDescriptionTest : public ::testing::Test {
 protected:
  CabDescriptionTest() {
    std::ofstream(dir_ / "local.ini", std::ios::binary) << "[AL_VERSION]\r\nVersion=1.1\r\n";
    std::ofstream(dir_ / "launcher.exe", std::ios::binary) << "program";
  }
  bool Parse(const std::string& text) { return cabmake::ParseCabDescription(text, dir_.string(), "al.inf", d_, error_); }

  testing_support::TempDevice scratch_;
  std::filesystem::path dir_ = scratch_.dir();
  cabmake::CabDescription d_;
  std::string error_;
};

constexpr char kFull[] = R"(; the Launcher's CAB
[Version]
Signature = "$Windows NT$"
Provider = "Orvan, Inc."

[CEStrings]
AppName = "AIRVEX Launcher"
InstallDir = %CE1%\airvex\airvex launcher

[DefaultInstall]
CopyFiles = Files.Launcher, Files.Windows
AddReg = Reg.Launcher
CEShortcuts = Links.Launcher

[DestinationDirs]
Files.Launcher = 0, %InstallDir%
Files.Windows = 0, %CE2%

[Files.Launcher]
"local.ini"
"AIRVEX Launcher.exe", launcher.exe, , 0x40000000   ; shared

[Files.Windows]
"airvexsvc.lst", local.ini

[Reg.Launcher]
HKLM, Software\Airvex\Launcher, Version, 0x00000000, "1.1, final"
HKCU, Software\Airvex, Build, 0x00010001, 0x2a
HKLM, Software\Airvex, Servers, 0x00010000, "one", "two"
HKU, Software\Airvex, , 0x00000001, 01, ff
HKCR, Software\Airvex, Kept, 0x00000002, "as it is"

[Links.Launcher]
"AIRVEX Launcher", 0, "AIRVEX Launcher.exe"
"Airvex", 1, %InstallDir%, %CE17%
)";

TEST_F(CabDescriptionTest, AFullDescriptionGivesEveryFileValueAndShortcut) {
  ASSERT_TRUE(Parse(kFull)) << error_;
  EXPECT_EQ(d_.appName, "AIRVEX Launcher");
  EXPECT_EQ(d_.provider, "Orvan, Inc.");
  EXPECT_EQ(d_.installDir, "%CE1%\\airvex\\airvex launcher");
  ASSERT_EQ(d_.files.size(), 3u);
  EXPECT_EQ(d_.files[0].folder, "%InstallDir%");
  EXPECT_EQ(d_.files[0].name, "local.ini");
  EXPECT_EQ(d_.files[0].bytes, "[AL_VERSION]\r\nVersion=1.1\r\n");
  EXPECT_EQ(d_.files[1].name, "AIRVEX Launcher.exe");
  EXPECT_EQ(d_.files[1].bytes, "program");
  EXPECT_EQ(d_.files[1].flags, 0x40000000u);
  EXPECT_EQ(d_.files[2].folder, "%CE2%");
  ASSERT_EQ(d_.values.size(), 5u);
  EXPECT_EQ(d_.values[0].root, 3u);
  EXPECT_EQ(d_.values[0].key, "Software\\Airvex\\Launcher");
  EXPECT_EQ(d_.values[0].data, "1.1, final");
  EXPECT_EQ(d_.values[1].root, 2u);
  EXPECT_EQ(d_.values[1].data, std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(d_.values[2].data, std::string("one\0two\0", 8));
  EXPECT_EQ(d_.values[3].root, 4u);
  EXPECT_EQ(d_.values[3].name, "");
  EXPECT_EQ(d_.values[3].data, "\x01\xff");
  EXPECT_EQ(d_.values[4].flags, 0x2u);
  ASSERT_EQ(d_.shortcuts.size(), 2u);
  EXPECT_FALSE(d_.shortcuts[0].toFolder);
  EXPECT_EQ(d_.shortcuts[0].target, "AIRVEX Launcher.exe");
  EXPECT_EQ(d_.shortcuts[0].folder, "%CE11%");
  EXPECT_TRUE(d_.shortcuts[1].toFolder);
  EXPECT_EQ(d_.shortcuts[1].folder, "%CE17%");
}

struct Mistake {
  const char* name;
  const char* text;
  const char* said;
};

const Mistake kMistakes[] = {
    {"NoAppName", "[CEStrings]\nInstallDir = %CE1%\\x\n", "al.inf: [CEStrings] gives no AppName"},
    {"LineBeforeAnySection", "AppName = x\n", "al.inf, line 1: a line before any section"},
    {"UnclosedSection", "[CEStrings\n", "al.inf, line 1: a section name without its ]"},
    {"MissingSection", "[CEStrings]\nAppName = a\n[DefaultInstall]\nCopyFiles = Files.Gone\n", "there is no section [Files.Gone]"},
    {"NoDestination", "[CEStrings]\nAppName = a\n[DefaultInstall]\nCopyFiles = F\n[F]\nlocal.ini\n",
     "al.inf, line 6: [DestinationDirs] gives no folder for F"},
    {"MissingSource", "[CEStrings]\nAppName = a\n[DefaultInstall]\nCopyFiles = F\n[DestinationDirs]\nF = 0, %CE2%\n[F]\ngone.txt\n",
     "al.inf, line 8: can't read"},
    {"BadFlags", "[CEStrings]\nAppName = a\n[DefaultInstall]\nCopyFiles = F\n[DestinationDirs]\nF = 0, %CE2%\n[F]\nlocal.ini, , , often\n",
     "al.inf, line 8: flags \"often\" are not a number"},
    {"BadRoot", "[CEStrings]\nAppName = a\n[DefaultInstall]\nAddReg = R\n[R]\nHKXX, K, N, 0, \"v\"\n", "al.inf, line 6: root HKXX"},
    {"DwordNotANumber", "[CEStrings]\nAppName = a\n[DefaultInstall]\nAddReg = R\n[R]\nHKLM, K, N, 0x10001, many\n",
     "al.inf, line 6: a dword is one number"},
    {"BinaryNotHex", "[CEStrings]\nAppName = a\n[DefaultInstall]\nAddReg = R\n[R]\nHKLM, K, N, 1, zz\n",
     "al.inf, line 6: binary data are hexadecimal bytes"},
    {"StringInTwoFields", "[CEStrings]\nAppName = a\n[DefaultInstall]\nAddReg = R\n[R]\nHKLM, K, N, 0, 1, 2\n",
     "al.inf, line 6: a string value is one text"},
    {"ShortcutKind", "[CEStrings]\nAppName = a\n[DefaultInstall]\nCEShortcuts = L\n[L]\nx, 2, y\n",
     "al.inf, line 6: a shortcut's kind is 0 (file) or 1 (folder)"},
};

class CabDescriptionMistakes : public CabDescriptionTest, public ::testing::WithParamInterface<Mistake> {};

TEST_P(CabDescriptionMistakes, AreRefusedWithTheirLine) {
  EXPECT_FALSE(Parse(GetParam().text));
  EXPECT_NE(error_.find(GetParam().said), std::string::npos) << error_;
}

INSTANTIATE_TEST_SUITE_P(Cases, CabDescriptionMistakes, ::testing::ValuesIn(kMistakes), [](const auto& info) { return info.param.name; });

}  // namespace
