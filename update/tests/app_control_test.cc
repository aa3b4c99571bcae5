// Closing and starting the managed applications, against stand-ins running on the device: what
// was looked up, posted, sent and started, and when (the fake clock's time in the trace).
#include <gtest/gtest.h>

#include <optional>

#include "ce/process.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "test_support/standin_device.h"
#include "update/app_control.h"

namespace {

using testing_support::StandInDevice;
using testing_support::TraceRecord;

constexpr WCHAR kCmClass[] = u"CONNECTIONMANAGER";

// Times (from `start`) of the lookups of `className`, and whether each found a window.
struct Lookup {
  std::uint64_t at;
  bool found;
  bool operator==(const Lookup&) const = default;
};
// The trace writes handles as text, so "0x0" is a lookup that found no window. `start` must not
// lie after the records: the subtraction is unsigned, and an earlier record would give a huge time
// instead of a negative one.
std::vector<Lookup> Lookups(const std::vector<TraceRecord>& trace, const std::string& className, std::uint64_t start) {
  std::vector<Lookup> lookups;
  for (const TraceRecord& r : testing_support::EventsNamed(trace, "find_window")) {
    if (r["class"] == className) lookups.push_back({r.t - start, r["found"] != "0x0"});
  }
  return lookups;
}

// Times of the messages posted (or sent) to windows whose handle is in `hwnds`, or to all
// (broadcast: "0xffff").
std::vector<std::uint64_t> MessageTimes(const std::vector<TraceRecord>& trace, const std::string& call,
                                        UINT message, std::optional<std::string> hwnd, std::uint64_t start) {
  std::vector<std::uint64_t> times;
  for (const TraceRecord& r : testing_support::EventsNamed(trace, call)) {
    if (r["message"] != std::to_string(message)) continue;
    // Without a handle the filter lets messages to any window through, so one posted to an
    // unexpected window adds a time to the list.
    if (hwnd && r["hwnd"] != *hwnd) continue;
    times.push_back(r.t - start);
  }
  return times;
}

// A window handle as the trace writes it.
std::string HandleText(HWND window) {
  // A null window becomes "0x0". Tests that filter by the handle of a program that isn't running
  // therefore also check that nothing was posted to a null handle.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return buffer;
}

// Every(0, 1000, 10) gives 0, 1000 and so on up to 9000: `count` values, with from + step * count
// left out.
std::vector<std::uint64_t> Every(std::uint64_t from, std::uint64_t step, int count) {
  std::vector<std::uint64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(from + step * i);
  return times;
}

std::vector<TraceRecord> Starts(const std::vector<TraceRecord>& trace) {
  return testing_support::EventsNamed(trace, "process");
}

TEST(ElapsedTicks, AllowsForTheCountersWrap) {
  // The counter is 32 bits wide and starts again at zero. From 0xFFFFFF00 to 0x100 it takes 0x100
  // ticks to reach zero and 0x100 more, so 0x200 have passed although `now` is the smaller number.
  struct Case {
    DWORD start, now, elapsed;
  } cases[] = {
      {100, 300, 200},
      {5, 5, 0},
      {0xFFFFFF00u, 0xFFFFFFFFu, 0xFF},
      {0xFFFFFF00u, 0x100, 0x200},
      {0xFFFFFFFFu, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedTicks(c.start, c.now), c.elapsed) << c.start << " " << c.now;
}

struct CloseCmCase {
  const char* name;
  bool running;
  std::string onClose;
  int hotspots;
  std::string hotspotOnClose;
  std::vector<std::uint64_t> hotspotPosts;  // WM_CLOSE to hotspot windows, ms from the start
  std::uint64_t requestAt;                  // the "-close" start
  std::optional<int> cmLookups;             // lookups after the request, when their number is fixed
  // Whether the window has gone by the last lookup. It decides both what that lookup finds and how
  // long the call lasts.
  bool cmGone;
  // Where the fake clock begins; a value just below 2^32 makes the tick counter wrap during the
  // call.
  std::uint64_t clockStart = 0;
};

class CloseConnectionManagerTest : public ::testing::TestWithParam<CloseCmCase> {};

TEST_P(CloseConnectionManagerTest, ClosesHotspotsAsksAndWatches) {
  const CloseCmCase& c = GetParam();
  StandInDevice device(c.clockStart);
  device.InstallConnectionManager({.onClose = c.onClose, .hotspots = c.hotspots, .hotspotOnClose = c.hotspotOnClose});
  if (c.running) device.RunConnectionManager(c.hotspots);

  const std::size_t mark = device.TraceMark();
  const DWORD start = GetTickCount();
  EXPECT_TRUE(CloseConnectionManager());
  const DWORD end = GetTickCount();
  const auto trace = device.TraceSince(mark);

  // No handle is given, so the expected times must account for the WM_CLOSE posts to all windows,
  // not just to the hotspots.
  EXPECT_EQ(MessageTimes(trace, "post", WM_CLOSE, std::nullopt, start), c.hotspotPosts);
  const auto starts = Starts(trace);
  // An assertion that ends the test, because the lines below read starts[0]. Exactly one start
  // also means the request isn't repeated while the window stays.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].t - start, c.requestAt);
  EXPECT_EQ(starts[0]["api"], "ShellExecuteExW");
  EXPECT_EQ(starts[0]["path"], "\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe");
  EXPECT_EQ(starts[0]["verb"], "open");
  EXPECT_EQ(starts[0]["parameters"], "-close");
  EXPECT_EQ(starts[0]["show"], "1");

  // The Connection Manager's window is looked for every 2000 ms from the request, for less
  // than 10000 ms, until it has gone.
  const auto lookups = Lookups(trace, "CONNECTIONMANAGER", start + c.requestAt);
  ASSERT_FALSE(lookups.empty());
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    EXPECT_EQ(lookups[i].at, 2000 * i);
    // Each lookup before the last must have found the window, or the watch would have ended there.
    // With three lookups and a window that goes, the expected results are found, found, not found.
    EXPECT_EQ(lookups[i].found, i + 1 < lookups.size() || !c.cmGone) << i;
  }
  if (c.cmLookups) {
    EXPECT_EQ(static_cast<int>(lookups.size()), *c.cmLookups);
  }
  // A window that goes ends the wait at the lookup that misses it. One that stays is looked for at
  // 0, 2000, 4000, 6000 and 8000, and a last pause brings the wait to 10000.
  const std::uint64_t waited = c.cmGone ? lookups.back().at : 10000;
  EXPECT_EQ(ElapsedTicks(start, end), c.requestAt + waited);
  EXPECT_TRUE(device.WaitForWindow(kCmClass, nullptr, !c.cmGone));

  if (c.running) {
    EXPECT_EQ(device.CountInRecord("cm", "start \"-close\"", 1), 1) << "the request reached the program";
    EXPECT_EQ(device.CountInRecord("cm", "WM_CLOSE", 1), 1) << "and the running window";
  }
}

// Hotspots are asked one post a second: three that close take posts at 0, 1000 and 2000, and the
// request follows at 3000. One that never closes gets five posts, and the request goes out at 5000
// all the same. In the wrap case the clock starts 6501 ms before zero, so the counter wraps
// between the lookups 5000 and 7000 ms after the start, and the call must still last 15000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseConnectionManagerTest,
    ::testing::Values(
        CloseCmCase{"NotRunning", false, "close", 1, "close", {}, 0, 1, true},
        CloseCmCase{"IgnoresTheRequest", true, "ignore", 0, "close", {}, 0, 5, false},
        CloseCmCase{"ClosesOnTheRequest", true, "close", 0, "close", {}, 0, std::nullopt, true},
        CloseCmCase{"HotspotsCloseFirst", true, "close", 3, "close", {0, 1000, 2000}, 3000, std::nullopt, true},
        CloseCmCase{"AHotspotThatNeverCloses", true, "ignore", 1, "ignore", {0, 1000, 2000, 3000, 4000}, 5000, 5,
                    false},
        CloseCmCase{"AcrossTheTickCountersWrap", true, "ignore", 1, "ignore", {0, 1000, 2000, 3000, 4000}, 5000, 5,
                    false, 0xFFFFFFFFull - 6500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartConnectionManager, StartsItsProgramShown) {
  StandInDevice device;
  device.InstallConnectionManager();
  const std::size_t mark = device.TraceMark();
  EXPECT_TRUE(StartConnectionManager());
  const auto starts = Starts(device.TraceSince(mark));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["verb"], "OPEN");
  EXPECT_EQ(starts[0]["parameters"], "");
  EXPECT_EQ(starts[0]["show"], "5");
  EXPECT_EQ(starts[0]["ok"], "true");
  EXPECT_TRUE(device.WaitForWindow(kCmClass, nullptr, true));
}

TEST(StartConnectionManager, AMissingOrBrokenProgramIsNoFailure) {
  for (standins::ProgramKind kind : {standins::ProgramKind::kMissing, standins::ProgramKind::kNotExecutable,
                                     standins::ProgramKind::kExitsAtOnce}) {
    // A new device for each kind keeps the traces apart, so the count of starts below covers one
    // kind alone.
    StandInDevice device;
    device.InstallConnectionManager({.kind = kind});
    const DWORD start = GetTickCount();
    EXPECT_TRUE(StartConnectionManager());
    EXPECT_TRUE(CloseConnectionManager());
    // With no window to be found, the first lookup ends the watch, so closing costs no time on the
    // fake clock.
    EXPECT_EQ(ElapsedTicks(start, GetTickCount()), 0u) << "nothing to wait for";
    // One start from each of the two calls: an attempt is in the trace even when the program is
    // missing or can't run.
    EXPECT_EQ(Starts(device.Trace()).size(), 2u);
  }
}

struct CloseLauncherCase {
  const char* name;
  std::vector<std::string> ceapp;  // the Launcher's windows; empty: not running
  int windows;
  std::vector<std::uint64_t> mainCloses, secondCloses, broadcasts;
  std::uint64_t duration;
};

class CloseLauncherTest : public ::testing::TestWithParam<CloseLauncherCase> {};

TEST_P(CloseLauncherTest, AsksUntilBothWindowsAreGone) {
  const CloseLauncherCase& c = GetParam();
  StandInDevice device;
  if (!c.ceapp.empty()) device.RunCeapp(c.ceapp, c.windows);
  // The handles are taken before the call, while the windows still exist, and before the mark, so
  // these lookups stay out of the trace that is read. A window that isn't there gives null.
  const HWND main = FindWindowW(u"AfxAirvexLauncher", nullptr);
  const HWND second = FindWindowW(u"AfxCBAIRVEXLauncher", nullptr);

  const std::size_t mark = device.TraceMark();
  const DWORD start = GetTickCount();
  EXPECT_TRUE(CloseLauncher());
  const auto trace = device.TraceSince(mark);
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), c.duration);

  // Registering the same string again gives the same message number, which is how the test can
  // recognise the broadcast in the trace.
  const UINT closeMessage = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  EXPECT_EQ(MessageTimes(trace, "post", WM_CLOSE, HandleText(main), start), c.mainCloses);
  EXPECT_EQ(MessageTimes(trace, "post", WM_CLOSE, HandleText(second), start), c.secondCloses);
  EXPECT_EQ(MessageTimes(trace, "post", closeMessage, "0xffff", start), c.broadcasts);
}

const std::vector<std::string> kIgnoringMain = {"--class", "AfxAirvexLauncher", "--on-close", "ignore",
                                                "--close-message", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE"};
const std::vector<std::string> kIgnoringSecond = {"--class", "AfxCBAIRVEXLauncher", "--on-close", "ignore"};

template <class T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Even with no Launcher running, one broadcast goes out at 0 and the call returns without waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseLauncherTest,
    ::testing::Values(
        CloseLauncherCase{"NotRunning", {}, 0, {}, {}, {0}, 0},
        // No WM_CLOSE for a window that isn't there, and no further broadcast once the main
        // window has gone: the second window alone is asked, once a second, for 10 seconds.
        CloseLauncherCase{"SecondWindowNeverCloses", kIgnoringSecond, 1, {}, Every(0, 1000, 10), {0}, 10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloseLauncher, AStubbornLauncherIsAskedEverySecondWithBroadcasts) {
  StandInDevice device;
  device.RunCeapp(Join(kIgnoringMain, kIgnoringSecond), 2);
  const HWND main = FindWindowW(u"AfxAirvexLauncher", nullptr);
  const std::size_t mark = device.TraceMark();
  const DWORD start = GetTickCount();
  CloseLauncher();
  const auto trace = device.TraceSince(mark);
  const UINT closeMessage = RegisterWindowMessageW(u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE");
  // Once at once, then at each of ten passes a second apart.
  const std::vector<std::uint64_t> expected = Join(std::vector<std::uint64_t>{0}, Every(0, 1000, 10));
  // The list begins 0, 0, 1000 and ends at 9000, eleven times in all. The broadcasts must match it
  // too, since here the main window never goes.
  EXPECT_EQ(MessageTimes(trace, "post", WM_CLOSE, HandleText(main), start), expected);
  EXPECT_EQ(MessageTimes(trace, "post", closeMessage, "0xffff", start), expected);
}

TEST(CloseLauncher, TheRealLauncherStandInGoesAndItsRecordsShowWhatArrived) {
  StandInDevice device;
  device.InstallLauncher();  // the main window closes on WM_CLOSE, the second on its WM_CLOSE
  device.RunLauncher();
  const DWORD start = GetTickCount();
  CloseLauncher();
  EXPECT_LT(ElapsedTicks(start, GetTickCount()), 10000u);
  EXPECT_TRUE(device.WaitForWindow(u"AfxAirvexLauncher", nullptr, false));
  EXPECT_TRUE(device.WaitForWindow(u"AfxCBAIRVEXLauncher", nullptr, false));
  EXPECT_GE(device.CountInRecord("launcher", "WM_CLOSE", 1), 1);
  EXPECT_GE(device.CountInRecord("launcher-cb", "WM_CLOSE", 1), 1);
  EXPECT_GE(device.CountInRecord("launcher-cb", "WM_DESTROY", 1), 1);
}

TEST(StartLauncher, StartsItsProgramWithoutWaiting) {
  StandInDevice device;
  device.InstallLauncher();
  const std::size_t mark = device.TraceMark();
  const DWORD start = GetTickCount();
  EXPECT_TRUE(StartLauncher());
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), 0u);
  const auto starts = Starts(device.TraceSince(mark));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["path"], "\\프로그램 파일\\airvex\\airvex launcher\\AIRVEX Launcher.exe");
  EXPECT_EQ(starts[0]["verb"], "OPEN");
  EXPECT_EQ(starts[0]["show"], "5");
  EXPECT_TRUE(device.WaitForWindow(u"AfxAirvexLauncher", nullptr, true));
}

struct CompanionCase {
  const char* name;
  std::optional<std::string> nvesk, palomir;  // how each meets WM_CLOSE; unset: not running
  BOOL result;
  std::vector<std::uint64_t> nveskSends, palomirSends;
  std::uint64_t duration;
};

class CloseCompanionWindowsTest : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(CloseCompanionWindowsTest, UpToThreePasses) {
  const CompanionCase& c = GetParam();
  // Read when the device's bus is made.
  setenv("CE_BUS_SEND_TIMEOUT_MS", "200", 1);
  StandInDevice device;
  if (c.nvesk) device.RunCompanion("NVesk", *c.nvesk);
  if (c.palomir) device.RunCompanion("Palomir", *c.palomir);
  // These windows are looked up by title, with no class given, unlike the Launcher's, and again
  // before the call that may close them.
  const HWND nvesk = FindWindowW(nullptr, u"NVesk");
  const HWND palomir = FindWindowW(nullptr, u"Palomir");
  const std::size_t mark = device.TraceMark();
  const DWORD start = GetTickCount();
  EXPECT_EQ(CloseCompanionWindows(), c.result);
  // The bus has read the variable by now; it is removed so that devices made by later tests don't
  // inherit the short time-out.
  unsetenv("CE_BUS_SEND_TIMEOUT_MS");
  const auto trace = device.TraceSince(mark);
  EXPECT_EQ(ElapsedTicks(start, GetTickCount()), c.duration);
  EXPECT_EQ(MessageTimes(trace, "send", WM_CLOSE, HandleText(nvesk), start), c.nveskSends);
  EXPECT_EQ(MessageTimes(trace, "send", WM_CLOSE, HandleText(palomir), start), c.palomirSends);
}

// A pass sends to one window and then waits a second. With both running, Palomir is asked at 0 and
// NVesk at 1000, so the call ends at 2000. A window still there after the sends at 0, 1000 and
// 2000 gives FALSE at 3000. The 200 ms time-out of an unanswered send doesn't show on the fake
// clock, so "hang" takes as long as "ignore".
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseCompanionWindowsTest,
    ::testing::Values(
        CompanionCase{"NeitherRuns", {}, {}, TRUE, {}, {}, 0},
        CompanionCase{"NveskClosesAtOnce", "close", {}, TRUE, {0}, {}, 1000},
        CompanionCase{"BothCloseAtOnce", "close", "close", TRUE, {1000}, {0}, 2000},
        CompanionCase{"PalomirClosesAtTheSecondRequest", {}, "after:2", TRUE, {}, {0, 1000}, 2000},
        CompanionCase{"NveskNeverCloses", "ignore", {}, FALSE, {0, 1000, 2000}, {}, 3000},
        // A window that never answers holds each send for the bus's send time-out only.
        CompanionCase{"PalomirNeverAnswers", {}, "hang", FALSE, {}, {0, 1000, 2000}, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
