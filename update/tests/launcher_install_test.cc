// Installing the Launcher's package on a device with its stand-in: what is closed, run,
// extracted, moved and hidden, and what stays when something fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ce/files.h"
#include "ce/process.h"
#include "ce/timing.h"
#include "install_fixture.h"
#include "update/app_control.h"
#include "update/launcher_install.h"
#include "update/upgrade_transaction.h"

namespace {

using update_testing::InstallFixture;

// These tests run InstallLauncherPackage and RestartLauncherAfterFailure on the updater of a
// fixture that also holds a simulated device. Each installation test first writes the installed
// files and the package, then calls the function and reads files, attributes and traced events
// back. Where notices or starts are compared, a trace mark is taken between set-up and call, so
// events of the set-up don't count. An installation places the new files but is still open to
// CommitUpgrade or UndoUpgrade on updater.al, and two tests go on to that second step.
constexpr char kAl[] = "\\프로그램 파일\\airvex\\airvex launcher\\";
constexpr char kCm[] = "\\프로그램 파일\\orvan-airvex cm\\";
std::string Al(const std::string& name) { return kAl + name; }
std::string Cm(const std::string& name) { return kCm + name; }

TEST(InstallLauncherPackage, AZipPackageIsExtractedAndTheLaunchersFilesPlaced) {
  InstallFixture f;
  f.stand.InstallLauncher();
  f.stand.RunLauncher();
  f.Package(Al("al.zip"), {{"Glidebar.exe", "glide"},
                           {"DeckA.exe", "deck"},
                           {"AIRVEX Launcher.exe", "launcher 2"},
                           {"airvexsvc.lst", "services, new"},
                           {"brivaner.ini", "[BRIVANE]\r\nURL=x\r\n"}});
  f.Write("\\Windows\\airvexsvc.lst", "services, old");
  // The old list carries read-only, hidden and system attributes, so replacing it has to succeed
  // against a file that refuses a plain overwrite.
  f.SetAttributes("\\Windows\\airvexsvc.lst", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  const std::size_t mark = f.stand.TraceMark();
  EXPECT_TRUE(InstallLauncherPackage(f.updater));

  // The whole list is compared, so the notice of closing must come exactly once and no notice of
  // success or failure may follow it from the installer.
  EXPECT_EQ(f.Notices(mark), std::vector<std::string>{"업그레이드를 위해 AIRVEX Launcher를 종료합니다."});
  EXPECT_TRUE(f.stand.WaitForWindow(u"AfxAirvexLauncher", nullptr, false));
  EXPECT_EQ(f.Read(Al("AIRVEX Launcher.exe")), "launcher 2");
  EXPECT_EQ(f.Read("\\Windows\\airvexsvc.lst"), "services, new") << "a read-only list is still replaced";
  EXPECT_FALSE(f.Exists(Al("airvexsvc.lst")));
  // The attribute value is compared whole: a program hidden after extraction has the hidden and
  // archive bits and no others.
  EXPECT_EQ(f.Attributes(Al("Glidebar.exe")), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(f.Attributes(Al("DeckA.exe")), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // DeckB.exe is in neither the old folder nor the package. Hiding the programs must pass over a
  // missing one without creating it or failing the installation.
  EXPECT_FALSE(f.Exists(Al("DeckB.exe")));
  EXPECT_EQ(f.Read(Cm("brivaner.ini")), "[BRIVANE]\r\nURL=x\r\n");
  EXPECT_FALSE(f.Exists(Al("brivaner.ini")));
  EXPECT_EQ(f.Attributes(Al("help")) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(f.Attributes(Al("wallpaper")) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(f.Starts(mark).empty()) << "the installer starts nothing itself";
}

struct KindCase {
  const char* name;
  const char* package;
  BOOL result;
  std::vector<std::string> starts;  // what was started
  bool listMoved;                   // the service list went to \Windows
};

// Runs one installation per package path with the same useless contents, so the path alone decides
// the outcome.
class PackageKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(PackageKindTest, TheLastThreeCharactersTell) {
  const KindCase& c = GetParam();
  InstallFixture f;
  f.stand.InstallCabInstaller();
  // The bytes are no zip archive on purpose. A path taken for a zip package fails when it is
  // opened, while a cab or exe path is handed to a process, so the result shows which way was
  // chosen.
  f.PackageBytes(c.package, "not a zip archive");
  // Stands for a list the package has already put into the Launcher's folder. The cab and exe ways
  // don't extract anything here, yet the list must still be moved to \Windows afterwards.
  f.Write(Al("airvexsvc.lst"), "services");
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_EQ(InstallLauncherPackage(f.updater), c.result);
  EXPECT_EQ(f.Starts(mark), c.starts);
  EXPECT_EQ(f.Exists("\\Windows\\airvexsvc.lst"), c.listMoved);
  // The list is in exactly one of the two places: moved after a success, untouched after a
  // failure.
  EXPECT_EQ(f.Exists(Al("airvexsvc.lst")), !c.listMoved);
  // A zip package that failed takes the folders made for it away again.
  EXPECT_EQ(f.Exists(Al("help")), c.result == TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PackageKindTest,
    ::testing::Values(
        KindCase{"Cab", "\\프로그램 파일\\airvex\\airvex launcher\\al.cab", TRUE,
                 {"CreateProcessW \\Windows\\wceload.exe /noui /delete 0 \"\\프로그램 파일\\airvex\\airvex launcher\\al.cab\""},
                 true},
        // Upper case is no CAB file: it is taken for a zip package, which this isn't.
        KindCase{"UpperCaseCab", "\\프로그램 파일\\airvex\\airvex launcher\\al.CAB", FALSE, {}, false},
        // The device can't run what was downloaded; that is not reported.
        KindCase{"Exe", "\\프로그램 파일\\airvex\\airvex launcher\\al.exe", TRUE,
                 {"open \\프로그램 파일\\airvex\\airvex launcher\\al.exe"}, true},
        KindCase{"Zip", "\\프로그램 파일\\airvex\\airvex launcher\\al.zip", FALSE, {}, false},
        // A path of fewer than three characters has no kind: a zip package that can't be opened.
        KindCase{"ShortPath", "ab", FALSE, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallLauncherPackage, TheCabInstallerRecordsItsCommandLineAndIsWaitedFor) {
  InstallFixture f;
  f.Write(Al("payload.txt"), "from the cab");
  f.stand.InstallCabInstaller({.runMs = 300, .copies = {{Al("payload.txt"), "\\Windows\\payload.txt"}}});
  f.PackageBytes(Al("al.cab"), "cab");
  EXPECT_TRUE(InstallLauncherPackage(f.updater));
  EXPECT_EQ(f.Read("\\Windows\\payload.txt"), "from the cab") << "its work was done before the wait ended";
  const auto record = f.stand.Record("wceload");
  ASSERT_FALSE(record.empty());
  // The recorded arguments are quoted one by one. The package path has spaces in it and must still
  // arrive as a single argument, which the quotes on the command line see to.
  EXPECT_EQ(record.front(), "start \"/noui\" \"/delete\" \"0\" \"\\프로그램 파일\\airvex\\airvex launcher\\al.cab\"");
}

TEST(InstallLauncherPackage, AnExecutablePackageIsRunHiddenAndWaitedFor) {
  InstallFixture f;
  // The package is a shell script, since the host has to run it. It sleeps before it writes its
  // file, which shows the wait, and ends with 7, which shows that a non-zero exit code still
  // counts as installed.
  f.PackageBytes(Al("setup.exe"), "#!/bin/sh\nsleep 0.3\necho ran > \"$CE_DEVICE/fs/Temp/setup-ran\"\nexit 7\n");
  // The host starts the file directly, so it needs the execute permission that writing it doesn't
  // give.
  std::filesystem::permissions(f.stand.device().Host(update_testing::Relative(Al("setup.exe"))),
                               std::filesystem::perms::owner_all);
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_TRUE(InstallLauncherPackage(f.updater)) << "its exit code does not matter";
  EXPECT_EQ(f.Read("\\Temp\\setup-ran"), "ran\n");
  const auto starts = testing_support::EventsNamed(f.stand.TraceSince(mark), "process");
  ASSERT_EQ(starts.size(), 1u);
  // Show value 0 is SW_HIDE: the package runs without a visible window.
  EXPECT_EQ(starts[0]["show"], "0");
  EXPECT_EQ(starts[0]["parameters"], "");
}

TEST(InstallLauncherPackage, ACabInstallerThatNeverEndsIsWaitedForWithoutLimit) {
  InstallFixture f;
  f.stand.InstallCabInstaller({.hang = true});
  f.PackageBytes(Al("al.cab"), "cab");
  // The call blocks until the installer ends, so it runs on a thread of its own while this one
  // looks for the installer's process.
  auto install = std::async(std::launch::async, [&] { return InstallLauncherPackage(f.updater); });
  // Real time: the installer is a process of its own.
  pid_t installer = 0;
  // Looks every 10 ms until a launch with a process id appears, and gives up after 10,000 ms of
  // sleeping, that is 1000 rounds.
  for (int waited = 0; !installer && waited < 10000; waited += 10) {
    for (const ce::Launch& launch : f.stand.device().env().Service<ce::ProcessLauncher>().Launches())
      if (launch.processId) installer = static_cast<pid_t>(launch.processId);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must hold before the kill below: kill with a process id of 0 signals the caller's whole
  // process group, the test itself included.
  ASSERT_NE(installer, 0);
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  kill(installer, SIGKILL);
  EXPECT_EQ(install.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The installer was killed and the result is still TRUE, because the end of the process is what
  // counts and not how it ended.
  EXPECT_TRUE(install.get());
}

TEST(InstallLauncherPackage, AFileInTheWayOfAFolderIsLeftAlone) {
  InstallFixture f;
  // The installation makes a help folder. With a file of that name there, it must go on to the
  // wallpaper folder and the package's files and still report success.
  f.Write(Al("help"), "a file, not a folder");
  f.Package(Al("al.zip"), {{"readme.txt", "2.0"}});
  EXPECT_TRUE(InstallLauncherPackage(f.updater));
  EXPECT_EQ(f.Read(Al("help")), "a file, not a folder");
  EXPECT_EQ(f.Attributes(Al("wallpaper")) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(f.Read(Al("readme.txt")), "2.0");
}

// Settings that can't be handed on (the Connection Manager's folder is missing) fail the
// installation: every file is back, the Launcher's own folder included.
TEST(InstallLauncherPackage, SettingsThatCanNotBeHandedOnPutEveryFileBack) {
  InstallFixture f("\\Temp\\missing\\", kAl);
  // Without this folder the delivered brivaner.ini has nowhere to go, so the failure comes after
  // the archive itself was extracted without trouble.
  std::filesystem::remove(f.stand.device().Host("Temp/missing"));
  f.Write(Al("local.ini"), "[AL_VERSION]\r\nVersion=1.0\r\n");
  f.Package(Al("al.zip"), {{"brivaner.ini", "[BRIVANE]\r\n"}, {"local.ini", "[AL_VERSION]\r\nVersion=1.1\r\n"}});
  // The argument names the file the snapshot leaves out. The package is no part of what has to be
  // restored.
  const auto before = f.Snapshot(Al("al.zip"));
  EXPECT_FALSE(InstallLauncherPackage(f.updater));
  EXPECT_EQ(f.Snapshot(Al("al.zip")), before) << "the help and wallpaper folders went too";
  ASSERT_EQ(f.QueuedLogEntries().size(), 1u);
  EXPECT_NE(f.QueuedLogEntries()[0].find("&upgrade=AL&"), std::string::npos);
}

// With both working folders the program's own, the delivered settings are the program's own
// brivaner.ini once placed: never moved away, never lost.
TEST(InstallLauncherPackage, OneWorkingFolderForBothKeepsTheProgramsSettings) {
  InstallFixture f(kAl, kAl);
  f.Write(Al("brivaner.ini"), "[BRIVANE]\r\nURL=old\r\n");
  f.Package(Al("al.zip"), {{"brivaner.ini", "[BRIVANE]\r\nURL=new\r\n"}, {"Glidebar.exe", "glide"}});
  EXPECT_TRUE(InstallLauncherPackage(f.updater));
  EXPECT_EQ(f.Read(Al("brivaner.ini")), "[BRIVANE]\r\nURL=new\r\n");
  // The settings are read again after the commit, because that step ends the transaction and must
  // not take the placed file for a source that was moved elsewhere.
  ASSERT_TRUE(CommitUpgrade(f.updater.al));
  EXPECT_EQ(f.Read(Al("brivaner.ini")), "[BRIVANE]\r\nURL=new\r\n");
}

// A placed installation rolled back (its Launcher didn't come up) leaves the Launcher's files,
// the service list, the settings and the attributes as they were, byte for byte.
TEST(InstallLauncherPackage, ARollbackAfterPlacingLeavesTheOldFilesWhole) {
  InstallFixture f;
  f.Write(Al("local.ini"), "[AL_VERSION]\r\nVersion=1.0\r\n");
  f.Write(Al("Glidebar.exe"), "glide 1");
  // This program isn't delivered, but the installation hides it all the same. Its attributes
  // therefore change and have to be restored, though its contents were never touched.
  f.Write(Al("DeckB.exe"), "deck b, not in the package");
  f.Write("\\Windows\\airvexsvc.lst", "services, old");
  f.SetAttributes("\\Windows\\airvexsvc.lst", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  f.Write(Cm("brivaner.ini"), "[BRIVANE]\r\nURL=old\r\n");
  f.Package(Al("al.zip"), {{"Glidebar.exe", "glide 2"},
                           {"airvexsvc.lst", "services, new"},
                           {"brivaner.ini", "[BRIVANE]\r\nURL=new\r\n"},
                           {"local.ini", "[AL_VERSION]\r\nVersion=1.1\r\n"}});
  const auto before = f.Snapshot(Al("al.zip"));
  ASSERT_TRUE(InstallLauncherPackage(f.updater));
  EXPECT_EQ(f.Attributes(Al("DeckB.exe")), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // Proves that the new version was really in place before the rollback. Otherwise the final
  // comparison would also hold for an installation that did nothing.
  EXPECT_EQ(f.Read(Al("local.ini")), "[AL_VERSION]\r\nVersion=1.1\r\n");
  UndoUpgrade(f.updater.al, "1.0", "1.1", UpgradeFault::kNoWindow);
  EXPECT_EQ(f.Snapshot(Al("al.zip")), before);
}

TEST(RestartLauncherAfterFailure, TellsTheUserAndStartsTheOldLauncher) {
  InstallFixture f;
  f.stand.InstallLauncher();
  const std::size_t mark = f.stand.TraceMark();
  const DWORD start = GetTickCount();
  RestartLauncherAfterFailure(f.updater);
  // The times are compared exactly: 2000 ms for the notice and 1000 ms after it give 3000 ticks,
  // so a changed or missing wait shows at once.
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), 3000u) << "the notice's 2000 ms, then 1000 ms";
  EXPECT_EQ(f.Notices(mark),
            std::vector<std::string>{"업그레이드를 실패하였습니다. 이전의 AIRVEX Launcher를 다시 실행합니다."});
  EXPECT_EQ(f.Starts(mark), std::vector<std::string>{"OPEN \\프로그램 파일\\airvex\\airvex launcher\\AIRVEX Launcher.exe"});
  EXPECT_TRUE(f.stand.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));
}

}  // namespace
