// Windows of another process of the same device, reached through the device bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ce/device_bus.h"
#include "ce/last_error.h"
#include "ce/window.h"
#include "ui_fixture.h"

extern char** environ;

namespace {

// Starts a peer process that shares this test's device directory and waits for its window. child
// is the peer's process id, or -1 when none is left to reap; a test that reaps it must set that,
// or TearDown would wait for it again.
class CrossProcess : public ui_testing::UiFixture {
 protected:
  void SetUp() override {
    const std::string device = "CE_DEVICE=" + this->device.dir().string();
    std::vector<std::string> envText = {device, "CE_DISPLAY=none"};
    // Inherited settings of these three names are left out, so the peer gets the two values above
    // once each and no CE_TRACE. rfind with position 0 matches only at the start of an entry.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("CE_DEVICE=", 0) != 0 && entry.rfind("CE_DISPLAY=", 0) != 0 &&
          entry.rfind("CE_TRACE=", 0) != 0)
        envText.push_back(entry);
    }
    // These pointers lead into envText's strings, so they are taken only once that vector has
    // stopped growing.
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
    // 500 tries with 10 ms between them give the window about five seconds; null means it did not
    // appear in that time.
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
  // The broadcast needs both processes to hold the same number for the name, so the peer's number
  // is compared first.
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
  // Zero could also be a handler's own answer, so the last error is cleared to let it tell a
  // failed send apart.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(peer, WM_USER, 0, 0));
}

TEST_F(CrossProcess, APeerThatDoesNotAnswerDelaysNoLookupPostOrBroadcast) {
  const UINT ping = RegisterWindowMessageW(u"ui_peer_ping");
  // Each call, timed: none may wait for the peer (a wait for its answer took 5 s).
  auto expectQuick = [&](const char* state) {
    struct Call {
      const char* what;
      std::function<bool()> call;
    } calls[] = {
        {"a lookup that finds nothing", [] { return FindWindowW(u"AfxAirvexLauncher", nullptr) == nullptr; }},
        {"a lookup of its window", [&] { return FindWindowW(u"uipeer", nullptr) == peer; }},
        {"a post to it", [&] { return PostMessageW(peer, WM_USER + 5, 0, 0) == TRUE; }},
        {"a broadcast", [&] { return PostMessageW(HWND_BROADCAST, ping, 0, 0) == TRUE; }},
    };
    for (const Call& c : calls) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(c.call()) << c.what << ", peer " << state;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.what << ", peer " << state;
    }
  };

  ASSERT_EQ(kill(child, SIGSTOP), 0);
  int status = 0;
  // WUNTRACED makes waitpid return once the peer has stopped, without reaping it, so the timed
  // calls cannot start too early.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  expectQuick("stopped");
  ASSERT_EQ(kill(child, SIGCONT), 0);
  EXPECT_EQ(WaitForWindow(nullptr, u"pinged"), peer) << "the broadcast made while it was stopped arrives";

  // Its window's thread never returns from this one.
  ASSERT_TRUE(PostMessageW(peer, WM_USER + 3, 0, 0));
  expectQuick("stuck in a handler");
  // A stuck peer cannot handle the WM_CLOSE that TearDown posts, and waiting for its exit would
  // hang, so it is killed and reaped here.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  child = -1;
}

}  // namespace
