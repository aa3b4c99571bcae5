// ceapp processes on a test device, found and closed from the test process through the
// window calls, as the upgrader finds and closes the managed applications.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ce/last_error.h"
#include "ce/process.h"
#include "ce/shell.h"
#include "ce/window.h"
#include "ceapp_options.h"
#include "child_process.h"
#include "test_support/temp_device.h"

namespace {

using shell_testing::ChildProcess;
using testing_support::TempDevice;

constexpr int kExitWaitMs = 10000;

class CeappTest : public ::testing::Test {
 protected:
  // Starts ceapp and waits until its window can be found; gives the window.
  HWND Start(std::unique_ptr<ChildProcess>& app, std::vector<std::string> args) {
    args.insert(args.begin(), CEAPP_PATH);
    app = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{
                                                   {"CE_DEVICE", device_.dir().string()}, {"CE_DISPLAY", "none"}});
    const std::string line = app->ReadLine();
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    return reinterpret_cast<HWND>(std::stoull(line.substr(6), nullptr, 16));
  }
  std::vector<std::string> Recorded(const std::string& name) {
    std::ifstream in(device_.dir() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The record's lines that name `what`, once it holds `count` of them (real time: the
  // application is another process).
  int CountWhenRecorded(const std::string& name, const std::string& what, int count) {
    int found = 0;
    for (int waited = 0; waited < kExitWaitMs; waited += 5) {
      found = 0;
      for (const std::string& line : Recorded(name)) found += line.find(" " + what + " ") != std::string::npos;
      if (found >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return found;
  }
  std::string Record(const std::string& name) { return (device_.dir() / name).string(); }
  TempDevice device_;
};

TEST_F(CeappTest, TwoApplicationsAreFoundAndClosedFromAThirdProcess) {
  std::unique_ptr<ChildProcess> hotspot, companion;
  const HWND first = Start(hotspot, {"--class", "HOTSPOT", "--title", "hs"});
  const HWND second = Start(companion, {"--class", "Dialog", "--title", "NVesk", "--on-close", "after:2",
                                        "--record", Record("nvesk.log")});

  EXPECT_EQ(FindWindowW(u"HOTSPOT", nullptr), first);
  EXPECT_EQ(FindWindowW(nullptr, u"NVesk"), second);
  EXPECT_EQ(FindWindowW(u"Dialog", u"NVesk"), second);
  EXPECT_EQ(FindWindowW(u"HOTSPOT", u"NVesk"), nullptr);

  EXPECT_TRUE(PostMessageW(first, WM_CLOSE, 0, 0));
  EXPECT_EQ(hotspot->WaitForExit(kExitWaitMs), 0);
  EXPECT_EQ(FindWindowW(u"HOTSPOT", nullptr), nullptr) << "an ended application's window is gone";

  EXPECT_EQ(SendMessageW(second, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(FindWindowW(nullptr, u"NVesk"), second) << "the first request is refused";
  SendMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(companion->WaitForExit(kExitWaitMs), 0);
  EXPECT_EQ(CountWhenRecorded("nvesk.log", "WM_CLOSE", 2), 2);
  EXPECT_EQ(CountWhenRecorded("nvesk.log", "WM_DESTROY", 1), 1);
}

TEST_F(CeappTest, IgnoredCloseAndTheBroadcastRegisteredCloseMessage) {
  std::unique_ptr<ChildProcess> stubborn, launcher;
  const HWND kept = Start(stubborn, {"--class", "AfxCBAIRVEXLauncher", "--on-close", "ignore",
                                     "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE", "--record",
                                     Record("stubborn.log")});
  Start(launcher, {"--class", "AfxAirvexLauncher", "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE"});

  PostMessageW(kept, WM_CLOSE, 0, 0);
  const UINT closeMessage = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  ASSERT_GE(closeMessage, 0xC000u);
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, closeMessage, 0, 0));

  EXPECT_EQ(launcher->WaitForExit(kExitWaitMs), 0) << "the broadcast closes the launcher";
  EXPECT_EQ(CountWhenRecorded("stubborn.log", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE", 1), 1);
  EXPECT_EQ(CountWhenRecorded("stubborn.log", "WM_CLOSE", 1), 1);
  EXPECT_EQ(FindWindowW(u"AfxCBAIRVEXLauncher", nullptr), kept);
  stubborn->Kill();
}

TEST_F(CeappTest, ADeviceScriptStartsItAndItsCloseArgumentEndsTheRunningOne) {
  const std::string program = "프로그램 파일/orvan-airvex cm/ConnectionManager.exe";
  device_.WriteHostFile(program, std::string("#!/bin/sh\nexec '") + CEAPP_PATH +
                                     "' --class CONNECTIONMANAGER --title CM \"$@\" > /dev/null\n");
  chmod(device_.Host(program).c_str(), 0755);
  setenv("CE_DISPLAY", "none", 1);

  SHELLEXECUTEINFOW start{};
  start.cbSize = sizeof start;
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = u"OPEN";
  start.lpFile = u"\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";
  start.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&start));
  HWND window = nullptr;
  for (int waited = 0; !window && waited < kExitWaitMs; waited += 5) {
    window = FindWindowW(u"CONNECTIONMANAGER", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(window, nullptr);

  SHELLEXECUTEINFOW close = start;
  close.lpVerb = u"open";
  close.lpParameters = u"-close";
  ASSERT_TRUE(ShellExecuteExW(&close));
  EXPECT_EQ(WaitForSingleObject(close.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(start.hProcess, INFINITE), WAIT_OBJECT_0);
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

TEST_F(CeappTest, AnApplicationThatNeverAnswersDoesNotHoldTheSenderForEver) {
  setenv("CE_BUS_SEND_TIMEOUT_MS", "300", 1);
  std::unique_ptr<ChildProcess> hung;
  const HWND window = Start(hung, {"--class", "Dialog", "--title", "Palomir", "--on-close", "hang"});
  SetLastError(0);
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  unsetenv("CE_BUS_SEND_TIMEOUT_MS");
  hung->Kill();
}

TEST(CeappOptions, CommandLines) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    ceapp::OnClose onClose;
    int closeAfter;
    bool closeRunning;
  } cases[] = {
      {{"--class", "X"}, true, ceapp::OnClose::kClose, 1, false},
      {{"--class", "X", "--on-close", "after:3"}, true, ceapp::OnClose::kAfter, 3, false},
      {{"--class", "X", "--on-close", "ignore", "-close"}, true, ceapp::OnClose::kIgnore, 1, true},
      {{"--class", "X", "--on-close", "hang"}, true, ceapp::OnClose::kHang, 1, false},
      {{"--class", "X", "--on-close", "after:0"}, false, {}, 0, false},
      {{"--class", "X", "--on-close", "after:"}, false, {}, 0, false},
      {{"--class", "X", "--on-close", "sometimes"}, false, {}, 0, false},
      {{"--title", "T"}, false, {}, 0, false},
      {{"--class"}, false, {}, 0, false},
      {{"--class", "X", "--bogus"}, false, {}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("ceapp")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    ceapp::Options options;
    std::string error;
    const bool ok = ceapp::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    ASSERT_EQ(ok, c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << "a refused command line is explained";
      continue;
    }
    EXPECT_EQ(options.onClose, c.onClose);
    EXPECT_EQ(options.closeAfter, c.closeAfter);
    EXPECT_EQ(options.closeRunning, c.closeRunning);
  }
}

}  // namespace
