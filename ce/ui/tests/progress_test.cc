/*
 * Drives a progress bar control through SendMessageW alone and reads it back with PBM_GETPOS,
 * PBM_GETRANGE and the traced "progress" events. A fixture makes one fresh bar per test, so range,
 * step and position start from the control's own defaults. The cases cover range packing,
 * clamping, stepping past the end and how often the trace is written. The last ones check that a
 * handle whose window is gone answers 0 with ERROR_INVALID_WINDOW_HANDLE, even straight after that
 * window was used.
 */
#include "ce/last_error.h"
#include <gtest/gtest.h>

#include <thread>

#include "ce/dialog.h"
#include "ce/window.h"
#include "ui_fixture.h"

namespace {

class ProgressBar : public ui_testing::UiFixture {
 protected:
  ProgressBar() {
    bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_VISIBLE, 0, 0, 100, 10, nullptr, nullptr,
                          nullptr, nullptr);
  }
  ~ProgressBar() override { DestroyWindow(bar); }
  int Pos() { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }
  HWND bar = nullptr;
};

TEST_F(ProgressBar, RangeTravelsAsSixteenBits) {
  struct Case {
    int requestedMax;
    // Only the low 16 bits survive: 65536 and 655360 are multiples of 65536 and become 0, while
    // 70000 becomes 4464.
    int expectedMax;
  } cases[] = {{100, 100}, {65535, 65535}, {65536, 0}, {70000, 70000 & 0xFFFF}, {655360, 0}};
  // Checked here because gtest's ASSERT macros can't be used in the fixture's constructor.
  ASSERT_NE(bar, nullptr);
  for (const auto& c : cases) {
    // Callers put the maximum through MAKELPARAM, which keeps its low 16 bits.
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(c.requestedMax)));
    // Starts at -1 so that a field the control leaves unwritten fails the checks below.
    PBRANGE range{-1, -1};
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), c.expectedMax)
        << c.requestedMax;
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, c.expectedMax);
    // TRUE asks for the low limit as the result, FALSE above for the high one; the null pointer
    // means no PBRANGE is filled.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  }
}

TEST_F(ProgressBar, SetRangeGivesThePreviousRangeAndClampsThePosition) {
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 200));
  SendMessageW(bar, PBM_SETPOS, 150, 0);
  // The result packs the old limits, low word 0 and high word 200; position 150 then lies above
  // the new maximum and is pulled down to 100.
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(10, 100)), MAKELRESULT(0, 200));
  EXPECT_EQ(Pos(), 100);
  // PBM_SETPOS answers with the position before the call, and 5 is raised to the minimum of 10.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 5, 0), 100);
  EXPECT_EQ(Pos(), 10);
}

TEST_F(ProgressBar, StepItStartsOverPastTheMaximum) {
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTEP, 30, 0), 10);  // the control's own step is 10
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    const int before = Pos();
    EXPECT_EQ(SendMessageW(bar, PBM_STEPIT, 0, 0), before);
    seen.push_back(Pos());
  }
  // The overshoot is carried over: 90 + 30 = 120 is 20 past the maximum, so the bar goes on from
  // 20, not from 0.
  EXPECT_EQ(seen, (std::vector<int>{30, 60, 90, 20, 50}));
}

TEST_F(ProgressBar, StepItLandingOnTheMaximumStaysThere) {
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 30));
  SendMessageW(bar, PBM_SETSTEP, 10, 0);
  for (int i = 0; i < 3; ++i) SendMessageW(bar, PBM_STEPIT, 0, 0);
  // Reaching the maximum exactly doesn't wrap; only the next step, to 40, does, and leaves 10.
  EXPECT_EQ(Pos(), 30);
  SendMessageW(bar, PBM_STEPIT, 0, 0);
  EXPECT_EQ(Pos(), 10);
}

// With both limits 0 the range has no length to wrap by, so neither the step nor the 40 may move
// the bar.
TEST_F(ProgressBar, EmptyRangeKeepsThePositionAtItsLowEnd) {
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 0));
  SendMessageW(bar, PBM_STEPIT, 0, 0);
  SendMessageW(bar, PBM_SETPOS, 40, 0);
  EXPECT_EQ(Pos(), 0);
}

TEST_F(ProgressBar, TraceIsCoalescedToWholePercents) {
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 50000));
  SendMessageW(bar, PBM_SETSTEP, 1, 0);
  for (int i = 0; i < 50000; ++i) SendMessageW(bar, PBM_STEPIT, 0, 0);
  const auto events = Events("progress");
  // Whole percents from 0 to 100 give 101 values, which leaves room for two more events; one event
  // per step would be 50000.
  EXPECT_LE(events.size(), 103u);
  ASSERT_FALSE(events.empty());
  // Coalescing must not swallow the end: the last event carries the final position.
  EXPECT_NE(events.back().find("\"pos\":50000"), std::string::npos) << events.back();
}

TEST_F(ProgressBar, MessagesToADestroyedBarFail) {
  DestroyWindow(bar);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Keeps the fixture's destructor from passing the destroyed handle to DestroyWindow again.
  bar = nullptr;
}

// The window found last is kept for the next lookup: whatever was found last, each bar keeps
// its own state, and a bar that is gone (destroyed, or its thread ended) stays gone.
TEST_F(ProgressBar, TheWindowFoundLastIsNeverTakenForAnother) {
  HWND other = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_VISIBLE, 0, 0, 100, 10, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  for (HWND h : {bar, other}) {
    SendMessageW(h, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageW(h, PBM_SETPOS, 0, 0);
  }
  SendMessageW(bar, PBM_SETSTEP, 3, 0);
  SendMessageW(other, PBM_SETSTEP, 5, 0);
  // The order bar, other, other makes lookups both switch windows and repeat the same one; four
  // rounds give 4 * 3 = 12 and 8 * 5 = 40.
  for (int i = 0; i < 4; ++i) {
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    SendMessageW(other, PBM_STEPIT, 0, 0);
    SendMessageW(other, PBM_STEPIT, 0, 0);
  }
  EXPECT_EQ(Pos(), 12);
  EXPECT_EQ(SendMessageW(other, PBM_GETPOS, 0, 0), 40);

  // Stepped last, then destroyed: the next message finds nothing, and a bar made after it
  // answers for itself only.
  SendMessageW(other, PBM_STEPIT, 0, 0);
  DestroyWindow(other);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(other, PBM_STEPIT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND newer = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_VISIBLE, 0, 0, 100, 10, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(newer, nullptr);
  // A reused handle would let the stale one reach the new bar.
  EXPECT_NE(newer, other);
  // 7 differs from the 12 of the first bar and the 45 the destroyed one had reached, so a mix-up
  // would show.
  SendMessageW(newer, PBM_SETPOS, 7, 0);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(other, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(newer, PBM_GETPOS, 0, 0), 7);
  EXPECT_EQ(Pos(), 12);
  DestroyWindow(newer);

  // A bar of a thread that has ended counts as gone, though it was the one found last.
  HWND orphan = nullptr;
  // The window belongs to the thread that creates it; join() makes sure that thread has ended
  // before the handle is used again.
  std::thread([&] {
    orphan = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_VISIBLE, 0, 0, 100, 10, nullptr,
                             nullptr, nullptr, nullptr);
    SendMessageW(orphan, PBM_SETPOS, 20, 0);
  }).join();
  ASSERT_NE(orphan, nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(orphan, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
