// The window system's timers under CE_PAUSE_SCALE's clock: a message queue's wait for its next
// timer is one of the program's pauses (a notice's seconds), so it is shortened, while a wait
// for a thread keeps its real time-out (ce/core/tests/clock_test.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ce/clock.h"
#include "ce/env.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "test_support/temp_device.h"

namespace {

TEST(PauseScaledTimers, AQueuesWaitForItsTimerIsShortened) {
  testing_support::TempDevice device;
  ce::Env env(device.dir(), {}, std::make_unique<ce::PauseScaledClock>(10000));
  ce::ScopedEnv scope(env);
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD start = GetTickCount();
  // 30 seconds of the handset's, 3 ms of real time; waited for whole, it would take them all.
  const UINT_PTR timer = SetTimer(nullptr, 0, 30'000, nullptr);
  ASSERT_NE(timer, 0u);
  MSG msg;
  do {
    ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  } while (msg.message != WM_TIMER);
  EXPECT_EQ(msg.wParam, timer);
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - start), 30'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
  EXPECT_TRUE(KillTimer(nullptr, timer));
}

}  // namespace
