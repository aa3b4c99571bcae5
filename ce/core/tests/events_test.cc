/*
 * Checks event objects through the platform calls: first the state of manual-reset and auto-reset
 * events within one thread, then wakes between two threads. Waits with a timeout of 0 only sample
 * the state, though a successful one also takes the signal of an auto-reset event. The second test
 * runs Ponger on a platform thread and shares a PingPong with it, whose counter reveals a turn
 * taken out of order.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "ce/events.h"
#include "ce/last_error.h"
#include "ce/threads.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

TEST(Events, ManualResetStaysSignalledAutoResetIsTakenByOneWait) {
  TempDevice device;
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);

  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // signalled from the start
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));  // a second set before any wait is not counted
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  // The handle's value is still in the variable, but after CloseHandle it names nothing, so using
  // it is an error. Named events are refused too, as the next call shows.
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Two threads hand a turn back and forth through two auto-reset events; a lost or doubled
// wake would stall the exchange or let a turn be taken twice.
struct PingPong {
  HANDLE ping;
  HANDLE pong;
  // Even while it is Ponger's turn and odd while it is the test's, as each side adds one per turn.
  std::atomic<int> turns{0};
};

// Reports through its exit code: 1 for a failed wait, 2 for a turn out of order, 0 after all its
// rounds.
DWORD Ponger(LPVOID parameter) {
  auto* game = static_cast<PingPong*>(parameter);
  for (int i = 0; i < 1000; ++i) {
    if (WaitForSingleObject(game->ping, INFINITE) != WAIT_OBJECT_0) return 1;
    if (game->turns.fetch_add(1) % 2 != 0) return 2;
    SetEvent(game->pong);
  }
  return 0;
}

TEST(Events, WakeAWaitingThreadOncePerSet) {
  TempDevice device;
  PingPong game;
  game.ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  game.pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, Ponger, &game, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The number of rounds must match Ponger's loop, or one side would wait forever. fetch_add gives
  // the value before the addition, so in round 0 Ponger sees 0 and this thread sees 1.
  for (int i = 0; i < 1000; ++i) {
    SetEvent(game.ping);
    ASSERT_EQ(WaitForSingleObject(game.pong, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(game.turns.fetch_add(1) % 2, 1) << i;
  }
  // The thread uses game and both events through a pointer, so it must have ended before they are
  // closed or go out of scope.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  CloseHandle(game.ping);
  CloseHandle(game.pong);
}

}  // namespace
