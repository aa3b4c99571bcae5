/*
 * Checks the window and message calls: creating, sending within and across threads, posting,
 * timers, lookup, broadcast and stacking order. The fixture registers a class whose procedure,
 * RecordingProc, logs each message and gives fixed answers to a few WM_USER numbers; tests compare
 * those answers and the log with what they expect. Procedures run on the thread that made the
 * window, so the log is shared between threads and is reached under seenMutex. Tests with a second
 * thread let it create its own window and pump its own messages, then end it with WM_QUIT before
 * joining.
 */
#include "ce/timing.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ce/last_error.h"
#include "ce/threads.h"
#include "ce/window.h"
#include "ui_fixture.h"
#include "window_system.h"

namespace {

// What the test window procedure saw, in order.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  // The thread the procedure ran on, which shows whether a send crossed over to the window's
  // owner.
  DWORD thread;
};
// Points at the running fixture's log. While it is null, messages are still handled but not
// recorded.
std::vector<Seen>* seen = nullptr;
// Guards both the pointer and the vector behind it.
std::mutex seenMutex;
// WM_USER + 9 doesn't return before it is released: a handler that is stuck.
std::atomic<bool> stuckInside{false}, stuckReleased{false};

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    // Held only while recording. The handlers below send to or destroy their own window, which
    // enters this procedure again, and a std::mutex can't be locked twice by one thread.
    std::lock_guard<std::mutex> guard(seenMutex);
    if (seen) seen->push_back({window, message, wParam, GetCurrentThreadId()});
  }
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  if (message == WM_USER + 2) {
    // Re-entrance: a handler that sends to its own window.
    return SendMessageW(window, WM_USER + 1, wParam + 1, 0) + 1;
  }
  if (message == WM_USER + 3) {
    DestroyWindow(window);
    // The sender must still get this answer although the window is already gone.
    return 7;
  }
  if (message == WM_USER + 9) {
    // Set before the loop, so a test can wait until the handler has really been entered.
    stuckInside = true;
    while (!stuckReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class Messages : public ui_testing::UiFixture {
 protected:
  Messages() {
    seen = &log;
    WNDCLASSW cls{};
    cls.lpfnWndProc = RecordingProc;
    cls.lpszClassName = u"TESTWINDOW";
    RegisterClassW(&cls);
  }
  ~Messages() override {
    // The lock waits for a record in progress, so no thread writes to the log once it is destroyed
    // with the fixture.
    std::lock_guard<std::mutex> guard(seenMutex);
    seen = nullptr;
  }
  // The size of 10 by 10 is what the placement test later expects to find unchanged.
  HWND Make(LPCWSTR title, HWND owner = nullptr, DWORD style = WS_VISIBLE) {
    return CreateWindowExW(0, u"TESTWINDOW", title, style, 0, 0, 10, 10, owner, nullptr,
                           nullptr, nullptr);
  }
  // Takes seenMutex itself, so a caller must not hold it. The result is a copy that can be read
  // without the lock.
  std::vector<UINT> MessagesOf(HWND window) {
    std::lock_guard<std::mutex> guard(seenMutex);
    std::vector<UINT> out;
    for (const auto& s : log)
      if (s.window == window) out.push_back(s.message);
    return out;
  }
  static bool Contains(const std::vector<UINT>& v, UINT m) {
    return std::find(v.begin(), v.end(), m) != v.end();
  }
  std::vector<Seen> log;
};

TEST_F(Messages, CreateRunsWmCreateInsideTheCall) {
  HWND w = Make(u"one");
  ASSERT_NE(w, nullptr);
  auto messages = MessagesOf(w);
  ASSERT_FALSE(messages.empty());
  // No message loop runs in this test, so the message can only have been handled during the create
  // call.
  EXPECT_EQ(messages.front(), WM_CREATE);
  EXPECT_TRUE(IsWindowVisible(w));
  WCHAR text[16];
  EXPECT_EQ(GetWindowTextW(w, text, 16), 3);
  EXPECT_EQ(std::u16string(text), u"one");
}

TEST_F(Messages, UnknownClassFails) {
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"NOSUCH", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  WNDCLASSW cls{};
  cls.lpfnWndProc = RecordingProc;
  // Class names ignore case, so this clashes with the TESTWINDOW the fixture registered.
  cls.lpszClassName = u"testwindow";
  EXPECT_EQ(RegisterClassW(&cls), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(Messages, CloseDestroysTheWindowAndItsOwnedWindows) {
  HWND owner = Make(u"owner");
  HWND owned = Make(u"owned", owner);
  ASSERT_NE(owned, nullptr);
  // RecordingProc passes WM_CLOSE to DefWindowProcW, which destroys the window.
  SendMessageW(owner, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_TRUE(Contains(MessagesOf(owner), WM_DESTROY));
  EXPECT_TRUE(Contains(MessagesOf(owned), WM_DESTROY));
  // The owned window goes first.
  std::lock_guard<std::mutex> guard(seenMutex);
  // The two checks above made sure that both WM_DESTROY entries exist, so neither index is left at
  // its starting 0.
  size_t ownedAt = 0, ownerAt = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].message != WM_DESTROY) continue;
    if (log[i].window == owned) ownedAt = i;
    if (log[i].window == owner) ownerAt = i;
  }
  EXPECT_LT(ownedAt, ownerAt);
}

TEST_F(Messages, DestroyedWindowsAnswerAsTheHandsetDoes) {
  HWND w = Make(u"gone");
  DestroyWindow(w);
  struct Call {
    const char* name;
    std::function<LRESULT()> call;
  } calls[] = {
      {"SendMessageW", [&] { return SendMessageW(w, WM_USER + 1, 1, 0); }},
      {"PostMessageW", [&] { return static_cast<LRESULT>(PostMessageW(w, WM_USER, 0, 0)); }},
      {"SetWindowTextW", [&] { return static_cast<LRESULT>(SetWindowTextW(w, u"x")); }},
      {"UpdateWindow", [&] { return static_cast<LRESULT>(UpdateWindow(w)); }},
      {"ShowWindow", [&] { return static_cast<LRESULT>(ShowWindow(w, SW_SHOW)); }},
      {"DestroyWindow", [&] { return static_cast<LRESULT>(DestroyWindow(w)); }},
      {"SetTimer", [&] { return static_cast<LRESULT>(SetTimer(w, 1, 100, nullptr)); }},
      {"EnableWindow", [&] { return static_cast<LRESULT>(EnableWindow(w, TRUE)); }},
  };
  for (const auto& c : calls) {
    // Reset before each call, so that the error must come from that call and not from the one
    // before.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.name;
  }
}

TEST_F(Messages, SendFromInsideAHandlerAndDestroyFromOwnHandler) {
  HWND w = Make(u"reentrant");
  // The handler sends 4 + 1 = 5 to its own window, gets 10 back and adds 1, which makes 11.
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 4, 0), 11);
  EXPECT_EQ(SendMessageW(w, WM_USER + 3, 0, 0), 7);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Messages, SendToAnotherThreadWaitsForThatThread) {
  std::atomic<HWND> remote{nullptr};
  std::atomic<DWORD> remoteThread{0};
  std::thread worker([&] {
    remote = Make(u"remote");
    remoteThread = GetCurrentThreadId();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  while (!remote.load()) std::this_thread::yield();
  // Blocks until the worker's GetMessageW runs the handler there, which answers 21 * 2 = 42.
  EXPECT_EQ(SendMessageW(remote, WM_USER + 1, 21, 0), 42);
  {
    std::lock_guard<std::mutex> guard(seenMutex);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().thread, remoteThread.load());
  }
  // Another thread can't destroy it; it asks the owner's thread to close it.
  EXPECT_FALSE(DestroyWindow(remote));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Posted ahead of WM_QUIT, so the worker handles the close before its loop ends.
  PostMessageW(remote, WM_CLOSE, 0, 0);
  PostThreadMessageW(remoteThread, WM_QUIT, 0, 0);
  worker.join();
  EXPECT_FALSE(IsWindow(remote));
}

TEST_F(Messages, SendToAThreadThatEndedGivesUp) {
  std::atomic<HWND> remote{nullptr};
  // The thread is joined at once, so the window's owner is gone before the send.
  std::thread([&] { remote = Make(u"orphan"); }).join();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(remote, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(FindWindowW(nullptr, u"orphan"), nullptr);
}

// Another process's send waits on a thread of the bus for the window's thread. When the
// process stops serving, that wait ends at once, whatever the window's thread is doing, so the
// window system can go without a thread of the bus left inside it.
TEST_F(Messages, ASendOfAnotherProcessEndsWhenServingEnds) {
  // The flags are globals, so values from an earlier run in the same process have to be cleared.
  stuckInside = stuckReleased = false;
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> windowThread{0};
  std::thread owner([&] {
    window = Make(u"stuck", nullptr, 0);
    // Stored after the window, so whoever sees a thread id also finds the handle set.
    windowThread = GetCurrentThreadId();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  while (!windowThread.load()) std::this_thread::yield();
  // answered starts as true, so the false expected later has to come from Send.
  std::atomic<bool> returned{false}, answered{true};
  std::thread bus([&] {
    LRESULT result = 0;
    answered = ce::ui::Windows().Send(window, WM_USER + 9, 0, 0, result);
    returned = true;
  });
  while (!stuckInside) std::this_thread::yield();

  // The handler is still spinning here and stuckReleased is false, so the send can't have ended
  // through an ordinary answer.
  ce::ui::Windows().Abandon();
  // A limit in real time: if the send never returns, the test reports it and goes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned) << "the send still waits for the stuck window";
  EXPECT_FALSE(answered);
  LRESULT later = 0;
  EXPECT_FALSE(ce::ui::Windows().Send(window, WM_USER + 1, 0, 0, later)) << "no new send is taken";

  // Lets the handler return, so that the owner thread gets back to its loop and can be joined.
  stuckReleased = true;
  bus.join();
  PostMessageW(window, WM_CLOSE, 0, 0);
  PostThreadMessageW(windowThread, WM_QUIT, 0, 0);
  owner.join();
}

TEST_F(Messages, QuitEndsTheLoopAfterPostedMessages) {
  HWND w = Make(u"loop");
  PostMessageW(w, WM_USER + 5, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  std::vector<UINT> got;
  // GetMessageW returns 0 for WM_QUIT but still fills msg, so the exit code 3 can be read from
  // wParam after the loop.
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    got.push_back(msg.message);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_TRUE(Contains(got, WM_USER + 5));
}

TEST_F(Messages, TimerFiresOnFakeTimeWithoutRealWaiting) {
  HWND w = Make(u"timer");
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD start = GetTickCount();
  ASSERT_EQ(SetTimer(w, 998, 2000, nullptr), 998u);
  MSG msg;
  // Other messages may come before the timer's, so the loop dispatches until WM_TIMER shows up.
  do {
    ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
    DispatchMessageW(&msg);
  } while (msg.message != WM_TIMER);
  EXPECT_EQ(msg.wParam, 998u);
  // The device's clock has moved by exactly the timer's interval, while the next check allows less
  // than one real second.
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
  EXPECT_TRUE(KillTimer(w, 998));
  EXPECT_FALSE(KillTimer(w, 998));
}

TEST_F(Messages, TimerRestartedBeforeItFiresCountsFromTheRestart) {
  HWND w = Make(u"timer2");
  SetTimer(w, 999, 59000, nullptr);
  device.clock().Advance(30000);
  // The same window and id replace the running timer: set at 0 and restarted at 30000, it fires at
  // 89000 and not at 59000.
  SetTimer(w, 999, 59000, nullptr);
  const DWORD restarted = GetTickCount();
  MSG msg;
  do {
    ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  } while (msg.message != WM_TIMER);
  EXPECT_EQ(GetTickCount() - restarted, 59000u);
}

TEST_F(Messages, FindWindowByClassTitleOrBoth) {
  HWND a = Make(u"NVesk");
  HWND b = Make(u"Palomir");
  // A null argument matches anything, case is ignored, and a title must match as a whole, so
  // "NVes" doesn't find "NVesk". By class alone both windows match, and b, the newer one in front,
  // is returned.
  struct Case {
    LPCWSTR cls;
    LPCWSTR title;
    HWND expected;
  } cases[] = {
      {nullptr, u"NVesk", a},       {nullptr, u"palomir", b},   {u"testwindow", u"NVesk", a},
      {u"TESTWINDOW", nullptr, b},  {u"OTHER", u"NVesk", nullptr}, {nullptr, u"NVes", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected)
        << (c.cls ? "class" : "-") << " " << (c.title ? "title" : "-");
  DestroyWindow(a);
  EXPECT_EQ(FindWindowW(nullptr, u"NVesk"), nullptr);
}

TEST_F(Messages, BroadcastReachesEveryTopLevelWindow) {
  const UINT registered = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  EXPECT_GE(registered, 0xC000u);
  // Names differing only in case share one number.
  EXPECT_EQ(RegisterWindowMessageW(u"airvex_launcher_close_for_brivane"), registered);
  EXPECT_NE(RegisterWindowMessageW(u"ANOTHER"), registered);
  HWND a = Make(u"a");
  // Not visible, yet the broadcast has to reach it as well.
  HWND b = Make(u"b", nullptr, 0);
  PostMessageW(HWND_BROADCAST, registered, 0, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_TRUE(Contains(MessagesOf(a), registered));
  EXPECT_TRUE(Contains(MessagesOf(b), registered));
}

TEST_F(Messages, PlacementAndTopmost) {
  HWND w = Make(u"placed");
  // SWP_NOSIZE makes the two zeros for the size count for nothing.
  ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 10, 150, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW));
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right - r.left, 10);
  auto view = ce::InspectWindow(w);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->topmost);
  HWND other = Make(u"later");
  // A newer normal window stays behind the topmost one.
  EXPECT_EQ(FindWindowW(u"TESTWINDOW", nullptr), w);
  // SWP_NOZORDER makes HWND_TOP count for nothing, so the window moves but stays topmost.
  SetWindowPos(w, HWND_TOP, 10, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(ce::InspectWindow(w)->topmost);
  const auto moved = Events("window_moved");
  ASSERT_FALSE(moved.empty());
  EXPECT_NE(moved.back().find("\"y\":30"), std::string::npos);

  // A window owned by the topmost one is above it, and comes along when it comes to the front.
  HWND owned = Make(u"owned", w);
  // Nothing set this window topmost; it takes that from its owner.
  EXPECT_TRUE(ce::InspectWindow(owned)->topmost);
  EXPECT_EQ(FindWindowW(u"TESTWINDOW", nullptr), owned);
  HWND rival = Make(u"rival");
  // Only the stacking changes here: rival joins the topmost windows and goes in front of them.
  SetWindowPos(rival, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(FindWindowW(u"TESTWINDOW", nullptr), rival);
  BringWindowToTop(w);
  EXPECT_EQ(FindWindowW(u"TESTWINDOW", nullptr), owned) << "the owner came to the front with what it owns";
  (void)other;
}

}  // namespace
