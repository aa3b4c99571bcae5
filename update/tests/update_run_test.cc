// The whole update run against a local update server, a log server and the stand-ins: what
// was fetched, installed, reported and told, and which files and marks a run leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/program_state.h"
#include "ce/dialog.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "ce/timing.h"
#include "install_fixture.h"
#include "resource_ids.h"
#include "test_support/http_test_server.h"
#include "test_support/log_test_server.h"
#include "test_support/ranged_file.h"
#include "test_support/signing_keys.h"
#include "test_support/test_certificates.h"
#include "test_support/tls_test_front.h"
#include "test_support/trace_events.h"
#include "settings/description_serial.h"
#include "settings/program_key.h"
#include "settings/settings.h"
#include "settings/text_helpers.h"
#include "update/file_steps.h"
#include "update/updater.h"
#include "zip/staged_files.h"

namespace {

using testing_support::HttpAnswer;
using testing_support::HttpTestServer;
using testing_support::LogTestServer;
using testing_support::Sha256Hex;
using update_testing::InstallFixture;
using update_testing::ToAnsi;

constexpr char kCm[] = "\\프로그램 파일\\orvan-airvex cm\\";
constexpr char kAl[] = "\\프로그램 파일\\airvex\\airvex launcher\\";
std::string Cm(const std::string& name) { return kCm + name; }
std::string Al(const std::string& name) { return kAl + name; }
// Holds Brivane_Date, the value DateMarked looks for; the PROFILE and LOG keys the fixture makes
// lie below it.
constexpr WCHAR kCmKey[] = u"SOFTWARE\\Orvan-Airvex\\CM";

// What the progress dialog was sent, in order: "place 0" (with the show flag then), "runfinished",
// "cmupgraded 1", "close".
std::vector<std::string> g_messages;

// Takes the place of the program's own dialog procedure and only records. It writes no registry
// marks, so marks found after a run were made by the run itself.
INT_PTR RecordingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    // The flag is read when the message arrives, so the text keeps the value of that moment. A run
    // that fetches one package gives "place 0" and then "place 1"; one that goes on to a second
    // package adds another "place 1".
    case WM_PLACEPROGRESS: g_messages.push_back("place " + std::to_string(g_showFlag)); break;
    case WM_RUNFINISHED: g_messages.push_back("runfinished"); break;
    case WM_CMUPGRADED: g_messages.push_back("cmupgraded " + std::to_string(wParam)); break;
    case WM_CLOSE:
      g_messages.push_back("close");
      // The window is destroyed here so that a test can tell with IsWindow that the run closed its
      // dialog.
      DestroyWindow(dialog);
      break;
    default: break;
  }
  return FALSE;
}

// Builds an archive of a single file. The name of that file is what tests look for to learn
// whether the package was installed.
std::string ZipOf(const std::string& name, const std::string& data) {
  testing_support::ZipTestArchive archive;
  archive.entries.push_back({.name = name, .data = data});
  return testing_support::BuildZip(archive);
}

// A device with both applications running and their stand-ins, an update server and a dialog.
struct RunFixture : InstallFixture {
  // Both globals keep their values from the test before, so they are reset before the dialog
  // exists and can receive anything.
  RunFixture() {
    g_showFlag = 0;
    g_messages.clear();
    stand.InstallConnectionManager({.hotspots = 0});
    stand.InstallLauncher();
    stand.InstallCabInstaller();
    HKEY key = nullptr;
    // The key is made without values, so EnableOnce gives false until a run writes ENABLEONCE.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\PROFILE", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    // The queue starts with one entry, "id=1". Counts in the tests therefore start at one, and an
    // entry a run adds comes second.
    const DWORD count = 1;
    RegSetValueExW(key, u"COUNT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), 4);
    // The size is in bytes and includes the terminator: four characters and the null make 5 UTF-16
    // units, which is 10 bytes.
    RegSetValueExW(key, u"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"id=1"), 10);
    RegCloseKey(key);
    // The answer for each path a test doesn't serve. Leaving a package out is thus the way to test
    // one that is missing on the server.
    server.SetAnswer({.status = 404, .reason = "Not Found", .body = "no such file"});
    const auto dialogTemplate = static_cast<LPCDLGTEMPLATE>(LockResource(
        LoadResource(g_hInstance, FindResourceW(g_hInstance, MAKEINTRESOURCEW(IDD_PROGRESS), RT_DIALOG))));
    // The program's own template is used, so the controls the run writes to exist under their real
    // ids; only the procedure differs.
    dialog = CreateDialogIndirectParamW(g_hInstance, dialogTemplate, nullptr, RecordingDialog, 0);
  }
  // This body runs before the server and the base's device are destroyed, so the window goes while
  // its device still exists. A run may have closed the dialog already, hence the check.
  ~RunFixture() {
    if (IsWindow(dialog)) DestroyWindow(dialog);
  }

  // Serving a path again replaces its earlier answer, which tests with several runs use to change
  // what is offered between them.
  void Serve(const std::string& path, const std::string& body) { server.SetAnswerFor(path, {.body = body}); }
  // The folder has to end in a backslash, because the file name is simply appended. Without
  // exeFile the ExeFile line is left out entirely, and an empty zip gives a ZipFile line without a
  // value.
  void LocalIni(const std::string& folder, const char* section, const std::string& version, bool exeFile = true,
                const std::string& zip = "") {
    Write(folder + "local.ini", std::string("[") + section + "]\r\nVersion=" + version + "\r\nZipFile=" + zip +
                                    "\r\n" + (exeFile ? "ExeFile=app.exe\r\n" : ""));
  }
  // Runs the updater with the fixture's server and folders, after putting them into the narrow
  // buffers it takes. It may be called repeatedly: the updater, registry and files stay as the
  // last run left them, which the tests of several runs rely on.
  int Run() {
    ToAnsi(server.Url("/cm/"), cmUrl);
    ToAnsi(server.Url("/al/"), alUrl);
    ToAnsi(kCm, cmFolder);
    ToAnsi(kAl, alFolder);
    return updater.Run(dialog, cmUrl, alUrl, nullptr, nullptr, cmFolder, alFolder);
  }
  // True when the date value is there with exactly the expected contents. A missing key or value
  // gives false.
  bool DateMarked() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCmKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    BYTE data[64];
    DWORD size = sizeof data;
    const LONG read = RegQueryValueExW(key, u"Brivane_Date", nullptr, nullptr, data, &size);
    RegCloseKey(key);
    // The value is stored without a terminator: 8 digits of 2 bytes each are 16 bytes. With a
    // terminating null it would be 18 and would not count.
    return read == ERROR_SUCCESS && size == 16 && std::memcmp(data, u"19990101", 16) == 0;
  }
  // PROFILE\ENABLEONCE is 1.
  bool EnableOnce() {
    HKEY key = nullptr;
    DWORD value = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\PROFILE", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return false;
    const bool read = RegQueryValueExW(key, u"ENABLEONCE", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                      ERROR_SUCCESS;
    RegCloseKey(key);
    // A value that can't be read counts as not set, so the marks of a run that never got that far
    // simply read as false.
    return read && value == 1;
  }
  // The number of entries still waiting to be sent. It gives 0 when the key or value is missing,
  // so zero alone doesn't tell an emptied queue from one that was never there.
  DWORD LogCount() {
    HKEY key = nullptr;
    DWORD count = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegQueryValueExW(key, u"COUNT", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
      RegCloseKey(key);
    }
    return count;
  }

  HttpTestServer server;
  HWND dialog = nullptr;
  char cmUrl[2048], alUrl[2048], cmFolder[MAX_PATH], alFolder[MAX_PATH];
};

// What the server holds for an application. kNone serves nothing, so a request gets the 404
// answer. kGood is a zip of one file. kBroken arrives whole but is no archive, so it fails on
// installation. kCut ends half-way, so it fails on download.
enum class Package { kNone, kGood, kBroken, kCut };

// One run and all that may be seen of it. The defaults describe a run with nothing to do: version
// 1.0 of both installed, the date marked, the queue sent, one progress message and both programs
// still running. A case names only what differs.
struct RunCase {
  const char* name;
  int host;  // the log server's address is 127.<host>.<host>.127, one of its own per case
  std::optional<std::string> cmLocal = "1.0";  // unset: no local.ini
  std::optional<std::string> alLocal = "1.0";
  std::string updateIni;                       // the handset's section's lines, after "[CP-X501]"
  Package cmPackage = Package::kNone;
  Package alPackage = Package::kNone;
  // False leaves the ExeFile line out of the Connection Manager's local.ini.
  bool cmExeFile = true;
  // Expected.
  int result = 0;
  // The paths asked for, in order and with repeats, so retries and needless downloads both show.
  std::vector<std::string> requests;
  bool updateIniKept = false;
  bool dateMarked = true;
  // Whether the run sent the log queue. It also decides where the entries are looked for: at the
  // log server when true, in the registry when false.
  bool reported = true;
  // The rollout draw the handset kept before the run; unset: none.
  std::optional<DWORD> draw = std::nullopt;
  // Entries the run queued for the log server, one per upgrade attempt, oldest first: how each
  // ends, from "&upgrade=".
  std::vector<std::string> queued = {};
  std::vector<std::string> notices = {};
  // Each run of this table places the progress display once before anything is fetched, when the
  // show flag is still 0.
  std::vector<std::string> messages = {"place 0"};
  bool cmInstalled = false;
  bool alInstalled = false;
  // Whether a window of the program is there at the end. It is false where the program was closed
  // and left so, such as the Connection Manager before a restart of the handset.
  bool cmRunsAfter = true;
  bool launcherRunsAfter = true;
};

// Request paths as the server sees them. The /cm/ and /al/ parts come from the two base addresses
// that RunFixture::Run passes, the zip names from the ZipFile lines of the local.ini files.
const std::string kUpdateIni = "/cm/update.ini";
const std::string kCmZip = "/cm/cm.zip";
const std::string kAlZip = "/al/al.zip";
// The notices are compared word for word. In English, the closing ones say that the program is
// closed for the upgrade, the upgraded ones that the upgrade succeeded and the program is started,
// and the failed ones that it failed and the previous program is started again.
constexpr char kAlClosing[] = "업그레이드를 위해 AIRVEX Launcher를 종료합니다.";
constexpr char kAlUpgraded[] = "업그레이드를 성공하였습니다. AIRVEX Launcher를 실행합니다.";
constexpr char kAlFailed[] = "업그레이드를 실패하였습니다. 이전의 AIRVEX Launcher를 다시 실행합니다.";
constexpr char kCmClosing[] = "원활한 업그레이드를 위해 Connection Manager를 종료합니다.";
constexpr char kCmFailed[] = "업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다.";
constexpr char kCmUpgraded[] = "업그레이드를 성공하였습니다. Connection Manager를 실행합니다.";

// 127.h.h.127: palindromic, so the log report's reversal of the address's bytes leaves it as
// it is; one `host` per case keeps the cases' log servers apart.
std::string PalindromicLoopback(int host) {
  return "127." + std::to_string(host) + "." + std::to_string(host) + ".127";
}

class UpdateRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(UpdateRunTest, FetchesInstallsReportsAndCleansUp) {
  const RunCase& c = GetParam();
  const std::string logAddress = PalindromicLoopback(c.host);
  LogTestServer logServer(logAddress, {LogTestServer::Reply::kSuccess});
  RunFixture f;
  // Both programs run beforehand, so that closing them, restarting them or leaving them alone can
  // be told apart afterwards.
  f.stand.RunConnectionManager(0);
  f.stand.RunLauncher();
  // An unset version writes no file at all, which is a different case from a file without ExeFile.
  if (c.cmLocal) f.LocalIni(kCm, "CM_VERSION", *c.cmLocal, c.cmExeFile, "cm.zip");
  if (c.alLocal) f.LocalIni(kAl, "AL_VERSION", *c.alLocal, true, "al.zip");
  // Without lines no description is served. The request then gets the fixture's 404, which is how
  // the missing description is tested.
  if (!c.updateIni.empty())
    f.Serve(kUpdateIni, "[CP-X501]\r\n" + c.updateIni + "\r\n[LOGSERVER]\r\nURL=" + logAddress + "\r\n");
  if (c.cmPackage == Package::kCut) {
    // The server announces the whole package and ends the connection half-way.
    const std::string whole = ZipOf("cm-new.txt", testing_support::TestBytes(20000, 7, false));
    // The length announced is that of the whole archive while half of it is sent, so the client
    // can tell that the rest is missing.
    f.server.SetAnswerFor(kCmZip, {.body = whole.substr(0, whole.size() / 2), .contentLength = whole.size()});
  } else if (c.cmPackage != Package::kNone) {
    f.Serve(kCmZip, c.cmPackage == Package::kGood ? ZipOf("cm-new.txt", "cm 2") : "not a zip");
  }
  if (c.alPackage != Package::kNone)
    f.Serve(kAlZip, c.alPackage == Package::kGood ? ZipOf("al-new.txt", "al 2") : "not a zip");

  // The draw is fixed before the run where a share is tested; a draw made by the run itself would
  // leave the verdict to chance.
  if (c.draw) ASSERT_TRUE(WriteProgramDword(u"RolloutDraw", *c.draw));
  // Taken after the programs were started, so that only notices of the run are compared.
  const std::size_t mark = f.stand.TraceMark();
  EXPECT_EQ(f.Run(), c.result);

  // The entry queued before the run first, then the run's own.
  std::vector<std::string> entries = f.QueuedLogEntries();
  // After a report the registry queue is empty, so the entries are rebuilt from the requests the
  // log server received.
  if (c.reported) {
    entries.clear();
    // Sent newest first, each as "GET /gather.php?<entry> HTTP/1.0".
    for (const std::string& request : logServer.Requests()) {
      const std::size_t from = request.find('?') + 1;
      // Each request is put in front of the ones before it, which turns newest first into oldest
      // first. With X queued after "id=1" the server gets X and then "id=1", and the list ends as
      // "id=1", X.
      entries.insert(entries.begin(), request.substr(from, request.find(" HTTP/1.0") - from));
    }
  }
  // The extra one is the fixture's own entry. The loop below reads entries by index, so a wrong
  // count has to end the test here.
  ASSERT_EQ(entries.size(), 1 + c.queued.size());
  for (std::size_t i = 0; i < c.queued.size(); ++i) {
    SCOPED_TRACE(i);
    // The expression has to match the entry as a whole. Date and handset id vary and are checked
    // by form alone; what follows "&upgrade=" is given by the case.
    EXPECT_THAT(entries[1 + i],
                ::testing::MatchesRegex("date=[0-9]{8}&model=CP-X501&id=[0-9a-f]{16}&upgrade=" + c.queued[i]));
  }
  EXPECT_EQ(f.server.RequestedPaths(), c.requests);
  EXPECT_EQ(f.Exists(Cm("update.ini")), c.updateIniKept);
  EXPECT_FALSE(f.Exists(Cm("cm.zip"))) << "a package never stays";
  EXPECT_FALSE(f.Exists(Al("al.zip")));
  EXPECT_EQ(f.DateMarked(), c.dateMarked);
  // A finished Connection Manager upgrade has its marks written by the run before it commits
  // (this dialog writes none of them), so no interruption after the claim can lose them.
  EXPECT_EQ(f.EnableOnce(), c.result == 1);
  // One request is sent per entry: with one outcome queued, a report makes two requests.
  EXPECT_EQ(logServer.Requests().size(), c.reported ? 1u + c.queued.size() : 0u);
  // The other side of the same rule. Entries leave the registry when they were sent and otherwise
  // all wait for a later run.
  EXPECT_EQ(f.LogCount(), c.reported ? 0u : 1u + c.queued.size());
  EXPECT_EQ(f.Notices(mark), c.notices);
  EXPECT_EQ(g_messages, c.messages);
  EXPECT_EQ(f.Exists(Cm("cm-new.txt")), c.cmInstalled);
  EXPECT_EQ(f.Exists(Al("al-new.txt")), c.alInstalled);
  // The last argument says whether the window should be there, so this also checks that a program
  // is gone.
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, c.cmRunsAfter));
  EXPECT_TRUE(f.stand.WaitForWindow(u"AfxAirvexLauncher", nullptr, c.launcherRunsAfter));
}

// The cases differ mainly in the description. With 1.0 installed, 1.1 is due while 1.0, 0.9 and
// 0.10 are not. RequireReboot=0.9 lets the new Connection Manager start at once ("cmupgraded 0"),
// whereas 1.0 leaves it closed for a restart ("cmupgraded 1"). When both are due the Launcher's
// package comes first, and a finished Connection Manager upgrade makes the result 1. A draw of 40
// is inside a share of 50 and outside one of 25.
INSTANTIATE_TEST_SUITE_P(
    Runs, UpdateRunTest,
    ::testing::Values(
        RunCase{.name = "NothingToUpgrade",
                .host = 101,
                .updateIni = "CM_Version=1.0\r\nAL_Version=1.0\r\nRequireReboot=0.9",
                .requests = {kUpdateIni}},
        RunCase{.name = "OlderVersionsOnTheServer",
                .host = 102,
                .updateIni = "CM_Version=0.9\r\nAL_Version=0.10\r\nRequireReboot=0.9",
                .requests = {kUpdateIni}},
        RunCase{.name = "NoSectionForThisHandset",
                .host = 103,
                .updateIni = "x=1\r\n[CP-X301]\r\nCM_Version=9.9\r\nAL_Version=9.9",
                .requests = {kUpdateIni}},
        RunCase{.name = "LauncherOnly",
                .host = 104,
                .updateIni = "CM_Version=1.0\r\nAL_Version=1.1",
                .alPackage = Package::kGood,
                .requests = {kUpdateIni, kAlZip},
                .reported = false,  // the description is gone before the log server is looked up
                .queued = {"AL&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kAlClosing, kAlUpgraded},
                .messages = {"place 0", "place 1"},
                .alInstalled = true},
        RunCase{.name = "LauncherInstallationFails",
                .host = 105,
                .updateIni = "CM_Version=1.0\r\nAL_Version=1.1",
                .alPackage = Package::kBroken,
                .requests = {kUpdateIni, kAlZip},
                .updateIniKept = true,
                .dateMarked = false,
                .reported = false,
                .queued = {"AL&from=1.0&to=1.1&result=failed&reason=extract"},
                .notices = {kAlClosing, kAlFailed},
                .messages = {"place 0", "place 1"}},
        RunCase{.name = "LauncherPackageMissing",
                .host = 106,
                .updateIni = "CM_Version=1.0\r\nAL_Version=1.1",
                .requests = {kUpdateIni, kAlZip},
                .messages = {"place 0", "place 1"}},
        RunCase{.name = "LauncherWithoutLocalIni",
                .host = 107,
                .alLocal = std::nullopt,
                .updateIni = "CM_Version=1.0\r\nAL_Version=9.9",
                .requests = {kUpdateIni}},
        RunCase{.name = "ConnectionManagerNoReboot",
                .host = 108,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.0\r\nRequireReboot=0.9",
                .cmPackage = Package::kGood,
                .result = 1,
                .requests = {kUpdateIni, kCmZip},
                .dateMarked = true,  // the run writes it before its upgrade commits; the dialog again
                .reported = false,
                .queued = {"CM&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kCmClosing, kCmUpgraded},
                .messages = {"place 0", "place 1", "cmupgraded 0", "runfinished"},
                .cmInstalled = true},
        RunCase{.name = "ConnectionManagerWithReboot",
                .host = 109,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.0\r\nRequireReboot=1.0",
                .cmPackage = Package::kGood,
                .result = 1,
                .requests = {kUpdateIni, kCmZip},
                .dateMarked = true,  // the run writes it before its upgrade commits; the dialog again
                .reported = false,
                .notices = {kCmClosing},
                .messages = {"place 0", "place 1", "cmupgraded 1", "runfinished"},
                .cmInstalled = true,
                .cmRunsAfter = false},
        RunCase{.name = "Both",
                .host = 110,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.1\r\nRequireReboot=0.9",
                .cmPackage = Package::kGood,
                .alPackage = Package::kGood,
                .result = 1,
                .requests = {kUpdateIni, kAlZip, kCmZip},
                .dateMarked = true,  // the run writes it before its upgrade commits; the dialog again
                .reported = false,
                // The Launcher is proven, and told of, by the next run.
                .queued = {"CM&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kAlClosing, kCmClosing, kCmUpgraded},
                .messages = {"place 0", "place 1", "place 1", "cmupgraded 0", "runfinished"},
                .cmInstalled = true,
                .alInstalled = true,
                .launcherRunsAfter = false},
        RunCase{.name = "ConnectionManagerPackageMissing",
                .host = 111,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.1",
                .alPackage = Package::kGood,
                .requests = {kUpdateIni, kAlZip, kCmZip},
                .updateIniKept = true,
                .dateMarked = false,
                .reported = false,
                .queued = {"AL&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kAlClosing},
                .messages = {"place 0", "place 1", "place 1"},
                .alInstalled = true},
        RunCase{.name = "ConnectionManagerInstallationFails",
                .host = 112,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.0",
                .cmPackage = Package::kBroken,
                .requests = {kUpdateIni, kCmZip},
                .dateMarked = false,
                .reported = false,
                .queued = {"CM&from=1.0&to=1.1&result=failed&reason=extract"},
                .notices = {kCmClosing, kCmFailed},
                .messages = {"place 0", "place 1"}},
        RunCase{.name = "ConnectionManagerPackageCutShort",
                .host = 113,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.0",
                .cmPackage = Package::kCut,
                .requests = {kUpdateIni, kCmZip},
                // A package cut short is not received: nothing is installed, and the
                // description stays for the next run.
                .updateIniKept = true,
                .dateMarked = false,
                .reported = false,
                .notices = {},
                .messages = {"place 0", "place 1"}},
        // Without its local.ini the Connection Manager has no package to fetch: left alone.
        RunCase{.name = "ConnectionManagerWithoutLocalIni",
                .host = 114,
                .cmLocal = std::nullopt,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.0",
                .requests = {kUpdateIni}},
        RunCase{.name = "LocalIniWithoutExeFile",
                .host = 115,
                .updateIni = "CM_Version=1.1\r\nAL_Version=1.1",
                .cmExeFile = false,
                .requests = {kUpdateIni},
                .updateIniKept = true,
                .dateMarked = false,
                .reported = false},
        // A handset whose kept draw is 40 takes a version offered to 50 % and not one offered
        // to 25 %: it then goes on as when nothing is due, telling why.
        RunCase{.name = "InsideTheShare",
                .host = 117,
                .updateIni = "CM_Version=1.1\r\nCM_Rollout=50\r\nRequireReboot=0.9",
                .cmPackage = Package::kGood,
                .result = 1,
                .requests = {kUpdateIni, kCmZip},
                .reported = false,
                .draw = 40,
                .queued = {"CM&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kCmClosing, kCmUpgraded},
                .messages = {"place 0", "place 1", "cmupgraded 0", "runfinished"},
                .cmInstalled = true},
        RunCase{.name = "OutsideTheShare",
                .host = 118,
                .updateIni = "CM_Version=1.1\r\nCM_Rollout=25\r\nRequireReboot=0.9",
                .cmPackage = Package::kGood,
                .requests = {kUpdateIni},
                .draw = 40,
                .queued = {"CM&from=1.0&to=1.1&result=skipped&reason=rollout"}},
        RunCase{.name = "ShareOfNone",
                .host = 119,
                .updateIni = "CM_Version=1.1\r\nCM_Rollout=0",
                .cmPackage = Package::kGood,
                .requests = {kUpdateIni},
                .draw = 0,
                .queued = {"CM&from=1.0&to=1.1&result=skipped&reason=rollout"}},
        // A share that is no whole percentage holds back its application only; the other one
        // is upgraded.
        RunCase{.name = "MalformedShare",
                .host = 120,
                .updateIni = "CM_Version=1.1\r\nCM_Rollout=25%\r\nAL_Version=1.1\r\nAL_Rollout=100",
                .cmPackage = Package::kGood,
                .alPackage = Package::kGood,
                .requests = {kUpdateIni, kAlZip},
                .reported = false,
                .queued = {"CM&from=1.0&to=1.1&result=skipped&reason=rollout-value",
                           "AL&from=1.0&to=1.1&result=ok&reason="},
                .notices = {kAlClosing, kAlUpgraded},
                .messages = {"place 0", "place 1"},
                .alInstalled = true},
        RunCase{.name = "UpdateDescriptionMissing",
                .host = 116,
                .updateIni = "",
                .requests = {kUpdateIni, kUpdateIni, kUpdateIni},
                .updateIniKept = false,
                .dateMarked = false,
                .reported = false}),
    [](const auto& info) { return std::string(info.param.name); });

// One way to give, or not to give, a digest for a package that is otherwise good, and whether it
// may then be installed.
struct DigestCase {
  const char* name;
  const char* key;            // "CM_SHA256=" or "AL_SHA256="
  std::string digest;         // "match": the package's own; other: as written
  bool installed;
};

class PackageDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(PackageDigestTest, APackageIsInstalledOnlyWhenItMatchesTheDigestGiven) {
  const DigestCase& c = GetParam();
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.stand.RunLauncher();
  // The key also chooses the application: it decides which version line is offered, which package
  // is served and which folder is looked at.
  const bool cm = std::string(c.key) == "CM_SHA256=";
  const std::string package = ZipOf("new.txt", "version 2");
  std::string digest = c.digest;
  // The word is replaced by the real digest and the text around it stays. "  match" becomes two
  // spaces and 64 hex digits, which tests that surrounding spaces are ignored.
  if (const std::size_t at = digest.find("match"); at != std::string::npos) digest.replace(at, 5, Sha256Hex(package));
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.LocalIni(kAl, "AL_VERSION", "1.0", true, "al.zip");
  f.Serve(kUpdateIni, std::string("[CP-X501]\r\n") + (cm ? "CM_Version=1.1\r\n" : "AL_Version=1.1\r\n") +
                          (c.key[0] ? std::string(c.key) + digest + "\r\n" : std::string()));
  // The same bytes are served whatever the digest says, so a refusal can come from the comparison
  // alone.
  f.Serve(cm ? kCmZip : kAlZip, package);
  const int result = f.Run();
  EXPECT_EQ(f.Exists(cm ? Cm("new.txt") : Al("new.txt")), c.installed);
  EXPECT_FALSE(f.Exists(cm ? Cm("cm.zip") : Al("al.zip"))) << "a package that doesn't match is deleted";
  if (cm) {
    EXPECT_EQ(result, c.installed ? 1 : 0);
    EXPECT_EQ(f.Exists(Cm("update.ini")), !c.installed) << "a package not received keeps the description";
  }
}

// A line that is present but empty, or that holds something other than a digest, refuses the
// package. Without a digest line, and with no update key set, the package is installed unchecked.
// The rows of 64 equal characters have the right form and differ in value alone.
INSTANTIATE_TEST_SUITE_P(
    Digests, PackageDigestTest,
    ::testing::Values(DigestCase{"CmNone", "", "", true}, DigestCase{"CmMatches", "CM_SHA256=", "match", true},
                      DigestCase{"CmMatchesWithSpacesAround", "CM_SHA256=", "  match", true},
                      DigestCase{"CmDiffers", "CM_SHA256=", std::string(64, '0'), false},
                      DigestCase{"CmGivenEmpty", "CM_SHA256=", "", false},
                      DigestCase{"CmNotADigest", "CM_SHA256=", "sha256:abc", false},
                      DigestCase{"AlMatches", "AL_SHA256=", "match", true},
                      DigestCase{"AlDiffers", "AL_SHA256=", std::string(64, 'f'), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnfinishedCase {
  const char* name;
  std::string offered;   // the server's Connection Manager version ("" none)
  bool installed;        // a version is installed after the unfinished one is undone
  bool damaged = false;  // the journal is garbage rather than a change cut short
};

// Each case starts from what an interrupted run leaves behind and then makes one ordinary run.
class UnfinishedUpgradeTest : public ::testing::TestWithParam<UnfinishedCase> {};

// An upgrade of version 1.1 cut short after its files were placed (local.ini already claims 1.1)
// is undone when the next run starts: the files are the installed 1.0 again, the log server
// hears of it, and only then is a newer version installed. Nothing older than the installed
// version is installed this way; a damaged journal names nothing to undo and goes.
TEST_P(UnfinishedUpgradeTest, IsUndoneAtStartAndOnlyANewerVersionInstalled) {
  const UnfinishedCase& c = GetParam();
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.Write(Cm("old.txt"), "old");
  const std::u16string journal = ce::Utf8ToUtf16(Cm("cm-upgrade.mrk"));
  if (c.damaged) {
    // The length is given because the third byte is null and would end a plain C string: 3 bytes
    // and the 7 letters of "garbage" make 10.
    f.Write(Cm("cm-upgrade.mrk"), std::string("\x01\xff\0garbage", 10));
  } else {
    CStagedFiles cut;
    // The journal carries the two versions, and they come back in the log entry of the rollback.
    // The journal's name has to be the one the run looks for in the Connection Manager's folder.
    ASSERT_TRUE(cut.Begin(journal.c_str(), "from=1.0&to=1.1", "CM"));
    ASSERT_TRUE(cut.StageCopy(ce::Utf8ToUtf16(Cm("old.txt")).c_str(), ce::Utf8ToUtf16(Cm("copy.txt")).c_str()));
    // The change covers the three kinds of step that have to be undone: a file added, a file
    // removed and, below, a file replaced.
    ASSERT_TRUE(cut.StageRemoval(ce::Utf8ToUtf16(Cm("old.txt")).c_str()));
    HANDLE local = cut.CreateFor(ce::Utf8ToUtf16(Cm("local.ini")).c_str());
    // The new local.ini claims 1.1. If the run compared versions before undoing this, an offered
    // 1.1 would look installed already and would be passed over.
    const std::string claim = "[CM_VERSION]\r\nVersion=1.1\r\nZipFile=cm.zip\r\nExeFile=app.exe\r\n";
    DWORD done = 0;
    WriteFile(local, claim.data(), static_cast<DWORD>(claim.size()), &done, nullptr);
    CloseHandle(local);
    // The files are placed and no commit follows, which is the state a run leaves when it is cut
    // short at this point.
    ASSERT_TRUE(cut.Place());
  }
  // RequireReboot lies below the installed 1.0, so an installation here ends with the Connection
  // Manager started again, as the window check below expects.
  f.Serve(kUpdateIni, "[CP-X501]\r\n" + (c.offered.empty() ? "" : "CM_Version=" + c.offered + "\r\n") +
                          "RequireReboot=0.5\r\n");
  f.Serve(kCmZip, ZipOf("cm-new.txt", "cm " + c.offered));

  EXPECT_EQ(f.Run(), c.installed ? 1 : 0);

  EXPECT_EQ(f.Exists(Cm("cm-new.txt")), c.installed);
  // The removed file is back, the added one is gone, and the journal has gone with them, so the
  // next run has nothing left to undo.
  EXPECT_EQ(f.Read(Cm("old.txt")), "old");
  EXPECT_FALSE(f.Exists(Cm("copy.txt")));
  EXPECT_FALSE(f.Exists(Cm("cm-upgrade.mrk")));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
  const auto queued = f.QueuedLogEntries();
  if (!c.damaged) {
    // At least two: the fixture's entry, then the rollback. An installation in the same run may
    // queue its own outcome behind them, so the number is left open.
    ASSERT_GE(queued.size(), 2u);
    EXPECT_THAT(queued[1], ::testing::MatchesRegex(
                               "date=[0-9]{8}&model=CP-X501&id=[0-9a-f]{16}&upgrade=CM&from=1.0&to=1.1&result=rolled-back&reason=interrupted"));
  }
}

// The offered version is compared with the restored 1.0 and not with the 1.1 of the interrupted
// change. So 1.1 and 1.2 are installed, while 1.0, 0.9 and no version are not. With the damaged
// journal local.ini was never replaced and 1.0 still stands.
INSTANTIATE_TEST_SUITE_P(
    Journals, UnfinishedUpgradeTest,
    ::testing::Values(UnfinishedCase{"TheSameVersionAgain", "1.1", true},
                      UnfinishedCase{"TheInstalledVersion", "1.0", false},
                      UnfinishedCase{"AnOlderVersionThanInstalled", "0.9", false},
                      UnfinishedCase{"ANewerVersion", "1.2", true},
                      UnfinishedCase{"NoVersionOffered", "", false},
                      UnfinishedCase{"ADamagedJournal", "1.0", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A Launcher package that can never install (one damaged byte) no longer loops for ever: each run
// that tries it puts every file back and queues why; the operator setting AL_Version back to the
// installed version makes nothing due, and the queue goes out; offered again, the version is
// tried up to UPGRADE_ATTEMPTS times in all, then skipped, and the queue goes out again.
TEST(UpdateRun, ALauncherPackageThatCanNeverInstallIsTriedUpToTheBoundThenSkipped) {
  const std::string logAddress = PalindromicLoopback(131);
  LogTestServer logServer(logAddress, {LogTestServer::Reply::kSuccess});
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.stand.RunLauncher();
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.LocalIni(kAl, "AL_VERSION", "1.0", true, "al.zip");
  std::string damaged = ZipOf("al-new.txt", testing_support::TestBytes(4000, 9, true));
  // One flipped bit in an archive that is otherwise whole. The download succeeds each time and the
  // fault first shows on extraction, which is why the reason logged is "extract".
  damaged[60] ^= 0x20;
  f.Serve(kAlZip, damaged);
  // Changes the Launcher version on the server between runs, as an operator would. The Connection
  // Manager stays at its installed version, so nothing but the Launcher can become due.
  auto offer = [&](const char* al) {
    f.Serve(kUpdateIni, std::string("[CP-X501]\r\nCM_Version=1.0\r\nAL_Version=") + al +
                            "\r\n[LOGSERVER]\r\nURL=" + logAddress + "\r\n");
  };
  // Counts the package requests since the server started, not those of the last run.
  auto fetches = [&] {
    const auto paths = f.server.RequestedPaths();
    return std::count(paths.begin(), paths.end(), kAlZip);
  };
  // The handset's files but the package and update.ini, which the run handles as it always has.
  auto files = [&] {
    auto snapshot = f.Snapshot(Al("al.zip"));
    // A failed run keeps update.ini and one with nothing due deletes it, so with it in the
    // snapshot the comparison would differ for a reason unrelated to the restoring of files.
    snapshot.erase(update_testing::Relative(Cm("update.ini")));
    return snapshot;
  };
  // Taken once before the first run; each later comparison is with this state, so small leftovers
  // can't add up unnoticed over several attempts.
  const auto before = files();

  offer("1.1");
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(files(), before) << "every file back";
  // A run that tried an upgrade doesn't send the queue. Its entry waits for a run that finds
  // nothing due.
  EXPECT_TRUE(logServer.Requests().empty());

  offer("1.0");
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(fetches(), 1) << "nothing is due";
  ASSERT_EQ(logServer.Requests().size(), 2u) << "the failure's entry and the one queued before";
  // The queue goes out newest first, so the failure is request 0 and the fixture's older entry is
  // request 1.
  EXPECT_NE(logServer.Requests()[0].find("upgrade=AL&from=1.0&to=1.1&result=failed&reason=extract"), std::string::npos)
      << logServer.Requests()[0];

  offer("1.1");
  // Attempts two and three. The run in between, with nothing due, didn't set the count back, so
  // they bring the total to the bound.
  for (int run = 2; run <= 3; ++run) EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(fetches(), 3);
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(fetches(), 3) << "skipped after three failed attempts";
  // Two requests from before and three now: the skip, then the failures of the third and second
  // attempts. Newest first puts the skip at index 2.
  ASSERT_EQ(logServer.Requests().size(), 5u) << "the two later failures' entries and the skip went out";
  EXPECT_NE(logServer.Requests()[2].find("upgrade=AL&from=1.0&to=1.1&result=skipped&reason=attempts"), std::string::npos)
      << logServer.Requests()[2];
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(f.stand.WaitForWindow(u"AfxAirvexLauncher", nullptr, true)) << "the old Launcher runs";
}

TEST(UpdateRun, AnUpdateDescriptionThatCanNotBeDeletedEndsTheUpgradeUnfinished) {
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  // RequireReboot equals the installed version, so the upgrade would end in a restart and the
  // Connection Manager is at first left closed.
  f.Serve(kUpdateIni, "[CP-X501]\r\nCM_Version=1.1\r\nRequireReboot=1.0\r\n");
  f.Serve(kCmZip, ZipOf("new.txt", "version 2"));
  // While the package is fetched, a folder takes the description's name: it can't be deleted.
  const std::filesystem::path description = f.stand.device().Host(update_testing::Relative(Cm("update.ini")));
  // The package request is a moment when the description has been read and is no longer needed
  // open, yet still has to be deleted. Doing this earlier would make the download of the
  // description fail instead.
  f.server.BeforeAnswer([&](const std::string& path) {
    if (path != kCmZip) return;
    std::filesystem::remove(description);
    // The inner folder keeps the outer one from being empty, so removing it as a folder would fail
    // too.
    std::filesystem::create_directories(description / "held");
  });
  EXPECT_EQ(f.Run(), 0);
  // "close" takes the place of the "cmupgraded" and "runfinished" that a finished upgrade sends.
  EXPECT_EQ(g_messages, (std::vector<std::string>{"place 0", "place 1", "close"}));
  EXPECT_FALSE(IsWindow(f.dialog));
  const auto texts = testing_support::EventsNamed(f.stand.Trace(), "text");
  ASSERT_FALSE(texts.empty());
  bool told = false;
  // The failure text has to have been set on control 1001 at some time; in English it is "Upgrade
  // failed!!!". The whole trace is searched, because other texts are set before it.
  for (const auto& t : texts) told = told || (t["id"] == "1001" && t["text"] == "업그레이드 실패!!!");
  EXPECT_TRUE(told);
  // The new files stay although the run reports 0: only the clean-up failed, not the installation.
  EXPECT_TRUE(f.Exists(Cm("new.txt")));
  // The handset is not restarted, so the Connection Manager left for the restart runs again.
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
}

// A package cut short in every attempt of a run is kept; the next run that is offered it asks
// only for the rest and installs the whole package, and one that is no longer offered it drops
// what was kept.
TEST(UpdateRun, APackageCutShortIsContinuedByTheNextRunOrDroppedWhenNoLongerOffered) {
  // Both endings start from the same cut download. Each pass has a fixture of its own, so nothing
  // kept by the first can be found by the second.
  for (const bool offeredAgain : {true, false}) {
    SCOPED_TRACE(offeredAgain);
    RunFixture f;
    f.stand.RunConnectionManager(0);
    f.stand.RunLauncher();
    f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
    const std::string whole = ZipOf("cm-new.txt", testing_support::TestBytes(20000, 7, false));
    // Three attempts of a quarter each: the run ends with three quarters kept.
    testing_support::RangedFile package(whole, "\"cm-1.1\"", {.cutAfter = whole.size() / 4});
    std::string description = "[CP-X501]\r\nCM_Version=1.1\r\n";
    // The answers are worked out for each request, and package and description are captured by
    // reference. Changing either between the runs changes what the second run is served.
    f.server.Respond([&](const std::string& request) -> HttpAnswer {
      std::string method, path;
      testing_support::LoopbackServer::RequestLine(request, method, path);
      if (path == kCmZip) return package.Answer(request);
      if (path == kUpdateIni) return {.body = description};
      return {.status = 404, .reason = "Not Found"};
    });
    EXPECT_EQ(f.Run(), 0);
    EXPECT_FALSE(f.Exists(Cm("cm-new.txt")));
    EXPECT_TRUE(f.Exists(Cm("cm.zip.part")));
    // One range is recorded for each package request, so this counts the three attempts of the
    // first run.
    EXPECT_EQ(package.Ranges().size(), 3u);

    if (offeredAgain) {
      package.SetOptions({});
    } else {
      // The installed version is offered, so nothing is due and the kept part has no more use.
      description = "[CP-X501]\r\nCM_Version=1.0\r\n";
    }
    f.Run();
    EXPECT_EQ(f.Exists(Cm("cm-new.txt")), offeredAgain);
    // The fourth request belongs to the second run, which gets the rest in one attempt. When the
    // version is no longer offered, the package isn't asked for at all.
    EXPECT_EQ(package.Ranges().size(), offeredAgain ? 4u : 3u);
    if (offeredAgain) {
      // The division comes first, as in the cut above, and rounds down. A package of 20,102 bytes
      // would give 5,025 a time and so "bytes=15075-"; the open end asks for everything from there
      // on.
      EXPECT_EQ(package.Ranges()[3], "bytes=" + std::to_string(3 * (whole.size() / 4)) + "-");
    }
    // The part, its info file and the finished package are gone both after installing and after
    // dropping, so a later download can't take up old bytes.
    EXPECT_FALSE(f.Exists(Cm("cm.zip.part")));
    EXPECT_FALSE(f.Exists(Cm("cm.zip.part-info")));
    EXPECT_FALSE(f.Exists(Cm("cm.zip")));
  }
}

TEST(UpdateRun, AnUpdateDescriptionThatCanNotBeOpenedIsDeletedAndEndsTheRun) {
  RunFixture f;
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.Serve(kUpdateIni, "[CP-X501]\r\nCM_Version=1.1\r\nRequireReboot=1.0\r\n");
  f.Serve(kCmZip, ZipOf("new.txt", "version 2"));
  // Once the download has created the file the description's bytes go to, the host puts
  // something that is no regular file in its place; the download goes on writing into the file
  // it created, moved away, and at the end gives the description's name to what took its place.
  const std::filesystem::path description = f.stand.device().Host(update_testing::Relative(Cm("update.ini")));
  // The name the download writes under until it is complete. The swap depends on it: under another
  // name the wait below would find nothing.
  const std::filesystem::path part = description.string() + ".part";
  const std::filesystem::path movedAway = f.stand.device().dir() / "update.ini.moved";
  bool swapped = false;
  // This runs on the server before the body is sent, so the client has its headers and is still
  // waiting for data. The download can't finish while the file is being swapped.
  f.server.BeforeBody([&](const std::string& path) {
    if (path != kUpdateIni) return;
    // Waits up to 2 seconds, 400 rounds of 5 ms, since the client creates the file on its own
    // time.
    for (int i = 0; i < 400 && !std::filesystem::exists(part); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::error_code error;
    std::filesystem::rename(part, movedAway, error);
    // Records that both steps worked. A named pipe exists under the name but is no regular file
    // that could be read as a description.
    swapped = !error && mkfifo(part.c_str(), 0644) == 0;
  });
  EXPECT_EQ(f.Run(), 0);
  // Without the swap the run would simply upgrade, so the checks below mean something only if it
  // took place.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(f.server.RequestedPaths(), (std::vector<std::string>{kUpdateIni})) << "no package is fetched";
  // Looks at the name itself without following or opening it, so anything left there would be
  // found, whatever its kind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(description))) << "the description is deleted";
  EXPECT_FALSE(f.Exists(Cm("cm.zip")));
  EXPECT_FALSE(f.Exists(Cm("new.txt")));
  EXPECT_FALSE(f.DateMarked());
  EXPECT_EQ(g_messages, (std::vector<std::string>{"place 0"}));
}

TEST(UpdateRun, AnUnreachableUpdateServerEndsTheRunAfterThreeAttempts) {
  RunFixture f;
  // The server accepts the request and stays silent, so each attempt has to end by the client's
  // own time-out.
  f.server.SetAnswer({.neverAnswer = true});
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  const DWORD start = GetTickCount();
  EXPECT_EQ(f.Run(), 0);
  // 3 times 5000 ms is 15,000, compared exactly: there is no extra pause between the attempts, and
  // they don't overlap.
  EXPECT_EQ(GetTickCount() - start, 3 * 5000u) << "three answer time-outs, one after the other";
  EXPECT_EQ(f.server.RequestedPaths().size(), 3u);
  EXPECT_FALSE(f.DateMarked());
}

TEST(UpdateRun, ALauncherPackageUrlTooLongIsNotFetchedAndTheRunGoesOn) {
  RunFixture f;
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.LocalIni(kAl, "AL_VERSION", "1.0", true, "al.zip");
  f.Serve(kUpdateIni, "[CP-X501]\r\nCM_Version=1.0\r\nAL_Version=1.1\r\n");
  // Buffers of its own, because RunFixture::Run would fill in the fixture's short address.
  char cmUrl[2048], alUrl[2048], cmFolder[MAX_PATH], alFolder[MAX_PATH];
  ToAnsi(f.server.Url("/cm/"), cmUrl);
  const std::string longBase = f.server.Url("/" + std::string(2040, 'a') + "/");
  // Fills the buffer to its last usable place: 2047 characters and the null make 2048. The base
  // address is accepted as it is, and there is no room left to append the package's name.
  std::snprintf(alUrl, sizeof alUrl, "%.2047s", longBase.c_str());
  ToAnsi(kCm, cmFolder);
  ToAnsi(kAl, alFolder);
  EXPECT_EQ(f.updater.Run(f.dialog, cmUrl, alUrl, nullptr, nullptr, cmFolder, alFolder), 0);
  EXPECT_EQ(f.server.RequestedPaths(), std::vector<std::string>{kUpdateIni});
  // The run ends as when nothing is due. A package that can't be asked for doesn't hold back the
  // rest of the run.
  EXPECT_TRUE(f.DateMarked());
}

TEST(UpdateRun, ALogServerThatIsNoAddressIsNoFailure) {
  RunFixture f;
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.Serve(kUpdateIni, "[CP-X501]\r\nCM_Version=1.0\r\n[LOGSERVER]\r\nURL=http://logs.example/\r\n");
  EXPECT_EQ(f.Run(), 0);
  // The entry left is the fixture's own. It stays queued for a run that finds a usable address.
  EXPECT_EQ(f.LogCount(), 1u) << "nothing was sent";
  EXPECT_FALSE(f.Exists(Cm("update.ini")));
  EXPECT_TRUE(f.DateMarked());
}

// https: the update description and the packages from a server whose certificate must verify.
TEST(UpdateRun, OverHttpsTheServersCertificateMustVerify) {
  testing_support::TestCa operatorCa("Brivaner test operator");
  for (const bool trusted : {true, false}) {
    RunFixture f;
    const testing_support::TlsIdentity identity =
        trusted ? operatorCa.Issue("127.0.0.1") : testing_support::SelfSigned("127.0.0.1");
    // The front ends the encryption and passes requests on to the plain server. What that server
    // recorded is therefore what got through after the handshake.
    testing_support::TlsTestFront front(identity, f.server.port());
    f.Write("\\Windows\\operator-ca.pem", operatorCa.CertificatePem());
    std::u16string caFile = u"\\Windows\\operator-ca.pem";
    caFile.copy(g_caFile, MAX_PATH - 1);
    // copy writes no terminator, so the end is set by hand; otherwise an older, longer path could
    // show through behind the new one.
    g_caFile[caFile.size()] = u'\0';
    f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
    f.Serve(kUpdateIni, "[CP-X501]\r\nCM_Version=1.0\r\n");
    char cmUrl[2048], cmFolder[MAX_PATH], alFolder[MAX_PATH];
    ToAnsi(front.Url("/cm/"), cmUrl);
    ToAnsi(kCm, cmFolder);
    ToAnsi(kAl, alFolder);
    f.updater.Run(f.dialog, cmUrl, cmUrl, nullptr, nullptr, cmFolder, alFolder);
    // Cleared straight after the run, since the global would otherwise apply to later tests that
    // know nothing of this file.
    g_caFile[0] = u'\0';
    // A refused certificate ends each attempt before any request reaches the server.
    if (trusted) {
      EXPECT_GE(f.server.RequestedPaths().size(), 1u);
    } else {
      EXPECT_TRUE(f.server.RequestedPaths().empty());
    }
    EXPECT_EQ(f.DateMarked(), trusted) << "the run went through only with a certificate that verifies";
  }
}

// The update check alone: the section, the versions as the lookups give them, and the
// local.ini files' package names.
struct CheckCase {
  // One description and one local.ini against what the check takes from them. An expected text
  // left out is empty: no such entry was found.
  const char* name;
  std::string oem = "CP-X501";
  std::string updateIni;
  std::string cmLocal = "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=cm.zip\r\nExeFile=cm.exe\r\n";
  BOOL result = TRUE;
  std::string section = "CP-X501";
  std::string serverCm;
  std::string requireReboot;
  // The name starts out as update.ini, the file fetched first, and changes when local.ini names a
  // package. It therefore stays update.ini without a local.ini or when no description arrives.
  std::string cmZipName = "cm.zip";
};

class UpdateCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdateCheckTest, ReadsWhatTheDescriptionAndTheLocalFilesSay) {
  const CheckCase& c = GetParam();
  ce::DeviceProperties properties;
  properties.oemInfo = ce::Utf8ToUtf16(c.oem);
  // This test needs neither programs nor a queue, so it builds a bare device with the handset's
  // name instead of a RunFixture.
  testing_support::TempDevice device(properties, 0, testing_support::StandInDevice::kIdleRealMs);
  testing_support::KeepTrace();
  HttpTestServer server({.body = c.updateIni, .contentLength = c.updateIni.empty() ? std::optional<unsigned long long>(1) : std::nullopt});
  std::filesystem::create_directories(device.Host("Temp"));
  // An empty text writes no file, which stands for an application without a local.ini.
  if (!c.cmLocal.empty()) device.WriteHostFile("Temp/local.ini", c.cmLocal);
  CUpdater updater;
  CUpdateCheck check{};
  const auto dialogTemplate = static_cast<LPCDLGTEMPLATE>(LockResource(
      LoadResource(g_hInstance, FindResourceW(g_hInstance, MAKEINTRESOURCEW(IDD_PROGRESS), RT_DIALOG))));
  const HWND dialog = CreateDialogIndirectParamW(g_hInstance, dialogTemplate, nullptr, RecordingDialog, 0);
  char url[2048];
  ToAnsi(server.Url("/base/"), url);
  // The folder without its final backslash gets one.
  EXPECT_EQ(updater.CheckForUpdates(dialog, url, url, nullptr, nullptr, "\\Temp", "\\Temp\\al", check), c.result);
  // Holds in every case, the failing ones too: the path is made before the download and doesn't
  // depend on its outcome.
  EXPECT_STREQ(check.updateIniPath, "\\Temp\\update.ini");
  EXPECT_EQ(std::string(updater.sectionName), c.section);
  EXPECT_EQ(std::string(updater.cm.serverVersion), c.serverCm);
  EXPECT_EQ(std::string(updater.requireReboot), c.requireReboot);
  // A refused name is still readable here. The refusal shows in the result, so callers must look
  // at that before they use the name.
  EXPECT_EQ(std::string(updater.cm.packageName), c.cmZipName);
  DestroyWindow(dialog);
}

// 300 characters in all: "1." and 298 nines.
const std::string kLongVersion = "1." + std::string(298, '9');

// In the case past 4096 bytes, the section line and a comment of over 4200 characters push
// CM_Version beyond what is read, so no version is found though the section is. The ten-megabyte
// file has its version at the start and is read normally. A ZipFile with a backslash or with ".."
// makes the check fail, because the name is appended to a folder and could lead out of it.
INSTANTIATE_TEST_SUITE_P(
    Checks, UpdateCheckTest,
    ::testing::Values(
        CheckCase{.name = "CrLf", .updateIni = "[CP-X501]\r\nCM_Version=1.2\r\nRequireReboot=1.1\r\n",
                  .serverCm = "1.2", .requireReboot = "1.1"},
        CheckCase{.name = "Lf", .updateIni = "[CP-X501]\nCM_Version=1.2\nRequireReboot=1.1\n", .serverCm = "1.2",
                  .requireReboot = "1.1"},
        CheckCase{.name = "AVersionOf300Characters", .updateIni = "[CP-X501]\r\nCM_Version=" + kLongVersion + "\r\n",
                  .serverCm = kLongVersion},
        CheckCase{.name = "EntriesPastTheFirst4096Bytes",
                  .updateIni = "[CP-X501]\r\n;" + std::string(4200, 'x') + "\r\nCM_Version=1.2\r\n"},
        CheckCase{.name = "AnOtherHandsetsSection", .oem = "CP-X999",
                  .updateIni = "[CP-X501]\r\nCM_Version=1.2\r\n[CP-X999]\r\nCM_Version=3.0\r\n",
                  .section = "CP-X999", .serverCm = "3.0"},
        // The second query's 8 units hold no "CYBERBANK": no section at all.
        CheckCase{.name = "Cyberbank", .oem = "CYBERBANK", .updateIni = "[CYBERBANK]\r\nCM_Version=1.2\r\n",
                  .section = ""},
        CheckCase{.name = "Binary", .updateIni = std::string("\x00\xff\x01[CP-X501]\x00CM_Version=1", 24)},
        // The server announces one byte and sends none: no description arrives.
        CheckCase{.name = "CutShort", .updateIni = "", .result = FALSE, .section = "", .cmZipName = "update.ini"},
        CheckCase{.name = "TenMegabytes",
                  .updateIni = "[CP-X501]\r\nCM_Version=1.2\r\n;" + std::string(10 << 20, 'x') + "\r\n",
                  .serverCm = "1.2"},
        CheckCase{.name = "NoLocalIniKeepsTheDescriptionsName", .updateIni = "[CP-X501]\r\n", .cmLocal = "",
                  .cmZipName = "update.ini"},
        CheckCase{.name = "ZipFileWithABackslash", .updateIni = "[CP-X501]\r\n",
                  .cmLocal = "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=..\\..\\Windows\\x.dll\r\nExeFile=cm.exe\r\n",
                  .result = FALSE, .cmZipName = "..\\..\\Windows\\x.dll"},
        CheckCase{.name = "ZipFileGoingUp", .updateIni = "[CP-X501]\r\n",
                  .cmLocal = "[CM_VERSION]\r\nVersion=1.0\r\nZipFile=..\r\nExeFile=cm.exe\r\n", .result = FALSE,
                  .cmZipName = ".."}),
    [](const auto& info) { return std::string(info.param.name); });

// Signed update descriptions: brivaner.ini's UPDATE_KEY= and UPDATE_KEY2= (the globals the
// program loads) against the signature served beside update.ini.
const testing_support::SigningKey kKey1(1), kKey2(2), kKey3(3);
// The signature has the description's name with ".sig" added and is asked for beside it, once a
// usable key is configured.
const std::string kSignature = "/cm/update.ini.sig";
// The common end of the lines that tell of a refused signature, kept in one place so that the
// expected texts can't drift apart.
constexpr char kRefused[] = "; nothing is upgraded";

// Writes the key globals directly, as loading the settings file otherwise would. They outlive the
// test, so whoever sets them has to clear them again, or later runs would ask for signatures.
void SetUpdateKeys(const std::string& key, const std::string& key2) {
  AnsiToWide(g_updateKey, key.c_str(), MAX_PATH, CP_ACP);
  AnsiToWide(g_updateKey2, key2.c_str(), MAX_PATH, CP_ACP);
}

// The operator's lines of a run: the trace's debug output, checked against standard error.
struct OperatorLines {
  // Starts to listen at once, so it has to be made right before the run: lines that come earlier
  // are not in the result.
  OperatorLines() : mark(testing_support::KeptTrace().size()) { testing::internal::CaptureStderr(); }
  std::vector<std::string> Take() {
    // Ends the capture, so Take can be called once per object and has to be called before another
    // OperatorLines is made.
    const std::string errors = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::string joined;
    const auto trace = testing_support::KeptTrace();
    // The kept trace holds earlier events as well; the slice from the mark on leaves the lines
    // since construction.
    for (const auto& r : testing_support::EventsNamed({trace.begin() + mark, trace.end()}, "debug_output")) {
      lines.push_back(r["text"]);
      joined += r["text"] + "\n";
    }
    EXPECT_EQ(errors, joined) << "each line goes to standard error as well";
    return lines;
  }
  // How many events were in the trace when listening began, which is also the index of the first
  // one that belongs to this run.
  std::size_t mark;
};

// How what is served departs from a description signed by the first key. Some values change the
// signature, some the description after it was signed, and kMissing serves no signature. kByKey1
// leaves both as they were.
enum class Served { kByKey1, kByKey2, kByKey3, kDescriptionFlipped, kSignatureFlipped, kMissing, kEmpty,
                    kNotBase64, kWrongLength, kTenMegabytes, kAppendedPast4096, kWrapped, kShareRaised };

// The defaults give a good signature by the one configured key and a Launcher version that is due,
// but expect a refusal; cases that should install say so themselves.
struct SignatureCase {
  const char* name;
  int host;  // the log server is 127.<host>.<host>.127
  std::string key = kKey1.PublicBase64();
  std::string key2 = "";
  Served served = Served::kByKey1;
  bool offersLauncher = true;  // AL_Version=1.1 against 1.0 installed; otherwise up to date
  bool digest = true;          // AL_SHA256= of the package
  // Expected.
  bool installed = false;
  // Stopping after these two is what a refusal looks like: the signature was fetched and judged,
  // and no package was asked for.
  std::vector<std::string> requests = {kUpdateIni, kSignature};
  // The complete output for the operator, in order, so an extra line fails a case as much as a
  // missing one.
  std::vector<std::string> lines;
  // The run went on to its ordinary end without installing: it marked the date and sent the queue.
  // After a refusal neither may happen, or the handset would count as up to date.
  bool markedAndReported = false;
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignedDescriptionTest : public ::testing::TestWithParam<SignatureCase> {
 protected:
  // Runs after a failed test as well, so a configured key can't reach the next one.
  void TearDown() override { SetUpdateKeys("", ""); }
};

TEST_P(SignedDescriptionTest, OnlyADescriptionSignedByAConfiguredKeyIsBelieved) {
  const SignatureCase& c = GetParam();
  const std::string logAddress = PalindromicLoopback(c.host);
  LogTestServer logServer(logAddress, {LogTestServer::Reply::kSuccess});
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.stand.RunLauncher();
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.LocalIni(kAl, "AL_VERSION", "1.0", true, "al.zip");
  const std::string package = ZipOf("al-new.txt", "al 2");
  const std::string description = std::string("[CP-X501]\r\nCM_Version=1.0\r\nAL_Version=") +
                                  (c.offersLauncher ? "1.1" : "1.0") + "\r\n" +
                                  (c.served == Served::kShareRaised ? "AL_Rollout=5\r\n" : "") +
                                  (c.digest ? "AL_SHA256=" + Sha256Hex(package) + "\r\n" : "") +
                                  "[LOGSERVER]\r\nURL=" + logAddress + "\r\n";
  std::string served = description;
  // Made over the description as written. The switch below may change the served copy afterwards,
  // and then the two no longer belong together.
  std::string signature = kKey1.SignatureFile(description);
  switch (c.served) {
    case Served::kByKey1: break;
    case Served::kByKey2: signature = kKey2.SignatureFile(description); break;
    case Served::kByKey3: signature = kKey3.SignatureFile(description); break;
    // Hits the last digit of the offered version: '1' is 0x31, and with its lowest bit flipped it
    // becomes '0', so 1.1 is served as 1.0. The text is still well formed, and the signature alone
    // gives the change away.
    case Served::kDescriptionFlipped: served[served.find("1.1") + 2] ^= 0x01; break;
    case Served::kSignatureFlipped: {
      std::string raw = kKey1.Sign(description);
      // The result is still the base64 of 64 bytes, so it has to be refused as a signature that
      // doesn't match and not as a malformed one.
      raw[10] ^= 0x01;
      signature = testing_support::Base64(raw);
      break;
    }
    case Served::kMissing: break;
    case Served::kEmpty: signature = ""; break;
    case Served::kNotBase64: signature = "this is not base64, it is a sentence!"; break;
    // 48 of the 64 bytes give 64 characters of correct base64. The decoding succeeds and the
    // length check has to refuse it.
    case Served::kWrongLength: signature = testing_support::Base64(kKey1.Sign(description).substr(0, 48)); break;
    case Served::kTenMegabytes: signature = std::string(10 * 1024 * 1024, 'A'); break;
    case Served::kAppendedPast4096:
      // The added section begins after more than 4200 further bytes, past the part of a
      // description that is read for entries. The signature covers the whole file, so even bytes
      // that would not be used make it fail.
      served += std::string(4200, ';') + "\r\n[CP-X501]\r\nAL_Version=9.9\r\n";
      break;
    // The base64 of 64 bytes has 88 characters; broken after 76, as common tools do, it has lines
    // of 76 and 12. The line ends must not count as part of the signature.
    case Served::kWrapped: signature = signature.substr(0, 76) + "\n" + signature.substr(76) + "\n"; break;
    // The old text is 12 characters long and the new one 13. A handset with a draw from 5 to 49
    // would be taken by the altered share and not by the signed one.
    case Served::kShareRaised: served.replace(served.find("AL_Rollout=5"), 12, "AL_Rollout=50"); break;
  }
  f.Serve(kUpdateIni, served);
  if (c.served != Served::kMissing) f.Serve(kSignature, signature);
  f.Serve(kAlZip, package);
  SetUpdateKeys(c.key, c.key2);

  OperatorLines lines;
  const std::size_t mark = f.stand.TraceMark();
  // The Connection Manager is at its offered version throughout, and a Launcher upgrade alone
  // gives 0, so the result is the same whether the signature is accepted or not.
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(lines.Take(), c.lines);
  EXPECT_EQ(f.server.RequestedPaths(), c.requests);
  EXPECT_EQ(f.Exists(Al("al-new.txt")), c.installed);
  // The installer closes the Launcher with a notice, so no notice at all shows that a refused
  // package never got as far as the installer.
  EXPECT_EQ(f.Notices(mark).empty(), !c.installed);
  EXPECT_FALSE(f.Exists(Cm("update.ini"))) << "a description refused is deleted, one used is cleaned up";
  EXPECT_FALSE(f.Exists(Cm("update.ini.sig"))) << "the signature never stays";
  EXPECT_FALSE(f.Exists(Al("al.zip")));
  EXPECT_EQ(f.DateMarked(), c.markedAndReported || c.installed);
  // The one request is the fixture's entry. A run that installs queues its outcome for a later run
  // and sends nothing itself.
  EXPECT_EQ(logServer.Requests().size(), c.markedAndReported ? 1u : 0u);
  EXPECT_TRUE(f.stand.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
}

const std::string kVerified1 = "update.ini: signature verified with UPDATE_KEY";
const std::string kNoMatch = std::string("update.ini: signature does not match any configured key") + kRefused;
const std::string kNotFetched = std::string("update.ini: signature update.ini.sig could not be fetched") + kRefused;
const std::string kMalformed =
    std::string("update.ini: signature update.ini.sig is not the base64 of a 64-byte Ed25519 signature") + kRefused;
// A key that can't be decoded is named and passed over. The other key may still verify the
// description; when none is left, the update is refused.
const std::string kMalformedKey = "brivaner.ini: UPDATE_KEY is not the base64 of a 32-byte Ed25519 public key; it is not used";

// The malformed key is a good one without its first 4 characters: 40 of 44 are left, which decode
// to 29 bytes instead of 32. With no usable key the run asks for nothing, not even the
// description. A signature that can't be fetched is tried three times, while one that arrives and
// is wrong is judged once. Either of the two keys may verify, and the line names which one did.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SignedDescriptionTest,
    ::testing::Values(
        SignatureCase{.name = "NoKeyRunsAsEver", .host = 171, .key = "", .served = Served::kMissing,
                      .digest = false, .installed = true, .requests = {kUpdateIni, kAlZip}},
        SignatureCase{.name = "GoodSignature", .host = 172, .installed = true,
                      .requests = {kUpdateIni, kSignature, kAlZip}, .lines = {kVerified1}},
        SignatureCase{.name = "GoodSignatureNothingToUpgrade", .host = 173, .offersLauncher = false,
                      .lines = {kVerified1}, .markedAndReported = true},
        SignatureCase{.name = "TheOtherKeyOfTwo", .host = 174, .key2 = kKey2.PublicBase64(), .served = Served::kByKey2,
                      .installed = true, .requests = {kUpdateIni, kSignature, kAlZip},
                      .lines = {"update.ini: signature verified with UPDATE_KEY2"}},
        SignatureCase{.name = "SignatureWrappedOverTwoLines", .host = 175, .served = Served::kWrapped,
                      .installed = true, .requests = {kUpdateIni, kSignature, kAlZip}, .lines = {kVerified1}},
        SignatureCase{.name = "WrongKey", .host = 176, .served = Served::kByKey3, .lines = {kNoMatch}},
        SignatureCase{.name = "WrongKeyNothingToUpgrade", .host = 177, .served = Served::kByKey3,
                      .offersLauncher = false, .lines = {kNoMatch}},
        SignatureCase{.name = "DescriptionByteFlipped", .host = 178, .served = Served::kDescriptionFlipped,
                      .lines = {kNoMatch}},
        SignatureCase{.name = "SignatureByteFlipped", .host = 179, .served = Served::kSignatureFlipped,
                      .lines = {kNoMatch}},
        SignatureCase{.name = "SignatureMissing", .host = 180, .served = Served::kMissing,
                      .requests = {kUpdateIni, kSignature, kSignature, kSignature}, .lines = {kNotFetched}},
        // A download of nothing fails, as for any file (no Content-Length of 0 is taken).
        SignatureCase{.name = "SignatureEmpty", .host = 181, .served = Served::kEmpty,
                      .requests = {kUpdateIni, kSignature, kSignature, kSignature}, .lines = {kNotFetched}},
        SignatureCase{.name = "SignatureNotBase64", .host = 182, .served = Served::kNotBase64, .lines = {kMalformed}},
        SignatureCase{.name = "SignatureOfTheWrongLength", .host = 183, .served = Served::kWrongLength,
                      .lines = {kMalformed}},
        SignatureCase{.name = "SignatureOfTenMegabytes", .host = 184, .served = Served::kTenMegabytes,
                      .lines = {std::string("update.ini: signature file update.ini.sig is larger than 1024 bytes") +
                                kRefused}},
        SignatureCase{.name = "SectionAppendedPast4096AfterSigning", .host = 185, .served = Served::kAppendedPast4096,
                      .lines = {kNoMatch}},
        // The share is signed with everything else: one raised after signing is refused.
        SignatureCase{.name = "ShareRaisedAfterSigning", .host = 189, .served = Served::kShareRaised,
                      .lines = {kNoMatch}},
        // The package is not fetched; the run goes on as when it could not be.
        SignatureCase{.name = "PackageWithoutDigest", .host = 186, .digest = false,
                      .lines = {kVerified1, "signed update description: no AL_SHA256= for the Launcher's package; it is "
                                            "not installed"},
                      .markedAndReported = true},
        SignatureCase{.name = "MalformedKey", .host = 187, .key = kKey1.PublicBase64().substr(4), .requests = {},
                      .lines = {kMalformedKey,
                                "brivaner.ini: no usable update key (UPDATE_KEY, UPDATE_KEY2); no update is accepted"}},
        SignatureCase{.name = "MalformedKeyBesideAGoodOne", .host = 188, .key = "not a key",
                      .key2 = kKey1.PublicBase64(), .installed = true, .requests = {kUpdateIni, kSignature, kAlZip},
                      .lines = {kMalformedKey, "update.ini: signature verified with UPDATE_KEY2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A handset outside a share, or refusing it, tells the operator once per offered version and
// reason, and says why on standard error each run; it goes on as when nothing is due.
TEST(UpdateRun, ASkippedOfferIsToldOncePerVersionAndReason) {
  const std::string logAddress = PalindromicLoopback(190);
  LogTestServer logServer(logAddress, {LogTestServer::Reply::kSuccess});
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.Serve(kCmZip, ZipOf("cm-new.txt", "cm 2"));
  // The draw is fixed at 40, so the shares 25 and 40 both leave this handset out: a share takes
  // draws below it, and 40 is not below 40.
  ASSERT_TRUE(WriteProgramDword(u"RolloutDraw", 40));
  // The runs build on one another, because what was told before decides whether an entry goes out.
  // A new version (1.2) or a new reason (5.0 after 25) is told again. Another share with the same
  // verdict (40 after 25, or -1 after 5.0) is not, but its line still appears.
  const struct {
    const char* version;
    const char* share;
    const char* told;  // the entry's end, when one goes out
    std::string line;
  } runs[] = {
      {"1.1", "25", "to=1.1&result=skipped&reason=rollout",
       "CM 1.1: not for this handset yet; its rollout draw 40 is not below CM_Rollout=25"},
      {"1.1", "25", nullptr, "CM 1.1: not for this handset yet; its rollout draw 40 is not below CM_Rollout=25"},
      {"1.1", "40", nullptr, "CM 1.1: not for this handset yet; its rollout draw 40 is not below CM_Rollout=40"},
      {"1.2", "25", "to=1.2&result=skipped&reason=rollout",
       "CM 1.2: not for this handset yet; its rollout draw 40 is not below CM_Rollout=25"},
      {"1.2", "5.0", "to=1.2&result=skipped&reason=rollout-value",
       "update.ini: CM_Rollout=5.0 is not a whole number from 0 to 100; the Connection Manager is not upgraded by "
       "this run"},
      {"1.2", "-1", nullptr,
       "update.ini: CM_Rollout=-1 is not a whole number from 0 to 100; the Connection Manager is not upgraded by "
       "this run"},
  };
  // How many requests the log server had before the current run, which is also the index of the
  // next one.
  std::size_t sent = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.version) + " at " + run.share);
    f.Serve(kUpdateIni, std::string("[CP-X501]\r\nCM_Version=") + run.version + "\r\nCM_Rollout=" + run.share +
                            "\r\n[LOGSERVER]\r\nURL=" + logAddress + "\r\n");
    // Made anew for each run, since Take ends the capture.
    OperatorLines lines;
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(lines.Take(), std::vector<std::string>{run.line});
    const auto requests = logServer.Requests();
    // The first run sends the entry queued before the run too.
    const std::size_t expected = sent + (run.told ? 1 : 0) + (sent == 0 ? 1 : 0);
    ASSERT_EQ(requests.size(), expected);
    // Newest first also holds in the first run, so the new entry is at index 0, ahead of the
    // fixture's.
    if (run.told) EXPECT_NE(requests[sent].find(run.told), std::string::npos) << requests[sent];
    sent = expected;
    EXPECT_FALSE(f.Exists(Cm("cm-new.txt")));
    EXPECT_TRUE(f.DateMarked()) << "as when nothing is due";
  }
}

// Under a key the Connection Manager's package needs its digest too; without one it is not
// fetched, and the run ends as when it can't be: the description is kept for the next run.
TEST(SignedDescriptionDigests, AConnectionManagerPackageWithoutItsDigestIsNotFetched) {
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  const std::string description = "[CP-X501]\r\nCM_Version=1.1\r\nRequireReboot=0.9\r\n";
  f.Serve(kUpdateIni, description);
  f.Serve(kSignature, kKey1.SignatureFile(description));
  f.Serve(kCmZip, ZipOf("cm-new.txt", "cm 2"));
  // Setting a key is what turns a missing digest from "not checked" into "not installed".
  SetUpdateKeys(kKey1.PublicBase64(), "");
  OperatorLines lines;
  EXPECT_EQ(f.Run(), 0);
  // Cleared before the first comparison, and by hand, because a plain TEST has no TearDown to do
  // it.
  SetUpdateKeys("", "");
  EXPECT_EQ(lines.Take(), (std::vector<std::string>{
                              kVerified1, "signed update description: no CM_SHA256= for the Connection Manager's "
                                          "package; it is not installed"}));
  // The description was verified and believed, yet the package is not asked for: the digest is
  // missed before anything is downloaded.
  EXPECT_EQ(f.server.RequestedPaths(), (std::vector<std::string>{kUpdateIni, kSignature}));
  EXPECT_FALSE(f.Exists(Cm("cm-new.txt")));
  // Kept together with the unmarked date, so the next run starts over; the signature is deleted
  // and has to be fetched again.
  EXPECT_TRUE(f.Exists(Cm("update.ini")));
  EXPECT_FALSE(f.Exists(Cm("update.ini.sig")));
  EXPECT_FALSE(f.DateMarked());
  EXPECT_TRUE(f.stand.WaitForWindow(u"CONNECTIONMANAGER", nullptr, true));
}

// The serial of a signed description ("[SIGNATURE] Serial=", inside the signed bytes) may not go
// below the highest this handset accepted: a replayed older description is refused as a bad
// signature is. No serial counts as 0.
struct SerialCase {
  const char* name;
  // Stored before the run with KeepDescriptionSerial, in place of an earlier run that accepted it.
  DWORD kept;          // the highest serial accepted before
  const char* serial;  // the description's ("" none)
  bool accepted;
  // A refused description must leave this as it was. If it could change the number, a bad
  // description would move the limit for later good ones.
  DWORD keptAfter;
  // The line the operator gets after the one about the signature; used by cases that are refused.
  std::string refusal = "";
};

class DescriptionSerialTest : public ::testing::TestWithParam<SerialCase> {
 protected:
  // A second clearing beside the one in the test, for a test that ends before it gets there.
  void TearDown() override { SetUpdateKeys("", ""); }
};

TEST_P(DescriptionSerialTest, ADescriptionBelowTheKeptSerialIsRefused) {
  const SerialCase& c = GetParam();
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  KeepDescriptionSerial(c.kept);
  // The serial section is part of the text before it is signed, so a replayed description can't be
  // given a higher number without breaking its signature.
  const std::string description = std::string("[CP-X501]\r\nCM_Version=1.0\r\n") +
                                  (c.serial[0] ? std::string("[SIGNATURE]\r\nSerial=") + c.serial + "\r\n" : "");
  f.Serve(kUpdateIni, description);
  f.Serve(kSignature, kKey1.SignatureFile(description));
  SetUpdateKeys(kKey1.PublicBase64(), "");
  OperatorLines lines;
  EXPECT_EQ(f.Run(), 0);
  SetUpdateKeys("", "");
  // The line about the signature comes first in every case: the serial is looked at after the
  // signature was found good.
  std::vector<std::string> expected = {kVerified1};
  if (!c.accepted) expected.push_back(c.refusal);
  EXPECT_EQ(lines.Take(), expected);
  EXPECT_EQ(AcceptedDescriptionSerial(), c.keptAfter);
  EXPECT_FALSE(f.Exists(Cm("update.ini")));
  EXPECT_EQ(f.DateMarked(), c.accepted) << "a refused description ends the run as if not received";
}

// With 3 kept, 5 is accepted and becomes the new limit, and 3 is accepted again, so the same
// description can be served on many days. 2 is refused, and so is a description without a serial,
// which counts as 0. "4a" is refused as a whole; its leading 4 is not taken for a number above 3.
INSTANTIATE_TEST_SUITE_P(
    Serials, DescriptionSerialTest,
    ::testing::Values(SerialCase{"NoneAndNoneKept", 0, "", true, 0},
                      SerialCase{"Higher", 3, "5", true, 5},
                      SerialCase{"Equal", 3, "3", true, 3},
                      SerialCase{"LowerAReplay", 3, "2", false, 3,
                                 "update.ini: serial 2 is below 3, the highest this handset accepted; nothing is upgraded"},
                      SerialCase{"NoneAfterOneWasKept", 3, "", false, 3,
                                 "update.ini: serial 0 is below 3, the highest this handset accepted; nothing is upgraded"},
                      SerialCase{"NotAWholeNumber", 3, "4a", false, 3,
                                 "update.ini: [SIGNATURE] Serial= is not a whole number; nothing is upgraded"}),
    [](const auto& info) { return std::string(info.param.name); });

// A rotation, as an operator does it: the Launcher's package brings a brivaner.ini with the
// new key first and the old one second, signed under the old key; then one with the new key
// alone. Each run starts by loading brivaner.ini, as the program does.
TEST(SignedDescriptionRotation, TheDeliveredSettingsFileMovesTheHandsetToTheNewKey) {
  RunFixture f;
  f.stand.RunConnectionManager(0);
  f.stand.RunLauncher();
  f.LocalIni(kCm, "CM_VERSION", "1.0", true, "cm.zip");
  f.LocalIni(kAl, "AL_VERSION", "1.0", true, "al.zip");
  // Every settings file delivered here repeats these lines, because the new file replaces the old
  // one entirely and the next run loads its addresses from it.
  const std::string urls = "[BRIVANE]\r\nURL=" + f.server.Url("/") + "\r\nCM_URL=" + f.server.Url("/cm/") +
                           "\r\nAL_URL=" + f.server.Url("/al/") + "\r\nAL_WORKING_FOLDER=" + kAl + "\r\n";
  const testing_support::SigningKey& oldKey = kKey1;
  const testing_support::SigningKey& newKey = kKey2;
  // The handset's first state: the old key alone, in the file that each run below loads.
  f.Write(Cm("brivaner.ini"), urls + "UPDATE_KEY=" + oldKey.PublicBase64() + "\r\n");

  // Serves Launcher `version`, bringing `settings`, in a description signed by `signer`.
  const auto release = [&](const std::string& version, const std::string& settings,
                           const testing_support::SigningKey& signer) {
    testing_support::ZipTestArchive archive;
    // The package brings its own local.ini, so installing it also raises the installed version
    // that the next release is compared with.
    archive.entries.push_back({.name = "local.ini",
                               .data = "[AL_VERSION]\r\nVersion=" + version + "\r\nZipFile=al.zip\r\nExeFile=app.exe\r\n"});
    archive.entries.push_back({.name = "brivaner.ini", .data = settings});
    const std::string package = testing_support::BuildZip(archive);
    // With a key configured the digest line is needed, or the package would not be fetched and the
    // new settings would never arrive.
    const std::string description = "[CP-X501]\r\nCM_Version=1.0\r\nAL_Version=" + version +
                                    "\r\nAL_SHA256=" + Sha256Hex(package) + "\r\n";
    f.Serve(kUpdateIni, description);
    f.Serve(kSignature, signer.SignatureFile(description));
    f.Serve(kAlZip, package);
  };
  const auto run = [&] {
    // The keys come from brivaner.ini as the run before left it, which is what the rotation
    // depends on.
    EXPECT_TRUE(LoadSettings());
    OperatorLines lines;
    f.Run();
    // Cleared after each run, so the keys of the next one can come from the file alone and not
    // from what is left in memory.
    SetUpdateKeys("", "");
    return lines.Take();
  };
  // The first 25 characters reach just to the end of the version: 12 for the section, 2 for the
  // line end and 11 for "Version=1.1".
  const auto installedVersion = [&] { return f.Read(Al("local.ini")).substr(0, 25); };

  // 1. Signed by the old key; brings the new key beside the old one.
  release("1.1", urls + "UPDATE_KEY=" + newKey.PublicBase64() + "\r\nUPDATE_KEY2=" + oldKey.PublicBase64() + "\r\n",
          oldKey);
  EXPECT_EQ(run(), std::vector<std::string>{kVerified1});
  EXPECT_EQ(installedVersion(), "[AL_VERSION]\r\nVersion=1.1");
  // 2. Signed by the new key, which the handset now holds; brings the new key alone.
  release("1.2", urls + "UPDATE_KEY=" + newKey.PublicBase64() + "\r\n", newKey);
  // The line names UPDATE_KEY, the first place, which now holds the new key. That shows the
  // settings delivered by release 1.1 were moved to the Connection Manager's folder and loaded.
  EXPECT_EQ(run(), std::vector<std::string>{kVerified1});
  EXPECT_EQ(installedVersion(), "[AL_VERSION]\r\nVersion=1.2");
  // 3. The old key no longer counts.
  release("1.3", urls, oldKey);
  EXPECT_EQ(run(), std::vector<std::string>{kNoMatch});
  // Release 1.2 is still installed. The settings it brought no longer hold the old key, so a
  // signature made with that key is refused though it was good two runs before.
  EXPECT_EQ(installedVersion(), "[AL_VERSION]\r\nVersion=1.2");
  EXPECT_FALSE(f.Exists(Cm("update.ini")));
}

}  // namespace
