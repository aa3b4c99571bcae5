// ceapp processes on a test device, found and closed from the test process through the
// window calls, as the upgrader finds and closes the managed applications.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ce/last_error.h"
#include "ce/process.h"
#include "ce/shell.h"
#include "ce/window.h"
#include "ceapp_options.h"
#include "child_process.h"
#include "test_support/record_lines.h"
#include "test_support/temp_device.h"

namespace {

using shell_testing::ChildProcess;
using testing_support::TempDevice;

// Upper limit in milliseconds for a child's exit and for the polling of a window.
constexpr int kExitWaitMs = 10000;

// gtest builds a new fixture for each test, so device_ and the records in its directory are not
// shared between tests. Start gives its children that directory as CE_DEVICE.
class CeappTest : public ::testing::Test {
 protected:
  // Starts ceapp and waits until its window can be found; gives the window.
  HWND Start(std::unique_ptr<ChildProcess>& app, std::vector<std::string> args) {
    // The program's path takes the place of argv[0], which ParseOptions skips by starting at index
    // 1.
    args.insert(args.begin(), CEAPP_PATH);
    app = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{
                                                   {"CE_DEVICE", device_.dir().string()}, {"CE_DISPLAY", "none"}});
    // Reading this line keeps a test from looking for the window too early. From "ready 1a",
    // substr(6) leaves "1a", which base 16 turns into the handle value 26.
    const std::string line = app->ReadLine();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // give back an HWND. If no hexadecimal number follows, stoull throws and the test fails there.
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    return reinterpret_cast<HWND>(std::stoull(line.substr(6), nullptr, 16));
  }
  std::vector<std::string> Recorded(const std::string& name) { return testing_support::RecordLines(device_.dir() / name); }
  // The record's lines that name `what`, once it holds `count` of them.
  int CountWhenRecorded(const std::string& name, const std::string& what, int count) {
    return testing_support::CountInRecordLines(device_.dir() / name, what, count);
  }
  std::string Record(const std::string& name) { return (device_.dir() / name).string(); }
  TempDevice device_;
};

TEST_F(CeappTest, TwoApplicationsAreFoundAndClosedFromAThirdProcess) {
  std::unique_ptr<ChildProcess> hotspot, companion;
  const HWND first = Start(hotspot, {"--class", "HOTSPOT", "--title", "hs"});
  const HWND second = Start(companion, {"--class", "Dialog", "--title", "NVesk", "--on-close", "after:2",
                                        "--record", Record("nvesk.log")});

  // A null class or title matches any. In the fourth lookup each text belongs to a different
  // window, so it shows that both have to match on the same one.
  EXPECT_EQ(FindWindowW(u"HOTSPOT", nullptr), first);
  EXPECT_EQ(FindWindowW(nullptr, u"NVesk"), second);
  EXPECT_EQ(FindWindowW(u"Dialog", u"NVesk"), second);
  EXPECT_EQ(FindWindowW(u"HOTSPOT", u"NVesk"), nullptr);

  // PostMessageW doesn't wait until the window has acted, so the exit is awaited before the window
  // is looked up again.
  EXPECT_TRUE(PostMessageW(first, WM_CLOSE, 0, 0));
  // WaitForExit gives a wait status, as the use of WIFEXITED on it further down shows; 0 is a
  // normal exit with code 0.
  EXPECT_EQ(hotspot->WaitForExit(kExitWaitMs), 0);
  EXPECT_EQ(FindWindowW(u"HOTSPOT", nullptr), nullptr) << "an ended application's window is gone";

  // SendMessageW comes back after the window has handled the request, so the lookup can follow at
  // once. With after:2 the first request leaves the window open and the second closes it.
  EXPECT_EQ(SendMessageW(second, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(FindWindowW(nullptr, u"NVesk"), second) << "the first request is refused";
  SendMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(companion->WaitForExit(kExitWaitMs), 0);
  // The refused request is recorded as well, hence two WM_CLOSE lines beside one WM_DESTROY.
  EXPECT_EQ(CountWhenRecorded("nvesk.log", "WM_CLOSE", 2), 2);
  EXPECT_EQ(CountWhenRecorded("nvesk.log", "WM_DESTROY", 1), 1);
}

// Both windows know the same registered message. Neither is given --on-close-message, so the
// message is treated as WM_CLOSE is: ignored by the first window, obeyed by the second through the
// default behaviour.
TEST_F(CeappTest, IgnoredCloseAndTheBroadcastRegisteredCloseMessage) {
  std::unique_ptr<ChildProcess> stubborn, launcher;
  const HWND kept = Start(stubborn, {"--class", "AfxCBAIRVEXLauncher", "--on-close", "ignore",
                                     "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE", "--record",
                                     Record("stubborn.log")});
  Start(launcher, {"--class", "AfxAirvexLauncher", "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE"});

  PostMessageW(kept, WM_CLOSE, 0, 0);
  // Registering the same text gives the same number in each process, which is how the broadcast
  // matches the message ceapp registered. Such numbers start at 0xC000.
  const UINT closeMessage = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  ASSERT_GE(closeMessage, 0xC000u);
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, closeMessage, 0, 0));

  EXPECT_EQ(launcher->WaitForExit(kExitWaitMs), 0) << "the broadcast closes the launcher";
  // The record shows that the broadcast reached this window too, so finding it afterwards means a
  // refusal and not a lost message.
  EXPECT_EQ(CountWhenRecorded("stubborn.log", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE", 1), 1);
  EXPECT_EQ(CountWhenRecorded("stubborn.log", "WM_CLOSE", 1), 1);
  EXPECT_EQ(FindWindowW(u"AfxCBAIRVEXLauncher", nullptr), kept);
  // It ignores both kinds of request, so the test has to end the process by force.
  stubborn->Kill();
}

// One script plays both parts: started without parameters it opens the window, and started with
// "-close" it asks that window to close and then ends.
TEST_F(CeappTest, ADeviceScriptStartsItAndItsCloseArgumentEndsTheRunningOne) {
  const std::string program = "프로그램 파일/orvan-airvex cm/ConnectionManager.exe";
  // exec replaces the shell with ceapp, so the exit code of the started process is ceapp's own.
  // "$@" puts the caller's parameters after the fixed options, where ParseOptions reads "-close"
  // as closeRunning.
  device_.WriteHostFile(program, std::string("#!/bin/sh\nexec '") + CEAPP_PATH +
                                     "' --class CONNECTIONMANAGER --title CM \"$@\" > /dev/null\n");
  chmod(device_.Host(program).c_str(), 0755);
  // Set in the test process itself, because ShellExecuteExW has no parameter for an environment,
  // while Start hands CE_DISPLAY to its child directly.
  setenv("CE_DISPLAY", "none", 1);

  SHELLEXECUTEINFOW start{};
  start.cbSize = sizeof start;
  // Asks for hProcess to be filled in. The waits and exit codes below need it, and the test then
  // has to close the handle.
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = u"OPEN";
  start.lpFile = u"\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";
  start.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&start));
  HWND window = nullptr;
  // The script sends ceapp's output to /dev/null, so there is no ready line to read and the window
  // is polled for: at most 10000 / 5 = 2000 sleeps.
  for (int waited = 0; !window && waited < kExitWaitMs; waited += 5) {
    window = FindWindowW(u"CONNECTIONMANAGER", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(window, nullptr);

  // The copy also takes over start's hProcess. The second call puts the new process's handle
  // there, so the two CloseHandle calls at the end close different handles.
  SHELLEXECUTEINFOW close = start;
  close.lpVerb = u"open";
  close.lpParameters = u"-close";
  ASSERT_TRUE(ShellExecuteExW(&close));
  EXPECT_EQ(WaitForSingleObject(close.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(start.hProcess, INFINITE), WAIT_OBJECT_0);
  // Starts at 1 so that the first 0 has to come from GetExitCodeProcess.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(close.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(GetExitCodeProcess(start.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(FindWindowW(u"CONNECTIONMANAGER", nullptr), nullptr);
  CloseHandle(start.hProcess);
  CloseHandle(close.hProcess);
  unsetenv("CE_DISPLAY");
}

TEST_F(CeappTest, TwoWindowsOfOneProgramEachMeetTheirOwnRequestsAndTheLastEndsIt) {
  std::unique_ptr<ChildProcess> launcher;
  // The --record before the first --class is the program's, the one after the second --class is
  // that window's. The first window has no record of its own, so its messages go to launcher.log,
  // together with the start line that holds the arguments after "--".
  launcher = std::make_unique<ChildProcess>(
      std::vector<std::string>{CEAPP_PATH, "--record", Record("launcher.log"), "--class", "AfxAirvexLauncher",
                               "--on-close", "ignore", "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE",
                               "--on-close-message", "close", "--class", "AfxCBAIRVEXLauncher", "--on-close",
                               "after:2", "--record",
                               Record("launcher-cb.log"), "--", "started", "by test"},
      std::map<std::string, std::string>{{"CE_DEVICE", device_.dir().string()}, {"CE_DISPLAY", "none"}});
  // There is one ready line for each window. Both are read before the lookups, and the handles are
  // then found by class, so the order of the two lines doesn't matter.
  ASSERT_EQ(launcher->ReadLine().rfind("ready ", 0), 0u);
  ASSERT_EQ(launcher->ReadLine().rfind("ready ", 0), 0u);
  const HWND main = FindWindowW(u"AfxAirvexLauncher", nullptr);
  const HWND second = FindWindowW(u"AfxCBAIRVEXLauncher", nullptr);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(second, nullptr);

  const UINT closeMessage = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  PostMessageW(main, WM_CLOSE, 0, 0);  // ignored: this window closes on the registered message
  // The second window was given no --close-message, so this broadcast doesn't count towards its
  // after:2.
  PostMessageW(HWND_BROADCAST, closeMessage, 0, 0);
  // Waits until the first window has worked through its posted messages; without that the lookup
  // below could still find it.
  EXPECT_EQ(CountWhenRecorded("launcher.log", "WM_DESTROY", 1), 1);
  EXPECT_EQ(FindWindowW(u"AfxAirvexLauncher", nullptr), nullptr);
  EXPECT_EQ(FindWindowW(u"AfxCBAIRVEXLauncher", nullptr), second) << "the other window and the program live on";

  PostMessageW(second, WM_CLOSE, 0, 0);
  PostMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(launcher->WaitForExit(kExitWaitMs), 0) << "the program ends with its last window";
  const std::vector<std::string> record = Recorded("launcher.log");
  // front() on an empty vector is undefined, so an empty record has to stop the test here.
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.front(), "start \"started\" \"by test\"");
  EXPECT_EQ(CountWhenRecorded("launcher-cb.log", "WM_CLOSE", 2), 2);
  launcher->Kill();
}

TEST_F(CeappTest, AProgramWithoutWindowsRecordsItsCommandLineCopiesAndEnds) {
  device_.WriteHostFile("Temp/source.txt", "payload");
  std::filesystem::create_directories(device_.Host("Windows"));
  ChildProcess program({CEAPP_PATH, "--program", "--record", Record("wceload.log"), "--copy", "\\Temp\\source.txt",
                        "\\Windows\\placed.txt", "--copy", "\\Temp\\missing.txt", "\\Windows\\never.txt",
                        "--exit", "3", "--", "/noui", "/delete", "0", "\\Temp\\al.cab"},
                       {{"CE_DEVICE", device_.dir().string()}, {"CE_DISPLAY", "none"}});
  const int status = program.WaitForExit(kExitWaitMs);
  // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal or still
  // running stops the test here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(device_.ReadHostFile("Windows/placed.txt"), "payload");
  const std::vector<std::string> record = Recorded("wceload.log");
  // One start line, two copy lines and one exit line make 4. The copy with the missing source is
  // recorded but neither stops the run nor changes the exit code 3.
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[0], "start \"/noui\" \"/delete\" \"0\" \"\\Temp\\al.cab\"");
  EXPECT_EQ(record[1], "copy \"\\Temp\\source.txt\" \"\\Windows\\placed.txt\" ok");
  // Only the beginning is compared, which leaves the reason after "failed " open.
  EXPECT_EQ(record[2].rfind("copy \"\\Temp\\missing.txt\" \"\\Windows\\never.txt\" failed ", 0), 0u);
  EXPECT_EQ(record[3], "exit 3");
}

TEST_F(CeappTest, AnApplicationThatNeverAnswersDoesNotHoldTheSenderForEver) {
  // Keeps the wait for the hanging window short. It is unset at the end so that tests run later in
  // this process don't inherit it.
  setenv("CE_BUS_SEND_TIMEOUT_MS", "300", 1);
  std::unique_ptr<ChildProcess> hung;
  const HWND window = Start(hung, {"--class", "Dialog", "--title", "Palomir", "--on-close", "hang"});
  // A refused request answers 0 as well, so only the last error tells a timeout apart. Clearing it
  // first rules out a value left by an earlier call.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  unsetenv("CE_BUS_SEND_TIMEOUT_MS");
  hung->Kill();
}

// Checks ParseOptions alone, without a device or a process.
TEST(CeappOptions, CommandLines) {
  // The defaults describe a window with default behaviour, so a row names fields only as far as
  // its last unusual one. lastOnClose and closeAfter are compared with the last window, which
  // shows that "ignore" given to A doesn't pass to B.
  struct Case {
    std::vector<const char*> args;
    bool ok;
    size_t windows = 0;
    ceapp::OnClose lastOnClose = ceapp::OnClose::kClose;
    int closeAfter = 1;
    bool closeRunning = false;
    std::vector<std::string> received = {};
  } cases[] = {
      {{"--class", "X"}, true, 1},
      {{"--class", "X", "--on-close", "after:3"}, true, 1, ceapp::OnClose::kAfter, 3},
      {{"--class", "X", "--on-close", "ignore", "-close"}, true, 1, ceapp::OnClose::kIgnore, 1, true},
      {{"--class", "X", "--on-close", "hang"}, true, 1, ceapp::OnClose::kHang},
      // Options after a --class belong to that window.
      {{"--class", "A", "--on-close", "ignore", "--class", "B"}, true, 2, ceapp::OnClose::kClose},
      {{"--class", "A", "--class", "B", "--on-close", "after:2"}, true, 2, ceapp::OnClose::kAfter, 2},
      // What follows "--" is what the stand-in received; "-close" there asks to close.
      {{"--class", "X", "--", "-close"}, true, 1, ceapp::OnClose::kClose, 1, true, {"-close"}},
      {{"--class", "X", "--", "--class", "Y"}, true, 1, ceapp::OnClose::kClose, 1, false, {"--class", "Y"}},
      {{"--program", "--run-ms", "50", "--copy", "\a", "\b", "--", "/noui", "x y"}, true, 0,
       ceapp::OnClose::kClose, 1, false, {"/noui", "x y"}},
      {{"--program", "--hang"}, true, 0},
      {{"--class", "X", "--on-close", "after:0"}, false},
      {{"--class", "X", "--on-close", "after:"}, false},
      {{"--class", "X", "--on-close", "sometimes"}, false},
      {{"--title", "T"}, false},
      {{"--on-close", "ignore", "--class", "X"}, false},
      {{"--class"}, false},
      {{"--class", "X", "--bogus"}, false},
      {{"--class", "X", "--hang"}, false},
      {{"--program", "--class", "X"}, false},
      {{"--program", "-close"}, false},
      {{"--program", "--exit", "-1"}, false},
      {{"--program", "--copy", "\a"}, false},
  };
  for (const Case& c : cases) {
    // ParseOptions takes char** but doesn't write through it, so casting const away from the
    // literals does no harm. It goes by argc, so no null pointer is needed at the end.
    std::vector<char*> argv{const_cast<char*>("ceapp")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    ceapp::Options options;
    std::string error;
    const bool ok = ceapp::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    ASSERT_EQ(ok, c.ok) << c.args.front() << " " << error;
    // After a refusal the options may be half filled, so only the message is checked.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << "a refused command line is explained";
      continue;
    }
    ASSERT_EQ(options.windows.size(), c.windows);
    // Rows with --program have no windows, and back() on an empty vector is undefined.
    if (c.windows) {
      EXPECT_EQ(options.windows.back().onClose.onClose, c.lastOnClose);
      EXPECT_EQ(options.windows.back().onClose.closeAfter, c.closeAfter);
    }
    EXPECT_EQ(options.closeRunning, c.closeRunning);
    EXPECT_EQ(options.received, c.received);
  }
}

}  // namespace
