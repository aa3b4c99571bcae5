// Installing the Connection Manager's package on a device with its stand-ins: the companion
// windows, the closing and restarting, the files moved into \Windows, the reboot threshold, and
// what stays when a step fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "install_fixture.h"
#include "update/app_control.h"
#include "update/cm_install.h"

namespace {

using update_testing::InstallFixture;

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
  // Without hotspots there are no hotspot passes before the request to close, which keeps them out
  // of the tests' timing.
  CmInstall() {
    stand.InstallConnectionManager({.hotspots = 0});
    stand.RunConnectionManager(0);
  }
  // Sets the two versions that decide between restarting the handset and starting the Connection
  // Manager again. The texts are copied without a length check, so they must fit the updater's
  // fields.
  void Versions(const char* requireReboot, const char* installed) {
    std::strcpy(updater.requireReboot, requireReboot);
    std::strcpy(updater.cmLocalVersion, installed);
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
  // The bytes can't be opened as an archive, so the step fails after the Connection Manager has
  // been asked to close. That is why a restart is expected here, unlike when the companion windows
  // stay.
  f.PackageBytes(Cm("cm.zip"), "not a zip archive");
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_FALSE(InstallConnectionManagerPackage(f.updater));
  EXPECT_EQ(f.Notices(mark), (std::vector<std::string>{kClosing, kFailed}));
  EXPECT_EQ(f.Starts(mark), (std::vector<std::string>{kClose, kStart}));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
}

// Bad input at the installation: none of it loses a file that worked before. A step that can't
// put its file in place fails the installation (the failure notice, the old Connection Manager
// started again) with the version unclaimed and the mark left for the next run.
struct BadInputCase {
  const char* name;
  // Runs after the old files and the package are in place, so a case can change or block any of
  // them, and before the trace mark.
  std::function<void(CmInstall&)> arrange;
  bool installed;
};

class CmInstallBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CmInstallBadInputTest, LosesNoWorkingFile) {
  const BadInputCase& c = GetParam();
  CmInstall f;
  // The threshold 0.5 lies below the installed 1.0, so a successful installation starts the
  // Connection Manager again. At 1.0 or above the handset would restart instead, and the success
  // notice and the window checked below would be missing.
  f.Versions("0.5", "1.0");
  f.Write(Cm("local.ini"), "[CM_VERSION]\r\nVersion=1.0\r\n");
  f.Write("\\Windows\\Vesk.exe", "vesk 1");
  f.Write("\\Windows\\Airvex.dll", "airvex 1");
  // The package lists local.ini first, yet after a failure the folder must still hold version 1.0.
  // Its place in the archive therefore must not decide when the new version is claimed.
  f.Package(Cm("cm.zip"), {{"local.ini", "[CM_VERSION]\r\nVersion=1.1\r\n"}, {"Vesk.exe", "vesk 2"}, {"Airvex.dll", "airvex 2"}});
  c.arrange(f);
  const std::size_t mark = f.stand.TraceMark();

  EXPECT_EQ(InstallConnectionManagerPackage(f.updater), c.installed);
  // Disarms the faults before the checks, so that they reach neither the reads below nor a later
  // test.
  ce::ArmFileFaults({});

  EXPECT_EQ(f.Notices(mark), (std::vector<std::string>{kClosing, c.installed ? kInstalled : kFailed}));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  const std::string vesk = f.Read("\\Windows\\Vesk.exe");
  const std::string airvex = f.Read("\\Windows\\Airvex.dll");
  if (c.installed) {
    EXPECT_EQ(vesk, "vesk 2");
    EXPECT_EQ(airvex, "airvex 2");
    EXPECT_EQ(f.Read(Cm("local.ini")), "[CM_VERSION]\r\nVersion=1.1\r\n");
  } else {
    // A failure may come before or after this file's turn, so either version is accepted. A
    // missing, empty or half-written file is not.
    EXPECT_TRUE(vesk == "vesk 1" || vesk == "vesk 2") << vesk;
    EXPECT_TRUE(airvex == "airvex 1" || airvex == "airvex 2") << airvex;
    EXPECT_EQ(f.Read(Cm("local.ini")), "[CM_VERSION]\r\nVersion=1.0\r\n") << "not claimed";
    EXPECT_TRUE(f.Exists(Cm("upgrade.mrk"))) << "the next run installs again";
  }
}

// With the disk full from write 5, the mark (1) and the three entries (2 to 4) succeed and the
// first copy into "\Windows" fails. The folder cases block a temporary name, which is the file's
// name with its last character replaced: "Vesk.ex~" for a copy into "\Windows", "Vesk.ex_" for an
// entry being extracted. Writing a file "inside" makes a folder of that name. The read-only case
// must succeed, so such attributes on the old file may not stop its replacement.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmInstallBadInputTest,
    ::testing::Values(
        BadInputCase{"StorageFullAtEveryWrite", [](CmInstall&) { ce::ArmFileFaults({.diskFullFromWrite = 1}); }, false},
        BadInputCase{"StorageFullFromTheCopiesIntoWindows",
                     // the mark (1 write), then three entries of one write each
                     [](CmInstall&) { ce::ArmFileFaults({.diskFullFromWrite = 5}); }, false},
        BadInputCase{"AReadOnlyHiddenSystemFileInWindows",
                     [](CmInstall& f) {
                       f.SetAttributes("\\Windows\\Vesk.exe",
                                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
                     },
                     true},
        BadInputCase{"AFolderInTheWayOfACopysTemporaryName",
                     [](CmInstall& f) { f.Write("\\Windows\\Vesk.ex~\\inside", "a folder"); }, false},
        BadInputCase{"AFolderInTheWayOfTheLibrarysTemporaryName",
                     [](CmInstall& f) { f.Write("\\Windows\\Airvex.dl~\\inside", "a folder"); }, false},
        BadInputCase{"AFolderInTheWayOfAnEntrysTemporaryName",
                     [](CmInstall& f) { f.Write(Cm("Vesk.ex_\\inside"), "a folder"); }, false},
        BadInputCase{"AFolderInTheWayOfTheMark", [](CmInstall& f) { f.Write(Cm("upgrade.mrk\\inside"), "a folder"); },
                     false}),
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

TEST(InstallCompanionFiles, MovesTheFilesThePackageBroughtIntoWindows) {
  InstallFixture f;
  for (const char* name : {"Tessmark.dll", "Obrin.dll", "Muncel.dll"}) {
    f.Write(Cm(name), std::string("new ") + name);
    f.Write(std::string("\\Windows\\") + name, std::string("old ") + name);
  }
  f.Write("\\Windows\\Vesk.exe", "old Vesk.exe");  // the package brought none
  const DWORD start = GetTickCount();
  EXPECT_TRUE(InstallCompanionFiles());
  // 600 + 800 = 1400 ms on the fake clock. The sum is exact, so a pause added or dropped fails the
  // test.
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), 3 * 200u + 4 * 200u) << "after each deletion and copy";
  for (const char* name : {"Tessmark.dll", "Obrin.dll", "Muncel.dll"}) {
    EXPECT_EQ(f.Read(std::string("\\Windows\\") + name), std::string("new ") + name);
    // The files are moved, not copied: one left here would be taken as newly delivered by the next
    // run.
    EXPECT_FALSE(f.Exists(Cm(name)));
  }
  EXPECT_EQ(f.Read("\\Windows\\Vesk.exe"), "old Vesk.exe");
}

// Runs `step` with files limited to `limit` bytes, so that a larger copy fails half-way.
template <class Step>
void WithFileSizeLimit(rlim_t limit, Step step) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // A write past the limit raises SIGXFSZ, which by default ends the process. Once the signal is
  // ignored the write fails with an error instead, so this must come before the limit is lowered.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
  // soft limit again afterwards.
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  step();
  // The limit goes back up before the old handler returns, so no write meets the small limit with
  // the signal active.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
}

constexpr rlim_t kLimit = 1 << 20;
// Twice the limit, 2 MiB against 1 MiB, so a copy gets part of the way and then fails. Tests write
// this source before the limit applies, or creating it would fail as well.
const std::string kTooLarge(2 << 20, 'x');

TEST(InstallCompanionFiles, AFileWhoseCopyFailsIsKeptInTheProgramFolder) {
  InstallFixture f;
  f.Write(Cm("Vesk.exe"), kTooLarge);
  f.Write(Cm("Obrin.dll"), "new Obrin.dll");
  f.Write("\\Windows\\Vesk.exe", "old");
  WithFileSizeLimit(kLimit, [] { EXPECT_FALSE(InstallCompanionFiles()); });
  EXPECT_EQ(f.Read(Cm("Vesk.exe")), kTooLarge) << "kept for the next run";
  EXPECT_EQ(f.Read("\\Windows\\Vesk.exe"), "old") << "the system copy is never missing";
  EXPECT_FALSE(f.Exists(Cm("Obrin.dll")));
  // Vesk.exe's failure doesn't stop the other files from being moved, but it does make the overall
  // result FALSE.
  EXPECT_EQ(f.Read("\\Windows\\Obrin.dll"), "new Obrin.dll");
}

struct AirvexCase {
  const char* name;
  bool fresh;                   // the package brought Airvex.dll
  const char* backup;           // what \Windows\Airvex_.dll is: "", "file", "read-only", "folder"
  // FALSE also when the package brought no library, so it doesn't by itself mean that a copy
  // failed.
  BOOL result;
  const char* live;             // \Windows\Airvex.dll afterwards
  const char* backupAfter;      // \Windows\Airvex_.dll afterwards ("" none, "folder")
};

class InstallAirvexDllTest : public ::testing::TestWithParam<AirvexCase> {};

TEST_P(InstallAirvexDllTest, ReplacesTheSystemLibraryKeepingABackup) {
  const AirvexCase& c = GetParam();
  InstallFixture f;
  f.Write("\\Windows\\Airvex.dll", "airvex 1");
  if (c.fresh) f.Write(Cm("Airvex.dll"), "airvex 2");
  const std::string backup = c.backup;
  if (backup == "file" || backup == "read-only") f.Write("\\Windows\\Airvex_.dll", "airvex 0");
  if (backup == "read-only")
    f.SetAttributes("\\Windows\\Airvex_.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // A folder with a file in it can't be removed by deleting a file of that name, so the place of
  // the backup stays taken.
  if (backup == "folder") f.Write("\\Windows\\Airvex_.dll\\inside", "a folder that can't be deleted");

  EXPECT_EQ(InstallAirvexDll(f.updater), c.result);
  EXPECT_EQ(f.Read("\\Windows\\Airvex.dll"), c.live);
  const std::string after = c.backupAfter;
  if (after.empty()) {
    EXPECT_FALSE(f.Exists("\\Windows\\Airvex_.dll"));
  } else if (after == "folder") {
    EXPECT_TRUE(f.Attributes("\\Windows\\Airvex_.dll") & FILE_ATTRIBUTE_DIRECTORY);
  } else {
    EXPECT_EQ(f.Read("\\Windows\\Airvex_.dll"), after);
  }
  // Holds in each case of the table: the new library was either moved away or never there.
  EXPECT_FALSE(f.Exists(Cm("Airvex.dll")));
}

// Where a backup can be made, the live "airvex 1" takes the place of the older "airvex 0". A
// folder in its place costs the backup but not the installation, which still ends with "airvex 2"
// and TRUE. With no new library, neither system file changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAirvexDllTest,
    ::testing::Values(AirvexCase{"NoBackupYet", true, "", TRUE, "airvex 2", "airvex 1"},
                      AirvexCase{"AnOlderBackup", true, "file", TRUE, "airvex 2", "airvex 1"},
                      AirvexCase{"AReadOnlyHiddenSystemBackup", true, "read-only", TRUE, "airvex 2", "airvex 1"},
                      AirvexCase{"ABackupThatCanNotBeDeleted", true, "folder", TRUE, "airvex 2", "folder"},
                      AirvexCase{"NoNewLibrary", false, "file", FALSE, "airvex 1", "airvex 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallAirvexDll, ANewLibraryThatDoesNotArriveLeavesTheOldOneInPlace) {
  InstallFixture f;
  f.Write("\\Windows\\Airvex.dll", "airvex 1");
  f.Write("\\Windows\\Airvex_.dll", "airvex 0");
  f.Write(Cm("Airvex.dll"), kTooLarge);
  WithFileSizeLimit(kLimit, [&] { EXPECT_FALSE(InstallAirvexDll(f.updater)); });
  EXPECT_EQ(f.Read("\\Windows\\Airvex.dll"), "airvex 1");
  // The backup still holds "airvex 0", not "airvex 1", so the new library must have arrived whole
  // before the old backup is given up.
  EXPECT_EQ(f.Read("\\Windows\\Airvex_.dll"), "airvex 0") << "nothing was touched";
  EXPECT_EQ(f.Read(Cm("Airvex.dll")), kTooLarge) << "kept for the next run";
  // The copy goes to this temporary name first, and the part written before the failure must be
  // removed, not left in "\Windows".
  EXPECT_FALSE(f.Exists("\\Windows\\Airvex.dl~"));
}

}  // namespace
