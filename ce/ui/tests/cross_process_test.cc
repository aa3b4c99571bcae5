// Windows of another process of the same device, reached through the device bus.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "ce/device_bus.h"
#include "ce/last_error.h"
#include "ce/window.h"
#include "ui_fixture.h"

extern char** environ;

namespace {

class CrossProcess : public ui_testing::UiFixture {
 protected:
  void SetUp() override {
    const std::string device = "CE_DEVICE=" + this->device.dir().string();
    std::vector<std::string> envText = {device, "CE_DISPLAY=none"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("CE_DEVICE=", 0) != 0 && entry.rfind("CE_DISPLAY=", 0) != 0 &&
          entry.rfind("CE_TRACE=", 0) != 0)
        envText.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(UI_PEER_PATH), nullptr};
    ASSERT_EQ(posix_spawn(&child, UI_PEER_PATH, nullptr, nullptr, argv, envp.data()), 0);
    peer = WaitForWindow(u"UIPEER", nullptr);
    ASSERT_NE(peer, nullptr);
  }
  void TearDown() override {
    if (child > 0) {
      PostMessageW(peer, WM_CLOSE, 0, 0);
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
  // The peer starts in real time; its window appears when it does.
  static HWND WaitForWindow(LPCWSTR cls, LPCWSTR title) {
    for (int i = 0; i < 500; ++i) {
      if (HWND h = FindWindowW(cls, title)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  pid_t child = -1;
  HWND peer = nullptr;
};

TEST_F(CrossProcess, FindSendBroadcastAndClose) {
  EXPECT_EQ(ce::ProcessOfWindow(peer), static_cast<DWORD>(child));
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 14, 0), 42);
  const UINT ping = RegisterWindowMessageW(u"ui_peer_ping");
  EXPECT_EQ(static_cast<UINT>(SendMessageW(peer, WM_USER + 2, 0, 0)), ping);
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, ping, 0, 0));
  EXPECT_EQ(WaitForWindow(nullptr, u"pinged"), peer);

  EXPECT_TRUE(PostMessageW(peer, WM_CLOSE, 0, 0)) << GetLastError();
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The windows of a process that has ended are never found.
  EXPECT_EQ(FindWindowW(u"UIPEER", nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(peer, WM_USER, 0, 0));
}

}  // namespace
