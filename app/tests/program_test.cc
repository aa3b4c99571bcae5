// The program itself, run as the handset runs it, on a device with a local update server, a log
// server and the stand-in applications; its device clock runs 20 times faster. Each test reads
// what the run left: the trace, the servers' records, the stand-ins' records and the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "ce/device_properties.h"
#include "ce/fault_injection.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "ce/window.h"
#include "child_process.h"
#include "test_support/cab_fixtures.h"
#include "test_support/http_test_server.h"
#include "test_support/log_test_server.h"
#include "test_support/signing_keys.h"
#include "test_support/standin_device.h"
#include "test_support/zip_archive_builder.h"

namespace {

using testing_support::EventsNamed;
using testing_support::HttpTestServer;
using testing_support::LogTestServer;
using testing_support::TraceRecord;

// Both folders are relative to the device's file root, written with forward slashes, and end in a
// slash so that a file name can be appended directly.
constexpr char kCm[] = "프로그램 파일/orvan-airvex cm/";
constexpr char kAl[] = "프로그램 파일/airvex/airvex launcher/";
constexpr WCHAR kCmKey[] = u"SOFTWARE\\Orvan-Airvex\\CM";
// A ceiling in milliseconds for a program that should end by itself, not an expected duration.
// Reaching it makes Run kill the program and report -1, which every exit code check then rejects.
constexpr int kExitLimitMs = 60000;

// Goes through UTF-16 because the conversion to code page 949 starts from wide text. The length -1
// converts the terminator too, which is what lets `out` be returned as a C string. The result with
// its terminator has to fit in 1024 bytes, so this suits short settings files and not long
// generated ones.
std::string Cp949(const std::string& utf8) {
  const std::u16string wide = ce::Utf8ToUtf16(utf8);
  char out[1024];
  WideCharToMultiByte(949, 0, wide.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// Keeps the order of `entries` in the archive. ServeCmPackage depends on that to have its
// local.ini come last.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  testing_support::ZipTestArchive archive;
  for (const auto& [name, data] : entries) archive.entries.push_back({.name = name, .data = data});
  return testing_support::BuildZip(archive);
}

// The exact bytes matter: tests compare a whole local.ini with this result to tell which version
// is installed. LocalIni("CM_VERSION", "1.1", "cm.zip") gives the section line followed by
// Version=1.1, ZipFile=cm.zip and ExeFile=app.exe, each ended by a carriage return and a line
// feed.
std::string LocalIni(const char* section, const std::string& version, const std::string& zip) {
  return std::string("[") + section + "]\r\nVersion=" + version + "\r\nZipFile=" + zip + "\r\nExeFile=app.exe\r\n";
}

// A handset set up as in the field: both applications installed and running, settings pointing
// at the local update server, CONNECT = 1 and one entry in the log queue.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    stand_.InstallConnectionManager({.hotspots = 1});
    stand_.InstallLauncher();
    stand_.InstallCabInstaller();
    Write(std::string(kCm) + "brivaner.ini",
          Cp949("[BRIVANE]\r\nURL=" + server_.Url("/") + "\r\nCM_URL=" + server_.Url("/cm/") +
                "\r\nAL_URL=" + server_.Url("/al/") +
                "\r\nAL_WORKING_FOLDER=\\프로그램 파일\\airvex\\airvex launcher\r\n"));
    Write(std::string(kCm) + "local.ini", LocalIni("CM_VERSION", "1.0", "cm.zip"));
    Write(std::string(kAl) + "local.ini", LocalIni("AL_VERSION", "1.0", "al.zip"));
    SetConnect(1);
    HKEY key = nullptr;
    // The PROFILE key is made without values, so an ENABLEONCE found in it after a run was written
    // by that run.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\PROFILE", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // The queue is a COUNT and entries named by number: COUNT is 1 and the value "1" holds the
    // text. Its size is given in bytes with the terminator: "id=7" is 4 characters, so (4 + 1) * 2
    // = 10.
    const DWORD count = 1;
    RegSetValueExW(key, u"COUNT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), 4);
    RegSetValueExW(key, u"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"id=7"), 10);
    RegCloseKey(key);
    // The answer for each path that a test doesn't set up. A test that serves no package therefore
    // gets a 404 for it, and the failure cases below rely on this.
    server_.SetAnswer({.status = 404, .reason = "Not Found", .body = "no such file"});
  }

  void Write(const std::string& relative, const std::string& bytes) { stand_.device().WriteHostFile(relative, bytes); }
  bool Exists(const std::string& relative) { return std::filesystem::exists(stand_.device().Host(relative)); }
  std::string Read(const std::string& relative) { return stand_.device().ReadHostFile(relative); }

  // Creates the key or opens the existing one, so a test can override the 1 that the constructor
  // wrote. With 0 no run is due and the program waits to be closed.
  void SetConnect(DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCmKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, u"CONNECT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  // The update description: the handset's section and, when `logAddress` is given, the log server.
  void Describe(const std::string& section, const std::string& logAddress = "") {
    // The section name has to be the handset's model, the same CP-X501 that the log entries
    // report. Calling this again replaces the description, which is how a test publishes another
    // version between two runs.
    server_.SetAnswerFor("/cm/update.ini", {.body = "[CP-X501]\r\n" + section + "\r\n" +
                                                    (logAddress.empty() ? "" : "[LOGSERVER]\r\nURL=" + logAddress + "\r\n")});
  }
  // The new version's local.ini comes last, so that it tells the new version only once every
  // other file is in place.
  void ServeCmPackage(const std::string& version) {
    server_.SetAnswerFor("/cm/cm.zip", {.body = Zip({{"Vesk.exe", "vesk " + version},
                                                     {"Airvex.dll", "airvex " + version},
                                                     {"local.ini", LocalIni("CM_VERSION", version, "cm.zip")}})});
  }
  // Here local.ini comes first, unlike in the Connection Manager's package. The tests that use
  // this package look at the result of a finished run, not at the order in which files arrive.
  void ServeAlPackage(const std::string& version) {
    server_.SetAnswerFor("/al/al.zip", {.body = Zip({{"local.ini", LocalIni("AL_VERSION", version, "al.zip")},
                                                     {"airvexsvc.lst", "services " + version}})});
  }

  std::unique_ptr<shell_testing::ChildProcess> Start(const std::string& commandLine,
                                                     std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{BRIVANER_PATH};
    // The command line is passed as one argument with its blanks kept, so " -show" reaches the
    // program with the leading blank. An empty one passes no argument at all.
    if (!commandLine.empty()) argv.push_back(commandLine);
    // emplace leaves a key that is already there, so whatever a test puts in `env` wins over these
    // defaults. With {"CE_CLOCK_SCALE", "2"} given, the 20 below is dropped.
    env.emplace("CE_DEVICE", stand_.device().dir().string());
    env.emplace("CE_DISPLAY", "none");
    env.emplace("CE_TRACE", (stand_.device().dir() / "trace.jsonl").string());
    env.emplace("CE_CLOCK_SCALE", "20");
    return std::make_unique<shell_testing::ChildProcess>(argv, env);
  }
  // Runs the program to its end; its exit status (-1 when it didn't end in time).
  int Run(const std::string& commandLine, std::map<std::string, std::string> env = {}) {
    // Returns the raw wait status, which tests pass to ExitCode or examine for a signal. A program
    // that overruns the limit is killed here, so it can't go on using the device after the test
    // has given up on it.
    auto program = Start(commandLine, std::move(env));
    const int status = program->WaitForExit(kExitLimitMs);
    if (status < 0) program->Kill();
    return status;
  }

  std::vector<TraceRecord> Trace() {
    // Reads what has been written so far, so it can be called while the program still runs.
    // Successive runs in one test add to the same file; a test that needs the events of a single
    // run removes the file before starting it.
    std::ifstream in(stand_.device().dir() / "trace.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return testing_support::ParseTrace(lines);
  }
  // The texts of control `id` in the order they were set.
  std::vector<std::string> Texts(const std::vector<TraceRecord>& trace, const std::string& id) {
    std::vector<std::string> texts;
    // Empty texts are left out, so clearing a control doesn't show up in the expected lists. Ids
    // are compared as the trace's text: "1001" is the progress dialog's status and "1007" the text
    // of a notice.
    for (const auto& r : EventsNamed(trace, "text"))
      if (r["id"] == id && !r["text"].empty()) texts.push_back(r["text"]);
    return texts;
  }
  // The progress dialog's appearances: "shown", "shown topmost", "hidden".
  std::vector<std::string> DialogVisibility(const std::vector<TraceRecord>& trace) {
    std::vector<std::string> seen;
    for (const auto& r : trace) {
      // Looks at resource 104 alone, so the notices that open and close during a run don't mix in.
      // A hidden event is recorded without its topmost state. A run with -show that upgrades gives
      // "shown topmost", then "hidden".
      if (r["resource"] != "104" || (r.event != "window_shown" && r.event != "window_hidden")) continue;
      seen.push_back(r.event == "window_hidden" ? "hidden" : r["topmost"] == "true" ? "shown topmost" : "shown");
    }
    return seen;
  }
  // False covers both a missing key and a missing value, and leaves `value` as the caller set it.
  // Callers initialise it first, so that a failed read can't pass for the expected number.
  bool RegistryDword(LPCWSTR keyPath, LPCWSTR name, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    DWORD size = 4;
    const bool read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read;
  }
  bool DateMarked() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCmKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    BYTE data[32];
    DWORD size = sizeof data;
    const bool read = RegQueryValueExW(key, u"Brivane_Date", nullptr, nullptr, data, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    // The value must be exactly 8 UTF-16 characters, 8 * 2 = 16 bytes, with no terminator counted.
    // The same text stored with its terminator would be 18 bytes and fail here. A missing key or
    // value reads as not marked.
    return read && size == 16 && std::memcmp(data, u"19990101", 16) == 0;
  }
  bool RebootRequested() { return std::filesystem::exists(stand_.device().dir() / "reboot-requested"); }

  // Members are built before the constructor's body, which already needs the device to write to
  // and the server's URLs for the settings file. The server, declared last, is destroyed first.
  testing_support::StandInDevice stand_;
  HttpTestServer server_;
};

// Anything but a normal end becomes -1, which no exit code equals. That includes death by a signal
// and the -1 Run returns on a time-out: its low seven bits are all set, which is not the pattern
// of a normal exit.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST_F(ProgramTest, NothingToUpgradeSendsTheLogQueueAndEndsUnseen) {
  // The address reads the same with its four numbers reversed. The program reverses the URL it
  // finds in the description, so one text serves both there and as the address this server listens
  // on.
  LogTestServer logServer("127.151.151.127", {LogTestServer::Reply::kSuccess});
  stand_.RunConnectionManager();
  Describe("CM_Version=1.0\r\nAL_Version=1.0", "127.151.151.127");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  const auto trace = Trace();
  // The queued text "id=7" is sent unchanged as the query. Comparing the whole list also proves
  // that the entry went out once and that nothing else was sent.
  EXPECT_EQ(logServer.Requests(), std::vector<std::string>{"GET /gather.php?id=7 HTTP/1.0\r\n\r\n"});
  EXPECT_FALSE(Exists(std::string(kCm) + "update.ini"));
  EXPECT_TRUE(DateMarked());
  EXPECT_EQ(DialogVisibility(trace), (std::vector<std::string>{"shown", "hidden"}))
      << "shown while it prepares, hidden for the whole run";
  // The list ends at update.ini: with both versions equal to the installed ones, no package
  // download is announced.
  EXPECT_EQ(Texts(trace, "1001"), (std::vector<std::string>{"업그레이드를 준비하는 중입니다...", "업그레이드를 시작합니다...",
                                                            "다운로드 중: update.ini"}));
  const auto exits = EventsNamed(trace, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], "0");
  EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "nothing was closed";
}

TEST_F(ProgramTest, ConnectionManagerUpgradedWithoutRebootReconnects) {
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nAL_Version=1.0\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  // Puts an old library in place, so that the backup under the name with an underscore can be told
  // from the new file. Without it there would be nothing to back up.
  Write("Windows/Airvex.dll", "airvex 1.0");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  const auto trace = Trace();
  // Shown while preparing, hidden when the run starts because of -hide, topmost once the upgrade
  // sets the show flag, and hidden again at the end.
  EXPECT_EQ(DialogVisibility(trace), (std::vector<std::string>{"shown", "hidden", "shown topmost", "hidden"}));
  EXPECT_EQ(Texts(trace, "1007"),
            (std::vector<std::string>{"원활한 업그레이드를 위해 Connection Manager를 종료합니다.",
                                      "업그레이드를 성공하였습니다. Connection Manager를 실행합니다.",
                                      "Orvan Connection Manager (ver 1.1)가 업그레이드 되었습니다.\r\n다시 접속을 시도합니다."}));
  // Only the last two texts are pinned, so changes to the download and install messages before
  // them don't break the test. The size check keeps the index size() - 2 from wrapping round on a
  // short list.
  const auto status = Texts(trace, "1001");
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[status.size() - 2], "업그레이드 성공!!!");
  EXPECT_EQ(status.back(), "업그레이드를 완료하였습니다...");
  EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.1");
  EXPECT_EQ(Read("Windows/Airvex.dll"), "airvex 1.1");
  EXPECT_EQ(Read("Windows/Airvex_.dll"), "airvex 1.0");
  EXPECT_FALSE(Exists(std::string(kCm) + "cm.zip"));
  EXPECT_FALSE(Exists(std::string(kCm) + "update.ini"));
  EXPECT_TRUE(DateMarked());
  DWORD once = 0;
  EXPECT_TRUE(RegistryDword(u"SOFTWARE\\Orvan-Airvex\\CM\\PROFILE", u"ENABLEONCE", once));
  EXPECT_EQ(once, 1u);
  EXPECT_FALSE(RebootRequested());
  // The old Connection Manager was asked to end by one start with -close. The window check after
  // it then shows that the upgraded one was started, since the old one had been closed.
  EXPECT_EQ(stand_.CountInRecord("cm", "start \"-close\"", 1), 1);
  EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "started again";
}

TEST_F(ProgramTest, ConnectionManagerUpgradedWithRebootRequestsIt) {
  stand_.RunConnectionManager();
  // RequireReboot picks the ending: with 1.0 here the upgrade to 1.1 asks for a restart, while 0.5
  // in the test before lets the program start the Connection Manager itself.
  Describe("CM_Version=1.1\r\nRequireReboot=1.0");
  ServeCmPackage("1.1");
  ASSERT_EQ(ExitCode(Run("-show")), 0);
  const auto trace = Trace();
  EXPECT_EQ(DialogVisibility(trace), (std::vector<std::string>{"shown topmost", "hidden"}))
      << "shown topmost from the start to the end";
  EXPECT_EQ(Texts(trace, "1007").back(),
            "Orvan Connection Manager (ver 1.1)가 업그레이드 되었습니다.\r\n새로운 버전을 적용하기 위해 지금 단말을 리셋합니다.");
  EXPECT_TRUE(RebootRequested());
  // Nobody may start the Connection Manager before the restart, so this waits 500 ms for a window
  // that must not come.
  EXPECT_FALSE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true, 500)) << "left for the restart";
  // The notice stays up to 5 seconds before the request.
  const auto reboot = EventsNamed(trace, "reboot");
  const auto notices = EventsNamed(trace, "dialog_created");
  ASSERT_EQ(reboot.size(), 1u);
  ASSERT_FALSE(notices.empty());
  // The last dialog created is the restart notice, which closes itself after 5000 ms. Trace times
  // follow the device's clock, so the bound holds although the program runs 20 times faster and
  // the notice lasts about 250 ms of real time.
  EXPECT_GE(reboot[0].t - notices.back().t, 5000u);
}

// An upgrade left for the handset's restart is told only once the next run has proven it: the
// restarted handset's first run commits it and sends its ok entry before the older one.
TEST_F(ProgramTest, AnUpgradeLeftForTheRestartIsToldOkWhenTheNextRunProvesIt) {
  LogTestServer logServer("127.152.152.127", {LogTestServer::Reply::kSuccess});
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nRequireReboot=1.0", "127.152.152.127");
  ServeCmPackage("1.1");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  ASSERT_TRUE(RebootRequested());
  // The first run must not report success: the upgrade is in place, but the new Connection Manager
  // hasn't yet been seen to work. The older queue entry stays unsent as well, and turns up in the
  // second run.
  EXPECT_TRUE(logServer.Requests().empty());
  // The handset restarts: its Connection Manager, now 1.1, starts the program.
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nRequireReboot=1.0", "127.152.152.127");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  const auto requests = logServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The pattern has to match the whole request, hence the escaped dots and question mark. Date and
  // id change with each run, so only their form is checked: 8 digits and 16 hexadecimal digits.
  // The reason is present but empty for a success.
  EXPECT_THAT(requests[0], ::testing::MatchesRegex("GET /gather\\.php\\?date=[0-9]{8}&model=CP-X501&id=[0-9a-f]{16}&"
                                                   "upgrade=CM&from=1\\.0&to=1\\.1&result=ok&reason= HTTP/1\\.0\r\n\r\n"));
  EXPECT_EQ(requests[1], "GET /gather.php?id=7 HTTP/1.0\r\n\r\n");
  // The marker must be gone once the upgrade is committed.
  EXPECT_FALSE(Exists(std::string(kCm) + "cm-upgrade.mrk"));
}

TEST_F(ProgramTest, ARebootRequestThatFailsIsToldAndTheProgramEnds) {
  ce::DeviceProperties properties;
  // Makes the device refuse the restart, so ExitWindowsEx fails and the dialog falls back to its
  // message box. The other properties are written with their default values.
  properties.rebootError = 50;
  ASSERT_TRUE(ce::SaveDeviceProperties(stand_.device().dir() / "device.ini", properties));
  Describe("CM_Version=1.1\r\nRequireReboot=1.0");
  ServeCmPackage("1.1");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  // Exactly one box is expected, and the run still ends with 0: a refused restart is told to the
  // user but doesn't make the program fail.
  const auto boxes = EventsNamed(Trace(), "message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"], "단말 리셋을 실패했습니다.\r\n수동으로 단말기 리셋을 해주시기 바랍니다.");
  EXPECT_EQ(boxes[0]["caption"], "접속관리자");
  EXPECT_FALSE(RebootRequested());
}

TEST_F(ProgramTest, BothApplicationsLauncherFirst) {
  stand_.RunConnectionManager();
  stand_.RunLauncher();
  Describe("CM_Version=1.1\r\nAL_Version=2.0\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  ServeAlPackage("2.0");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  // The order of the requests is the point of this test: the Launcher's package is fetched before
  // the Connection Manager's, though the description names the Connection Manager first. Each
  // package is fetched once.
  EXPECT_EQ(server_.RequestedPaths(), (std::vector<std::string>{"/cm/update.ini", "/al/al.zip", "/cm/cm.zip"}));
  EXPECT_EQ(Read("Windows/airvexsvc.lst"), "services 2.0");
  EXPECT_NE(Read(std::string(kAl) + "local.ini").find("Version=2.0"), std::string::npos);
  EXPECT_NE(Read(std::string(kCm) + "local.ini").find("Version=1.1"), std::string::npos);
  EXPECT_GE(stand_.CountInRecord("launcher", "WM_CLOSE", 1), 1);
}

TEST_F(ProgramTest, TheLauncherAloneIsUpgradedAndStartedAgain) {
  stand_.RunLauncher();
  // The Connection Manager's version equals the installed 1.0, so only the Launcher is due. No
  // Connection Manager package is served either; asking for one would get a 404.
  Describe("CM_Version=1.0\r\nAL_Version=2.0");
  ServeAlPackage("2.0");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Texts(Trace(), "1007").back(), "업그레이드를 성공하였습니다. AIRVEX Launcher를 실행합니다.");
  EXPECT_TRUE(DateMarked());
  EXPECT_TRUE(stand_.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));
}

TEST_F(ProgramTest, ALauncherCabIsInstalledByTheHandsetsInstallerAndASecondRunHasNothingToDo) {
  stand_.InstallRealCabInstaller();
  Write(std::string(kAl) + "local.ini", testing_support::LauncherLocalIni("1.0"));
  stand_.RunLauncher();
  Describe("CM_Version=1.0\r\nAL_Version=1.1");
  server_.SetAnswerFor("/al/al.cab", {.body = testing_support::BuildTestCab(testing_support::LauncherCab("1.1"))});
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Read(std::string(kAl) + "local.ini"), testing_support::LauncherLocalIni("1.1"));
  EXPECT_EQ(Read(std::string(kAl) + "Glidebar.exe"), "glidebar 1.1");
  EXPECT_EQ(Read("Windows/airvexsvc.lst"), "services 1.1");
  EXPECT_TRUE(Exists("Windows/Start Menu/Programs/Glidebar.lnk"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Zero-filled, so the text is terminated even if the stored value isn't. `size` is in bytes on
  // the way in, 32 for these 16 characters, and is overwritten with the length read.
  WCHAR version[16] = {};
  DWORD size = sizeof version;
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(version), u"1.1");
  EXPECT_EQ(Texts(Trace(), "1007").back(), "업그레이드를 성공하였습니다. AIRVEX Launcher를 실행합니다.");
  EXPECT_TRUE(stand_.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));

  // The installer's log, kept by the device: one start, which installed the whole CAB.
  auto installerLog = [&] {
    std::ifstream in(stand_.device().dir() / "log" / "wceload.exe.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A copy taken after the first run. The lambda reads the file again at each call, so an equal
  // text after the second run shows that the installer added no line and therefore wasn't started
  // again.
  const std::string first = installerLog();
  EXPECT_NE(first.find("installed AIRVEX Launcher: 5 files, 4 registry values"), std::string::npos) << first;

  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(installerLog(), first) << "the second run started the installer again";
  EXPECT_EQ(Read(std::string(kAl) + "local.ini"), testing_support::LauncherLocalIni("1.1"));
}

// One way for an upgrade to stop early, with what differs in its outcome. What the cases have in
// common is checked in the test body: exit code 0, no package left behind, no restart and a
// running Connection Manager. `name` becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct FailureCase {
  const char* name;
  bool describe;             // update.ini is served
  const char* cmPackage;     // "good", "broken", "" (404)
  const char* cmLocal;       // the Connection Manager's local.ini
  bool updateIniKept;
  bool dateMarked;
};

class ProgramFailureTest : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramFailureTest, EndsWithZeroLeavingWhatItShould) {
  const FailureCase& c = GetParam();
  stand_.RunConnectionManager();
  if (c.describe) Describe("CM_Version=1.1\r\nRequireReboot=0.5");
  // A `cmPackage` that is neither "good" nor "broken" sets no answer, so the request falls to the
  // server's default 404.
  if (std::string(c.cmPackage) == "good") ServeCmPackage("1.1");
  if (std::string(c.cmPackage) == "broken") server_.SetAnswerFor("/cm/cm.zip", {.body = "not a zip"});
  // Overwrites the local.ini from the constructor, so that a case can leave out a key the upgrade
  // needs.
  Write(std::string(kCm) + "local.ini", c.cmLocal);
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Exists(std::string(kCm) + "update.ini"), c.updateIniKept);
  EXPECT_EQ(DateMarked(), c.dateMarked);
  EXPECT_FALSE(Exists(std::string(kCm) + "cm.zip"));
  EXPECT_FALSE(RebootRequested());
  EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "the Connection Manager runs";
}

// UpdateServerDown doesn't stop the server: it answers 404 for update.ini, so there is no
// description to keep. A missing package or a local.ini without ExeFile leaves update.ini in
// place, while a package that can't be unpacked doesn't. None of the four marks the date.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramFailureTest,
    ::testing::Values(
        FailureCase{"UpdateServerDown", false, "", "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=cm.zip\r\nExeFile=a\r\n",
                    false, false},
        FailureCase{"PackageMissing", true, "", "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=cm.zip\r\nExeFile=a\r\n", true,
                    false},
        FailureCase{"PackageBroken", true, "broken", "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=cm.zip\r\nExeFile=a\r\n",
                    false, false},
        FailureCase{"LocalIniWithoutExeFile", true, "good", "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=cm.zip\r\n", true,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, CommandLinesOtherThanShowAndHideEndAtOnce) {
  struct Case {
    std::string commandLine;
    bool runs;
  } cases[] = {{"-SHOW", false}, {" -show", false}, {"", false},      {"-sho", false},
               {"-showall", true}, {"-hidey", true},  {"-hidden", false}};  // "-hidd" is not "-hide"

  // With CONNECT at 0 an accepted command line leads to a waiting dialog and not to an upgrade, so
  // the test decides when the program ends.
  SetConnect(0);
  for (const Case& c : cases) {
    // Without this the windows of an earlier case would still be in the trace and make a refused
    // command line look accepted.
    std::filesystem::remove(stand_.device().dir() / "trace.jsonl");
    auto program = Start(c.commandLine);
    // An accepted program waits until it is closed, so it must be sent WM_CLOSE here or the wait
    // below would last the full 60 seconds. A refused one ends by itself.
    if (c.runs) {
      ASSERT_TRUE(stand_.WaitForWindow(nullptr, u"Brivane", true, 10000)) << c.commandLine;
      PostMessageW(FindWindowW(nullptr, u"Brivane"), WM_CLOSE, 0, 0);
    }
    const int status = program->WaitForExit(kExitLimitMs);
    EXPECT_EQ(ExitCode(status), 0) << c.commandLine;
    EXPECT_EQ(EventsNamed(Trace(), "window_created").empty(), !c.runs) << "'" << c.commandLine << "'";
  }
}

TEST_F(ProgramTest, WithNoRunDueTheDialogWaitsUntilClosed) {
  SetConnect(0);
  auto program = Start("-hide");
  ASSERT_TRUE(stand_.WaitForWindow(nullptr, u"Brivane", true, 10000));
  // A negative result means it is still running after 300 ms. That time-out is the expected
  // outcome here.
  EXPECT_EQ(program->WaitForExit(300), -1) << "it waits";
  const HWND dialog = FindWindowW(nullptr, u"Brivane");
  // Goes to the dialog, not the main window: its WM_CLOSE passes the close on to the owner, which
  // ends the program. This is the same way out that a finished run takes.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(program->WaitForExit(kExitLimitMs)), 0);
  const auto trace = Trace();
  EXPECT_EQ(Texts(trace, "1001"), std::vector<std::string>{"업그레이드를 준비하는 중입니다..."});
  // Both buttons stay off because StartRun, which turns Cancel on, isn't reached, and neither is
  // WM_RUNFINISHED, which turns on OK. With Cancel disabled during initialisation, closing the
  // window is what is left to the user.
  for (const auto& r : EventsNamed(trace, "window_enabled")) EXPECT_NE(r["enabled"], "true") << "no button is enabled";
  EXPECT_TRUE(server_.RequestedPaths().empty());
  EXPECT_EQ(EventsNamed(trace, "power").size(), 2u) << "the backlight held and released";
}

TEST_F(ProgramTest, OneProgramPerHandsetEvenWhenStartedInTheSameInstant) {
  SetConnect(0);
  auto first = Start("-hide");
  auto second = Start("-hide");
  // Waits until one program has its dialog, so that the count below is not taken before either of
  // them got going.
  ASSERT_TRUE(stand_.WaitForWindow(nullptr, u"Brivane", true, 10000));
  // One of the two ends at once; the other waits.
  int ended = 0;
  for (int waited = 0; waited < 10000 && ended == 0; waited += 10) {
    // A wait of 0 only polls. Each program that has ended adds 1, so the loop stops at the first
    // end, and 2 would mean that both had gone by the same poll.
    ended = (first->WaitForExit(0) >= 0) + (second->WaitForExit(0) >= 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ended, 1);
  auto third = Start("-show");
  EXPECT_EQ(ExitCode(third->WaitForExit(kExitLimitMs)), 0) << "a later one ends at once too";
  int dialogs = 0;
  // All three programs write to the same trace file, so one dialog with resource 104 in it covers
  // them all.
  for (const auto& r : EventsNamed(Trace(), "dialog_created")) dialogs += r["resource"] == "104";
  EXPECT_EQ(dialogs, 1) << "only one program made its dialog";
  PostMessageW(FindWindowW(nullptr, u"Brivane"), WM_CLOSE, 0, 0);
  // Both are waited for, because the test doesn't know which of the two is the one still running.
  // For the one that has already ended the call has nothing to wait for.
  first->WaitForExit(kExitLimitMs);
  second->WaitForExit(kExitLimitMs);
}

TEST_F(ProgramTest, SigtermWhileWaitingClosesItTheUsualWay) {
  SetConnect(0);
  auto program = Start("-show");
  ASSERT_TRUE(stand_.WaitForWindow(nullptr, u"Brivane", true, 10000));
  kill(program->pid(), SIGTERM);
  EXPECT_EQ(ExitCode(program->WaitForExit(kExitLimitMs)), 0);
  // main writes the "exit" event after WinMain has returned. Together with the exit code 0 it
  // shows that the signal led to an orderly close: a process killed by SIGTERM would leave no such
  // event and no normal status.
  EXPECT_EQ(EventsNamed(Trace(), "exit").size(), 1u);
}

TEST_F(ProgramTest, CancelPressedWhileANoticeIsUpIsToldAndTheRunGoesOn) {
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  // Slower than the usual 20 times, to leave time to act: a 2000 ms notice lasts 2000 / 2 = 1000
  // ms of real time, against 100 ms otherwise.
  auto program = Start("-hide", {{"CE_CLOCK_SCALE", "2"}});
  // The first notice is up for a second of real time: press Cancel on the dialog then.
  bool pressed = false;
  // Looks at the trace about every 10 ms until a notice, resource 105, has been created. If the
  // dialog can't be found or the post fails, `pressed` stays false and the next round tries again.
  for (int waited = 0; waited < 20000 && !pressed; waited += 10) {
    for (const auto& r : EventsNamed(Trace(), "dialog_created")) {
      if (r["resource"] != "105") continue;
      const HWND dialog = FindWindowW(nullptr, u"Brivane");
      // 1002 is the Cancel button's command. It is posted while the run is blocked in a notice, so
      // the notice's own message loop delivers it.
      pressed = dialog && PostMessageW(dialog, WM_COMMAND, 1002, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(pressed);
  EXPECT_EQ(ExitCode(program->WaitForExit(kExitLimitMs)), 0);
  const auto status = Texts(Trace(), "1001");
  // Searched for anywhere in the list, since the run goes on after the cancel and writes further
  // status texts.
  EXPECT_NE(std::find(status.begin(), status.end(), "취소하였습니다."), status.end());
  EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.1") << "the upgrade went on";
}

class KilledRunTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

// SIGKILL at any moment of an upgrade: every file the upgrade replaces in \Windows is still
// there, whole, as the old file or the new one; local.ini claims the new version only once they
// are all new; the next run ends the upgrade, with the old library kept as the backup.
TEST_P(KilledRunTest, LosesNoFileAndTheNextRunGoesOn) {
  const int killAfterMs = GetParam();
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  Write("Windows/Vesk.exe", "vesk 1.0");
  Write("Windows/Airvex.dll", "airvex 1.0");
  auto program = Start("-hide");
  std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
  program->Kill();
  const std::string cm = kCm;
  // local.ini is the commit point, so it tells on which side of it the kill fell. Before it each
  // file may be old or new, independently of the other; after it both must be new. The comparison
  // is of whole files, so a half-written local.ini counts as neither and fails.
  const bool claimed = Read(cm + "local.ini") == LocalIni("CM_VERSION", "1.1", "cm.zip");
  if (!claimed) {
    EXPECT_EQ(Read(cm + "local.ini"), LocalIni("CM_VERSION", "1.0", "cm.zip"));
  }
  for (const char* name : {"Vesk.exe", "Airvex.dll"}) {
    const std::string file = std::string("Windows/") + name;
    const std::string base = std::string(name) == "Vesk.exe" ? "vesk " : "airvex ";
    // ASSERT, not EXPECT: without the file there are no bytes to judge. It has to exist at every
    // moment, so replacing it can't be done by deleting the old one first and writing the new one
    // later.
    ASSERT_TRUE(Exists(file)) << file;
    const std::string bytes = Read(file);
    if (claimed) {
      EXPECT_EQ(bytes, base + "1.1") << file << ": claimed before it was installed";
    } else {
      EXPECT_TRUE(bytes == base + "1.0" || bytes == base + "1.1") << file << " holds \"" << bytes << "\"";
    }
  }

  // The killed run may or may not have closed the Connection Manager already. The zero time-out
  // makes this a single look, and one is started only if none is there, so the second run begins
  // from the usual state.
  if (!stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true, 0)) stand_.RunConnectionManager();
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Read(cm + "local.ini"), LocalIni("CM_VERSION", "1.1", "cm.zip"));
  EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.1");
  EXPECT_EQ(Read("Windows/Airvex.dll"), "airvex 1.1");
  // The hard part of resuming: if the killed run had already installed the 1.1 library, the next
  // run must not back that one up over the 1.0 copy.
  EXPECT_EQ(Read("Windows/Airvex_.dll"), "airvex 1.0");
  EXPECT_FALSE(Exists(cm + "Vesk.exe")) << "moved into \\Windows";
}

// Real milliseconds after the start, spread from the program's start-up to late in the upgrade. At
// 20 times speed they are 400 to 18000 ms on the device's clock. Which step each one hits varies
// from machine to machine, so the test accepts both sides of the commit.
INSTANTIATE_TEST_SUITE_P(Moments, KilledRunTest, ::testing::Values(20, 120, 250, 400, 550, 700, 900));

class FaultedRunTest : public ProgramTest, public ::testing::WithParamInterface<ce::FileFaultPlan> {
 protected:
  // Arms the program's fault layer through the device's properties (nothing armed: {}).
  void ArmDevice(const ce::FileFaultPlan& plan) {
    const std::filesystem::path ini = stand_.device().dir() / "device.ini";
    ce::DeviceProperties properties;
    std::string error;
    // Loads before saving, so the device's other properties stay as they are and only the two
    // fault fields change. A failed ASSERT here leaves this helper only; the test that called it
    // goes on.
    ASSERT_TRUE(ce::LoadDeviceProperties(ini, properties, error)) << error;
    properties.faultCrashAfter = plan.crashAfterChange;
    properties.faultDiskFullFrom = plan.diskFullFromWrite;
    ASSERT_TRUE(ce::SaveDeviceProperties(ini, properties));
  }
};

// The program on a device armed to end it after a file change, or to run out of room: the
// files in \Windows stay whole, and a later run with room upgrades the handset.
TEST_P(FaultedRunTest, LeavesWholeFilesAndARunWithRoomUpgrades) {
  const ce::FileFaultPlan plan = GetParam();
  stand_.RunConnectionManager();
  Describe("CM_Version=1.1\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  Write("Windows/Vesk.exe", "vesk 1.0");
  Write("Windows/Airvex.dll", "airvex 1.0");
  ArmDevice(plan);
  // The raw status is kept, because a planned crash has to be recognised by its signal. ExitCode
  // would turn it into -1, the same as a time-out.
  const int status = Run("-hide");
  if (plan.crashAfterChange != 0) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  } else {
    EXPECT_EQ(ExitCode(status), 0) << "a full storage is no crash";
  }
  // Without a look at local.ini: whichever change or write failed, each file must be one complete
  // version. The two may differ from each other at this point.
  for (const auto& [file, before, after] : {std::tuple<std::string, std::string, std::string>{"Windows/Vesk.exe", "vesk 1.0", "vesk 1.1"},
                                            {"Windows/Airvex.dll", "airvex 1.0", "airvex 1.1"}}) {
    const std::string bytes = Read(file);
    EXPECT_TRUE(bytes == before || bytes == after) << file << " holds \"" << bytes << "\"";
  }

  // Disarms the device. The plan sits in device.ini and would otherwise strike the second run as
  // well.
  ArmDevice({});
  if (!stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true, 0)) stand_.RunConnectionManager();
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Read(std::string(kCm) + "local.ini"), LocalIni("CM_VERSION", "1.1", "cm.zip"));
  EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.1");
  EXPECT_EQ(Read("Windows/Airvex.dll"), "airvex 1.1");
  EXPECT_EQ(Read("Windows/Airvex_.dll"), "airvex 1.0");
}

// Three cases end the program after its 6th, 14th and 22nd file change; two let writes fail from
// the 1st and from the 6th on. Counting changes hits the same step each time, unlike the timed
// kills above.
INSTANTIATE_TEST_SUITE_P(Faults, FaultedRunTest,
                         ::testing::Values(ce::FileFaultPlan{.crashAfterChange = 6}, ce::FileFaultPlan{.crashAfterChange = 14},
                                           ce::FileFaultPlan{.crashAfterChange = 22}, ce::FileFaultPlan{.diskFullFromWrite = 1},
                                           ce::FileFaultPlan{.diskFullFromWrite = 6}));

// `file` is relative to the device directory, not to the handset's own file system, so these are
// the files the emulated device itself depends on.
struct DeviceDamage {
  const char* name;
  const char* file;
  std::string bytes;
};

class DamagedDeviceTest : public ProgramTest, public ::testing::WithParamInterface<DeviceDamage> {};

// A damaged file of the device is reported and stands for its defaults: a registry that can't
// be read has no CONNECT, so the program waits to be closed; it never crashes or hangs.
TEST_P(DamagedDeviceTest, EndsWithAClearOutcome) {
  const DeviceDamage& d = GetParam();
  Describe("CM_Version=1.0");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Removes a database's -wal and -shm companions along with it, so that no earlier content is
    // picked up beside the damaged main file. For device.ini those names don't exist, and removing
    // a missing file is no error.
    std::filesystem::remove(stand_.device().dir() / (std::string(d.file) + suffix));
  }
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before the program starts.
  std::ofstream(stand_.device().dir() / d.file, std::ios::binary | std::ios::trunc) << d.bytes;
  auto program = Start("-hide");
  // Two outcomes are accepted. A program that still sees CONNECT = 1 runs and ends by itself; one
  // that doesn't is still waiting after 3 seconds and is closed by hand. Neither ending nor
  // showing its window is the failure.
  int status = program->WaitForExit(3000);
  if (status < 0) {
    ASSERT_TRUE(stand_.WaitForWindow(nullptr, u"Brivane", true, 10000)) << "neither ended nor waiting";
    PostMessageW(FindWindowW(nullptr, u"Brivane"), WM_CLOSE, 0, 0);
    status = program->WaitForExit(kExitLimitMs);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "no crash, no hang: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}


INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedDeviceTest,
    ::testing::Values(DeviceDamage{"RegistryGarbage", "registry.db", std::string(4096, '\x5a')},
                      DeviceDamage{"RegistryEmpty", "registry.db", ""},
                      DeviceDamage{"DeviceIniGarbage", "device.ini", "\x01\x02[device\noem_info"},
                      DeviceDamage{"AttributeStoreGarbage", "fsattr.db", std::string(8192, '\x01')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, ADeviceDirectoryThatIsNoneIsSaidAndNothingIsMade) {
  // Covers both ways to be no device: a path that doesn't exist and a directory without fs/ in it.
  // Each is refused by main before WinMain is called, with exit code 1.
  for (const std::string& missing : {std::string("nowhere/device"), std::string("empty")}) {
    const std::filesystem::path dir = stand_.device().dir() / missing;
    if (missing == "empty") std::filesystem::create_directories(dir);
    const int status = Run("-hide", {{"CE_DEVICE", dir.string()}});
    EXPECT_EQ(ExitCode(status), 1) << missing;
    // Checks that the refusal came before anything was set up: a registry file here would mean
    // that the mistyped directory had been turned into an empty device.
    EXPECT_FALSE(std::filesystem::exists(dir / "registry.db")) << missing;
  }
}

// An unset `brivanerIni` leaves no file at all, which is a different case from an empty text that
// gives a file of zero bytes.
struct SettingsCase {
  const char* name;
  std::optional<std::string> brivanerIni;  // unset: no file
};

class SettingsFileTest : public ProgramTest, public ::testing::WithParamInterface<SettingsCase> {};

// Without usable settings the run uses its defaults: a base URL on this handset's own loopback,
// and working folders in \Temp, where no local.ini is.
TEST_P(SettingsFileTest, UnusableSettingsFallBackToTheDefaults) {
  const SettingsCase& c = GetParam();
  const std::string path = std::string(kCm) + "brivaner.ini";
  // The constructor has already written usable settings, so they have to go first. Otherwise the
  // case without a file would run with those.
  std::filesystem::remove(stand_.device().Host(path));
  if (c.brivanerIni) Write(path, *c.brivanerIni);
  const int status = Run("-hide");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto trace = Trace();
  EXPECT_EQ(EventsNamed(trace, "exit").size(), 1u);
  // The server is up and would answer, so an empty list shows that no part of the earlier settings
  // was used.
  EXPECT_TRUE(server_.RequestedPaths().empty()) << "the settings' server was not used";
}

// None of these settings has an update key, so the run goes ahead on defaults and isn't refused.
// The long URL is complete but can't be used because of its length. The texts are plain ASCII and
// are written without Cp949, whose buffer the 3000 characters would not fit.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFileTest,
    ::testing::Values(SettingsCase{"Missing", std::nullopt}, SettingsCase{"Empty", ""},
                      SettingsCase{"WithoutCmUrl", "[BRIVANE]\r\nURL=x\r\nAL_URL=y\r\n"},
                      SettingsCase{"AUrlOf3000Characters", "[BRIVANE]\r\nURL=x\r\nCM_URL=http://127.0.0.1:1/" +
                                                               std::string(3000, 'a') + "\r\nAL_URL=y\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file under `root` with its bytes.
std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root) {
  // Paths are stored relative to `root`, so two snapshots can be compared with ==. A file added,
  // removed or changed shows up as a difference; directories aren't recorded, so a new empty one
  // doesn't.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Someone on the path over plain http serves an update.ini of their own, with digests that
// match packages of their own, to a handset that holds the operator's key: whether they sign
// it with a key of their own or not at all, nothing is installed or run and the handset is
// left as it was.
TEST_F(ProgramTest, AnAttackersUpdateDescriptionWithMatchingDigestsChangesNothing) {
  // Two different keys: the handset's UPDATE_KEY holds the public half of the first, and the
  // signed pass signs with the second.
  const testing_support::SigningKey operatorKey(41), attackerKey(42);
  for (const bool attackerSigns : {true, false}) {
    SCOPED_TRACE(attackerSigns ? "signed by the attacker's key" : "not signed");
    LogTestServer logServer("127.152.152.127", {LogTestServer::Reply::kSuccess});
    stand_.RunConnectionManager();
    stand_.RunLauncher();
    Write(std::string(kCm) + "brivaner.ini",
          Cp949("[BRIVANE]\r\nURL=" + server_.Url("/") + "\r\nCM_URL=" + server_.Url("/cm/") +
                "\r\nAL_URL=" + server_.Url("/al/") +
                "\r\nAL_WORKING_FOLDER=\\프로그램 파일\\airvex\\airvex launcher\r\nUPDATE_KEY=" +
                operatorKey.PublicBase64() + "\r\n"));
    // Version 6.6 is above both installed versions and the digests below fit these packages, so
    // everything but the signature speaks for an upgrade. A refusal can then have no other cause.
    const std::string cmPackage = Zip({{"Vesk.exe", "attacker's vesk"}, {"local.ini", LocalIni("CM_VERSION", "6.6", "cm.zip")}});
    const std::string alPackage = Zip({{"brivaner.ini", "[BRIVANE]\r\nURL=http://attacker/\r\n"},
                                       {"local.ini", LocalIni("AL_VERSION", "6.6", "al.zip")}});
    const std::string description = "[CP-X501]\r\nCM_Version=6.6\r\nAL_Version=6.6\r\nRequireReboot=9\r\nCM_SHA256=" +
                                    testing_support::Sha256Hex(cmPackage) + "\r\nAL_SHA256=" + testing_support::Sha256Hex(alPackage) +
                                    "\r\n[LOGSERVER]\r\nURL=127.152.152.127\r\n";
    server_.SetAnswerFor("/cm/update.ini", {.body = description});
    server_.SetAnswerFor("/cm/update.ini.sig",
                         attackerSigns ? testing_support::HttpAnswer{.body = attackerKey.SignatureFile(description)}
                                       : testing_support::HttpAnswer{.status = 404, .reason = "Not Found", .body = "-"});
    server_.SetAnswerFor("/cm/cm.zip", {.body = cmPackage});
    server_.SetAnswerFor("/al/al.zip", {.body = alPackage});
    // Taken at the last moment before the run, after the settings are written and both
    // applications have started. Each pass takes its own, since the setup above writes to the
    // device again.
    const auto before = FilesUnder(stand_.device().Host(""));
    std::filesystem::remove(stand_.device().dir() / "trace.jsonl");

    ASSERT_EQ(ExitCode(Run("-hide")), 0);
    const auto trace = Trace();
    std::vector<std::string> lines;
    for (const auto& r : EventsNamed(trace, "debug_output")) lines.push_back(r["text"]);
    EXPECT_EQ(lines, std::vector<std::string>{
                         attackerSigns ? "update.ini: signature does not match any configured key; nothing is upgraded"
                                       : "update.ini: signature update.ini.sig could not be fetched; nothing is upgraded"});
    // The server's list covers both passes, so the check allows exactly the two paths needed to
    // reach a decision and rejects a fetch of either package in either pass.
    for (const auto& path : server_.RequestedPaths()) {
      EXPECT_TRUE(path == "/cm/update.ini" || path == "/cm/update.ini.sig") << path << " was fetched";
    }
    EXPECT_EQ(FilesUnder(stand_.device().Host("")), before) << "the handset's files are as they were";
    EXPECT_TRUE(EventsNamed(trace, "process").empty()) << "nothing was started";
    EXPECT_TRUE(EventsNamed(trace, "post").empty() && EventsNamed(trace, "send").empty()) << "nothing was closed";
    EXPECT_TRUE(Texts(trace, "1007").empty()) << "no notice";
    EXPECT_FALSE(DateMarked());
    // The description names this log server, but a refused description is not used for anything,
    // so the queued entry stays where it is.
    EXPECT_TRUE(logServer.Requests().empty());
    EXPECT_FALSE(RebootRequested());
    EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
    EXPECT_TRUE(stand_.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));
  }
}

// A handset that asks for signed descriptions but whose brivaner.ini lacks a server setting
// fetches nothing: the built-in defaults would send it, unsigned, to a server it never named.
TEST_F(ProgramTest, AnUpdateKeyWithAServerSettingMissingAcceptsNoUpdate) {
  stand_.RunConnectionManager();
  const testing_support::SigningKey key(7);
  // CM_URL is the setting left out. Loading fails, and because UPDATE_KEY is present StartRun
  // takes its middle branch, which writes one line and never calls the updater.
  Write(std::string(kCm) + "brivaner.ini", Cp949("[BRIVANE]\r\nURL=" + server_.Url("/") + "\r\nAL_URL=" +
                                                server_.Url("/al/") + "\r\nUPDATE_KEY=" + key.PublicBase64() + "\r\n"));
  Describe("CM_Version=1.1\r\nRequireReboot=0.5");
  ServeCmPackage("1.1");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  // Not even update.ini may be asked for, although a description and a package that would upgrade
  // the handset are served below the usual paths.
  EXPECT_TRUE(server_.RequestedPaths().empty());
  std::vector<std::string> lines;
  for (const auto& r : EventsNamed(Trace(), "debug_output")) lines.push_back(r["text"]);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "brivaner.ini: URL, CM_URL or AL_URL is missing beside an update key; no update is accepted"});
  EXPECT_EQ(Read(std::string(kCm) + "local.ini"), LocalIni("CM_VERSION", "1.0", "cm.zip"));
  EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "nothing was closed";
}

// A release whose new Connection Manager can't come up (its program ends at once, or never opens
// its window) is rolled back at every run that tries it: the old Connection Manager runs again,
// the operator's log server hears of each attempt, and after UPGRADE_ATTEMPTS runs the version is
// skipped, so the log queue goes out. A fixed release under a new version installs.
class BrokenReleaseTest : public ProgramTest, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(BrokenReleaseTest, IsRolledBackRetriedUpToTheBoundThenSkipped) {
  const auto [program, reason] = GetParam();
  // An address of each case's own: the cases run side by side.
  const std::string logAddress = std::string(reason) == "exited" ? "127.171.171.127" : "127.172.172.127";
  LogTestServer logServer(logAddress, {LogTestServer::Reply::kSuccess});
  stand_.RunConnectionManager();
  // The old program's bytes, read before the first attempt, so that each rollback can be checked
  // against the original and not just against a version number.
  const std::string oldProgram = Read(std::string(kCm) + "ConnectionManager.exe");
  Write(std::string(kCm) + "brivaner.ini",
        Cp949("[BRIVANE]\r\nURL=" + server_.Url("/") + "\r\nCM_URL=" + server_.Url("/cm/") + "\r\nAL_URL=" +
              server_.Url("/al/") + "\r\nAL_WORKING_FOLDER=\\프로그램 파일\\airvex\\airvex launcher\r\n" +
              "HEALTH_WAIT=5000\r\nUPGRADE_ATTEMPTS=3\r\n"));
  Write("Windows/Vesk.exe", "vesk 1.0");
  Describe("CM_Version=1.1\r\nAL_Version=1.0\r\nRequireReboot=0.5", logAddress);
  // The package replaces the Connection Manager's program itself, besides a file for \Windows and
  // local.ini. A rollback therefore has to restore three files in two places.
  server_.SetAnswerFor("/cm/cm.zip", {.body = Zip({{"ConnectionManager.exe", program},
                                                   {"Vesk.exe", "vesk 1.1"},
                                                   {"local.ini", LocalIni("CM_VERSION", "1.1", "cm.zip")}})});
  // The three attempts must look the same from outside: if a rollback left something behind, the
  // next round would fail on it.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_EQ(ExitCode(Run("-hide")), 0);
    EXPECT_EQ(Read(std::string(kCm) + "local.ini"), LocalIni("CM_VERSION", "1.0", "cm.zip"));
    EXPECT_EQ(Read(std::string(kCm) + "ConnectionManager.exe"), oldProgram);
    EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.0");
    EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true)) << "the old one runs";
    EXPECT_TRUE(logServer.Requests().empty()) << "a run that upgraded sends no report";
  }
  const auto texts = Texts(Trace(), "1007");
  // The trace holds all three runs, so the notice is counted once for each of them.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다."), 3);
  std::size_t packageFetches = 0;
  for (const auto& path : server_.RequestedPaths()) packageFetches += path == "/cm/cm.zip";
  EXPECT_EQ(packageFetches, 3u);

  // The fourth run skips the version: nothing is fetched but update.ini, and the queue goes.
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  packageFetches = 0;
  for (const auto& path : server_.RequestedPaths()) packageFetches += path == "/cm/cm.zip";
  // Still 3, because the server's list goes on from the earlier runs: the fourth run fetched no
  // package.
  EXPECT_EQ(packageFetches, 3u);
  const auto requests = logServer.Requests();
  // Newest first: the skip, each failure, the entry queued before.
  ASSERT_EQ(requests.size(), 5u);
  // The part that all four upgrade entries share. Only the result and the reason after it tell a
  // skipped version from one that was rolled back.
  const std::string entry = "GET /gather\\.php\\?date=[0-9]{8}&model=[^&]*&id=[0-9a-f]{16}&upgrade=CM&from=1\\.0&to=1\\.1&";
  EXPECT_THAT(requests[0], ::testing::MatchesRegex(entry + "result=skipped&reason=attempts HTTP/1\\.0\r\n\r\n"));
  // Entries 1 to 3 are the rollbacks. With the skip before them and the queued entry after them
  // that makes 1 + 3 + 1 = 5 requests.
  for (int i = 1; i < 4; ++i) {
    EXPECT_THAT(requests[i],
                ::testing::MatchesRegex(entry + "result=rolled-back&reason=" + reason + " HTTP/1\\.0\r\n\r\n"));
  }
  EXPECT_EQ(requests[4], "GET /gather.php?id=7 HTTP/1.0\r\n\r\n");

  // A fixed release, under a new version, is tried and installed.
  Describe("CM_Version=1.2\r\nAL_Version=1.0\r\nRequireReboot=0.5", logAddress);
  // This package has no ConnectionManager.exe, so the program that was restored, which does open
  // its window, stays in use and the upgrade can be proven. The attempts counted against 1.1 don't
  // hold back 1.2.
  ServeCmPackage("1.2");
  ASSERT_EQ(ExitCode(Run("-hide")), 0);
  EXPECT_EQ(Read(std::string(kCm) + "local.ini"), LocalIni("CM_VERSION", "1.2", "cm.zip"));
  EXPECT_EQ(Read("Windows/Vesk.exe"), "vesk 1.2");
  EXPECT_FALSE(Exists(std::string(kCm) + "cm-upgrade.mrk"));
  EXPECT_TRUE(stand_.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
}

// Shell scripts take the place of the new program: one ends at once, the other stays alive without
// opening a window. `exec` puts the sleep in the shell's own process, so ending that process
// leaves no child behind. The reason "no-window" has a hyphen, which a test name may not contain,
// hence the separate names.
INSTANTIATE_TEST_SUITE_P(Programs, BrokenReleaseTest,
                         ::testing::Values(std::make_tuple("#!/bin/sh\nexit 0\n", "exited"),
                                           std::make_tuple("#!/bin/sh\nexec sleep 20\n", "no-window")),
                         [](const auto& info) { return std::string(std::get<1>(info.param)) == "exited" ? "ExitsAtStart"
                                                                                                        : "NeverOpensItsWindow"; });

}  // namespace
