// Installing the Connection Manager's package on a device with its stand-ins: the companion
// windows, the closing and restarting, the files moved into \Windows, the reboot threshold, and
// what stays when a step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/text.h"
#include "ce/window.h"
#include "install_fixture.h"
#include "update/app_control.h"
#include "update/cm_install.h"
#include "settings/settings.h"
#include "settings/upgrade_attempts.h"

namespace {

using update_testing::InstallFixture;

void ToAnsiPath(const std::string& utf8, char* out) { update_testing::ToAnsi(utf8, out); }

constexpr char kCm[] = "\\프로그램 파일\\orvan-airvex cm\\";
std::string Cm(const std::string& name) { return kCm + name; }
constexpr char kClosing[] = "원활한 업그레이드를 위해 Connection Manager를 종료합니다.";
constexpr char kFailed[] = "업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다.";
constexpr char kInstalled[] = "업그레이드를 성공하였습니다. Connection Manager를 실행합니다.";
// The verb, path and parameters of a start in one string. The request to close uses "open" and
// "-close", the normal start "OPEN" and no parameters, so lists of these also check the order of
// closing and restarting.
const std::string kClose = "open \\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe -close";
const std::string kStart = "OPEN \\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";

// A device whose Connection Manager runs, with a package in its folder.
struct CmInstall : InstallFixture {
  CmInstall() {
    stand.InstallConnectionManager({.hotspots = 0});
    stand.RunConnectionManager(0);
  }
  ~CmInstall() {
    if (held) CloseHandle(held);
  }
  HANDLE held = nullptr;  // a file the test holds open
  void Versions(const char* requireReboot, const char* installed) {
    std::strcpy(updater.requireReboot, requireReboot);
    std::strcpy(updater.cm.localVersion, installed);
    std::strcpy(updater.cm.serverVersion, "1.1");
  }
};

TEST(InstallConnectionManagerPackage, CompanionWindowsThatStayStopItBeforeAnythingIsTouched) {
  // The variable is needed only while the fixture makes its device, which reads it then; it is
  // removed at once so that other tests don't see it.
  setenv("CE_BUS_SEND_TIMEOUT_MS", "200", 1);
  CmInstall f;
  unsetenv("CE_BUS_SEND_TIMEOUT_MS");
  f.stand.RunCompanion("NVesk", "ignore");
  f.Package(Cm("cm.zip"), {{"Vesk.exe", "vesk 2"}});
  f.Write("\\Windows\\Vesk.exe", "vesk 1");
  const std::size_t mark = f.stand.TraceMark();
  const DWORD start = GetTickCount();

  EXPECT_FALSE(InstallConnectionManagerPackage(f.updater));

  // 2000 ms for the notice and 6000 for the passes make 8000. Six passes are twice the three that
  // a single CloseCompanionWindows call makes.
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), 2000u + 6 * 1000u) << "the notice, then six passes";
  EXPECT_EQ(f.stand.CountInRecord("nvesk", "WM_CLOSE", 6), 6);
  const auto boxes = testing_support::EventsNamed(f.stand.TraceSince(mark), "message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"],
            "VESK 관련 프로세스가 정상 종료되지 않았습니다.\r\n업데이트를 진행할수 없습니다.\r\n단말을 리셋하신 후 다시 "
            "시도하여 주십시오.");
  EXPECT_EQ(boxes[0]["caption"], "접속관리자");
  EXPECT_EQ(boxes[0]["style"], std::to_string(MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST));
  // No failure notice follows, because the old Connection Manager was never closed and needs no
  // restart.
  EXPECT_EQ(f.Notices(mark), std::vector<std::string>{kClosing});
  EXPECT_TRUE(f.Starts(mark).empty()) << "the Connection Manager is not asked to close";
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  EXPECT_FALSE(f.Exists(Cm("Vesk.exe")));
  EXPECT_EQ(f.Read("\\Windows\\Vesk.exe"), "vesk 1");
}

TEST(InstallConnectionManagerPackage, AFailedExtractionStartsTheOldConnectionManagerAgain) {
  CmInstall f;
  f.Versions("0.5", "1.0");
  f.PackageBytes(Cm("cm.zip"), "not a zip archive");
  const auto before = f.Snapshot(Cm("cm.zip"));
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_FALSE(InstallConnectionManagerPackage(f.updater));
  EXPECT_EQ(f.Notices(mark), (std::vector<std::string>{kClosing, kFailed}));
  EXPECT_EQ(f.Starts(mark), (std::vector<std::string>{kClose, kStart}));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  EXPECT_EQ(f.Snapshot(Cm("cm.zip")), before) << "nothing of the attempt is left";
  ASSERT_EQ(f.QueuedLogEntries().size(), 1u);
  EXPECT_THAT(f.QueuedLogEntries()[0],
              ::testing::MatchesRegex("date=[0-9]{8}&model=CP-X501&id=[0-9a-f]{16}&upgrade=CM&from=1.0&to=1.1&result=failed&reason=extract"));
}

// A file held open can be neither replaced nor moved: the swap onto it fails.
HANDLE HoldOpen(const char* devicePath) {
  const std::u16string path = ce::Utf8ToUtf16(devicePath);
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Any failure of the installation puts every file back, byte for byte with its attributes: the
// failure notice tells the truth, the old Connection Manager runs, and the log server hears of it.
// What the design expects of read-only system files is met, not failed.
struct BadInputCase {
  const char* name;
  std::function<void(CmInstall&)> arrange;
  bool installed;
  const char* reason = "";  // the log entry's, when not installed
};

class CmInstallBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CmInstallBadInputTest, PutsEveryFileBackOrInstallsWhole) {
  const BadInputCase& c = GetParam();
  CmInstall f;
  f.Versions("0.5", "1.0");
  f.Write(Cm("local.ini"), "[CM_VERSION]\r\nVersion=1.0\r\n");
  f.Write("\\Windows\\Vesk.exe", "vesk 1");
  f.Write("\\Windows\\Airvex.dll", "airvex 1");
  f.Write("\\Windows\\Airvex_.dll", "airvex 0");
  f.Package(Cm("cm.zip"), {{"Vesk.exe", "vesk 2"}, {"local.ini", "[CM_VERSION]\r\nVersion=1.1\r\n"}, {"Airvex.dll", "airvex 2"}});
  c.arrange(f);
  const auto before = f.Snapshot(Cm("cm.zip"));
  const std::size_t mark = f.stand.TraceMark();

  EXPECT_EQ(InstallConnectionManagerPackage(f.updater), c.installed);
  ce::ArmFileFaults({});

  EXPECT_EQ(f.Notices(mark), c.installed ? (std::vector<std::string>{kClosing, kInstalled})
                                         : (std::vector<std::string>{kClosing, kFailed}));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  if (c.installed) {
    EXPECT_EQ(f.Read("\\Windows\\Vesk.exe"), "vesk 2");
    EXPECT_EQ(f.Read("\\Windows\\Airvex.dll"), "airvex 2");
    EXPECT_EQ(f.Read("\\Windows\\Airvex_.dll"), "airvex 1");
    EXPECT_EQ(f.Read(Cm("local.ini")), "[CM_VERSION]\r\nVersion=1.1\r\n");
    EXPECT_FALSE(f.Exists(Cm("Vesk.exe")));
    EXPECT_FALSE(f.Exists(Cm("Airvex.dll")));
    EXPECT_TRUE(f.updater.cm.transaction.Active()) << "it commits when the run ends";
    EXPECT_TRUE(f.QueuedLogEntries().empty());
  } else {
    EXPECT_EQ(f.Snapshot(Cm("cm.zip")), before);
    ASSERT_EQ(f.QueuedLogEntries().size(), 1u);
    EXPECT_NE(f.QueuedLogEntries()[0].find(std::string("&reason=") + c.reason), std::string::npos)
        << f.QueuedLogEntries()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmInstallBadInputTest,
    ::testing::Values(
        BadInputCase{"StorageFullAtEveryWrite", [](CmInstall&) { ce::ArmFileFaults({.diskFullFromWrite = 1}); }, false,
                     "place"},
        BadInputCase{"StorageFullFromTheSecondEntry", [](CmInstall&) { ce::ArmFileFaults({.diskFullFromWrite = 4}); },
                     false, "extract"},
        BadInputCase{"StorageFullFromTheBackups", [](CmInstall&) { ce::ArmFileFaults({.diskFullFromWrite = 9}); },
                     false, "place"},
        BadInputCase{"AReadOnlyHiddenSystemFileInWindows",
                     [](CmInstall& f) {
                       f.SetAttributes("\\Windows\\Vesk.exe",
                                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
                     },
                     true},
        BadInputCase{"AReadOnlyLibraryAndBackup",
                     [](CmInstall& f) {
                       f.SetAttributes("\\Windows\\Airvex.dll", FILE_ATTRIBUTE_READONLY);
                       f.SetAttributes("\\Windows\\Airvex_.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
                     },
                     true},
        BadInputCase{"AReadOnlyVersionFile",
                     [](CmInstall& f) { f.SetAttributes(Cm("local.ini"), FILE_ATTRIBUTE_READONLY); }, true},
        BadInputCase{"AFolderInTheWayOfACompanion",
                     [](CmInstall& f) {
                       std::filesystem::remove(f.stand.device().Host("Windows/Vesk.exe"));
                       f.Write("\\Windows\\Vesk.exe\\inside", "a folder");
                     },
                     false, "place"},
        BadInputCase{"AFolderInTheWayOfTheJournal", [](CmInstall& f) { f.Write(Cm("cm-upgrade.mrk\\inside"), "a folder"); },
                     false, "place"},
        BadInputCase{"ALibraryHeldOpen",
                     [](CmInstall& f) { f.held = HoldOpen("\\Windows\\Airvex.dll"); }, false, "place"},
        BadInputCase{"AnEntryInAFolderThatDoesNotExist",
                     [](CmInstall& f) {
                       f.Package(Cm("cm.zip"), {{"Vesk.exe", "vesk 2"}, {"res/skin.bmp", "skin"}});
                     },
                     false, "extract"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ThresholdCase {
  const char* name;
  const char* requireReboot;
  const char* installed;
  bool restartsHandset;
};

class RebootThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(RebootThresholdTest, AtOrAboveTheInstalledVersionTheHandsetRestartsInstead) {
  const ThresholdCase& c = GetParam();
  CmInstall f;
  f.Versions(c.requireReboot, c.installed);
  f.Package(Cm("cm.zip"), {{"readme.txt", "2.0"}});
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_TRUE(InstallConnectionManagerPackage(f.updater));
  EXPECT_EQ(f.Read(Cm("readme.txt")), "2.0");
  // The restart is judged by what doesn't follow: no success notice, no start and no window. The
  // package is extracted and the result is TRUE either way.
  if (c.restartsHandset) {
    EXPECT_EQ(f.Notices(mark), std::vector<std::string>{kClosing});
    EXPECT_EQ(f.Starts(mark), std::vector<std::string>{kClose});
    EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, false));
  } else {
    EXPECT_EQ(f.Notices(mark), (std::vector<std::string>{kClosing, kInstalled}));
    EXPECT_EQ(f.Starts(mark), (std::vector<std::string>{kClose, kStart}));
    EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  }
}

// Equal versions count as reaching the threshold, so two empty ones restart the handset too. An
// empty threshold against 1.1.9 lies below it and doesn't.
INSTANTIATE_TEST_SUITE_P(Versions, RebootThresholdTest,
                         ::testing::Values(ThresholdCase{"Above", "1.2.0", "1.1.9", true},
                                           ThresholdCase{"Equal", "1.1.9", "1.1.9", true},
                                           ThresholdCase{"Below", "1.0.0", "1.1.9", false},
                                           ThresholdCase{"EmptyThreshold", "", "1.1.9", false},
                                           ThresholdCase{"BothEmpty", "", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new Connection Manager that can't come up (its program ends at once, or never opens its
// window) is not kept: everything goes back, the old one is started and the log server hears why.
struct HealthCase {
  const char* name;
  const char* program;  // the package's ConnectionManager.exe
  const char* reason;
};

class NewConnectionManagerHealthTest : public ::testing::TestWithParam<HealthCase> {};

TEST_P(NewConnectionManagerHealthTest, OneThatDoesNotComeUpIsRolledBack) {
  const HealthCase& c = GetParam();
  CmInstall f;
  f.Versions("0.5", "1.0");
  std::u16string wait = u"3000";
  std::copy(wait.begin(), wait.end() + 1, g_healthWait);
  f.Write(Cm("local.ini"), "[CM_VERSION]\r\nVersion=1.0\r\n");
  f.Package(Cm("cm.zip"), {{"ConnectionManager.exe", c.program}, {"local.ini", "[CM_VERSION]\r\nVersion=1.1\r\n"}});
  const auto before = f.Snapshot(Cm("cm.zip"));
  const std::size_t mark = f.stand.TraceMark();

  EXPECT_FALSE(InstallConnectionManagerPackage(f.updater));
  g_healthWait[0] = 0;

  EXPECT_EQ(f.Notices(mark), (std::vector<std::string>{kClosing, kInstalled, kFailed}));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "the old one runs";
  EXPECT_EQ(f.Snapshot(Cm("cm.zip")), before);
  ASSERT_EQ(f.QueuedLogEntries().size(), 1u);
  EXPECT_THAT(f.QueuedLogEntries()[0],
              ::testing::MatchesRegex(std::string("date=[0-9]{8}&model=CP-X501&id=[0-9a-f]{16}&upgrade=CM&from=1.0&to=1.1&result=rolled-back&reason=") +
                                      c.reason));
  EXPECT_EQ(FailedAttempts("CM", "1.1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, NewConnectionManagerHealthTest,
                         ::testing::Values(HealthCase{"ExitsAtOnce", "#!/bin/sh\nexit 0\n", "exited"},
                                           HealthCase{"NeverOpensItsWindow", "#!/bin/sh\nexec sleep 20\n", "no-window"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The version file is the one brivaner.ini's LOCAL_INI names: that one, not a "local.ini" the
// package may also hold, waits for every other file and claims the version.
TEST(InstallConnectionManagerPackage, TheConfiguredVersionFileIsTheClaim) {
  CmInstall f;
  f.Versions("0.5", "1.0");
  ToAnsiPath(Cm("version.ini"), f.updater.cm.versionFile);
  f.Package(Cm("cm.zip"), {{"version.ini", "[CM_VERSION]\r\nVersion=1.1\r\n"},
                           {"local.ini", "not the claim"},
                           {"Vesk.exe", "vesk 2"}});
  ASSERT_TRUE(InstallConnectionManagerPackage(f.updater));
  EXPECT_TRUE(f.updater.cm.transaction.IsHeld(ce::Utf8ToUtf16(Cm("version.ini")).c_str()));
  EXPECT_FALSE(f.updater.cm.transaction.IsHeld(ce::Utf8ToUtf16(Cm("local.ini")).c_str()));
  EXPECT_EQ(f.Read(Cm("version.ini")), "[CM_VERSION]\r\nVersion=1.1\r\n");
}

TEST(StageCompanionFiles, TheFilesThePackageBroughtGoIntoWindows) {
  CmInstall f;
  f.Versions("0.5", "1.0");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const char* name : {"Tessmark.dll", "Obrin.dll", "Muncel.dll"}) {
    entries.emplace_back(name, std::string("new ") + name);
    f.Write(std::string("\\Windows\\") + name, std::string("old ") + name);
  }
  f.Write("\\Windows\\Vesk.exe", "old Vesk.exe");  // the package brought none
  f.Package(Cm("cm.zip"), entries);
  EXPECT_TRUE(InstallConnectionManagerPackage(f.updater));
  for (const char* name : {"Tessmark.dll", "Obrin.dll", "Muncel.dll"}) {
    EXPECT_EQ(f.Read(std::string("\\Windows\\") + name), std::string("new ") + name);
    EXPECT_FALSE(f.Exists(Cm(name)));
  }
  EXPECT_EQ(f.Read("\\Windows\\Vesk.exe"), "old Vesk.exe");
}

struct AirvexCase {
  const char* name;
  bool fresh;                   // the package brought Airvex.dll
  const char* backup;           // what \Windows\Airvex_.dll is: "", "file", "read-only", "folder"
  const char* live;             // \Windows\Airvex.dll afterwards
  const char* backupAfter;      // \Windows\Airvex_.dll afterwards ("" none, "folder")
};

class StageAirvexDllTest : public ::testing::TestWithParam<AirvexCase> {};

TEST_P(StageAirvexDllTest, ReplacesTheSystemLibraryKeepingABackup) {
  const AirvexCase& c = GetParam();
  CmInstall f;
  f.Versions("0.5", "1.0");
  f.Write("\\Windows\\Airvex.dll", "airvex 1");
  const std::string backup = c.backup;
  if (backup == "file" || backup == "read-only") f.Write("\\Windows\\Airvex_.dll", "airvex 0");
  if (backup == "read-only")
    f.SetAttributes("\\Windows\\Airvex_.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (backup == "folder") f.Write("\\Windows\\Airvex_.dll\\inside", "a folder that can't be deleted");
  std::vector<std::pair<std::string, std::string>> entries = {{"readme.txt", "2"}};
  if (c.fresh) entries.emplace_back("Airvex.dll", "airvex 2");
  f.Package(Cm("cm.zip"), entries);

  EXPECT_TRUE(InstallConnectionManagerPackage(f.updater));
  EXPECT_EQ(f.Read("\\Windows\\Airvex.dll"), c.live);
  const std::string after = c.backupAfter;
  if (after.empty()) {
    EXPECT_FALSE(f.Exists("\\Windows\\Airvex_.dll"));
  } else if (after == "folder") {
    EXPECT_TRUE(f.Attributes("\\Windows\\Airvex_.dll") & FILE_ATTRIBUTE_DIRECTORY);
  } else {
    EXPECT_EQ(f.Read("\\Windows\\Airvex_.dll"), after);
  }
  EXPECT_FALSE(f.Exists(Cm("Airvex.dll")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageAirvexDllTest,
    ::testing::Values(AirvexCase{"NoBackupYet", true, "", "airvex 2", "airvex 1"},
                      AirvexCase{"AnOlderBackup", true, "file", "airvex 2", "airvex 1"},
                      AirvexCase{"AReadOnlyHiddenSystemBackup", true, "read-only", "airvex 2", "airvex 1"},
                      AirvexCase{"ABackupThatCanNotBeDeleted", true, "folder", "airvex 2", "folder"},
                      AirvexCase{"NoNewLibrary", false, "file", "airvex 1", "airvex 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
