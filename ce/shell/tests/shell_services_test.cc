/*
 * Checks the power, idle timer and reboot calls by what they return and by the trace lines they
 * leave on a temporary device. A test that reads traces must turn on KeepLines before its first
 * call, then picks its events out by name and compares parts of their text. The reboot tests also
 * look for the file that a granted request leaves in the device folder.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "ce/last_error.h"
#include "ce/power.h"
#include "ce/shell.h"
#include "ce/trace.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

// Matches only at the start of a line, so event has to be the first key. The closing quote in the
// pattern keeps a longer event name with the same beginning out. The order of the trace is kept,
// which lets the tests index the result.
std::vector<std::string> EventsOf(ce::Env& env, const std::string& event) {
  std::vector<std::string> found;
  for (const std::string& line : env.Service<ce::TraceLog>().Lines())
    if (line.find("{\"event\":\"" + event + "\"") == 0) found.push_back(line);
  return found;
}

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(PowerRequirement, BacklightHeldAndReleasedWithTraces) {
  TempDevice device;
  device.env().Service<ce::TraceLog>().KeepLines(true);
  const HANDLE backlight = SetPowerRequirement(u"BKL1:", D0, POWER_NAME, nullptr, 0);
  ASSERT_NE(backlight, nullptr);
  EXPECT_EQ(ReleasePowerRequirement(backlight), ERROR_SUCCESS);
  EXPECT_EQ(ReleasePowerRequirement(backlight), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "released twice";
  EXPECT_EQ(ReleasePowerRequirement(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  const std::vector<std::string> power = EventsOf(device.env(), "power");
  // One set and three releases: the two refused releases are traced as well, with ok false.
  ASSERT_EQ(power.size(), 4u);
  EXPECT_TRUE(Has(power[0], "\"action\":\"set\",\"device\":\"BKL1:\",\"state\":0,\"flags\":1,\"ok\":true")) << power[0];
  EXPECT_TRUE(Has(power[1], "\"action\":\"released\",\"device\":\"BKL1:\",\"ok\":true")) << power[1];
  EXPECT_TRUE(Has(power[2], "\"ok\":false")) << power[2];
  EXPECT_TRUE(Has(power[3], "\"ok\":false")) << power[3];
}

TEST(PowerRequirement, BadRequestsGiveNoHandle) {
  TempDevice device;
  // The two states lie just outside the range D0 to D4, one on each side; the other rows fail on
  // the device name.
  struct Case {
    const char16_t* device;
    CEDEVICE_POWER_STATE state;
  } cases[] = {{nullptr, D0}, {u"", D0}, {u"BKL1:", PwrDeviceUnspecified}, {u"BKL1:", PwrDeviceMaximum}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SetPowerRequirement(c.device, c.state, POWER_NAME, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(IdleTimer, EachResetIsTraced) {
  TempDevice device;
  device.env().Service<ce::TraceLog>().KeepLines(true);
  SystemIdleTimerReset();
  // Moves the device's clock and not real time, so the second trace must carry exactly 59000.
  device.clock().Advance(59000);
  SystemIdleTimerReset();
  const std::vector<std::string> idle = EventsOf(device.env(), "idle");
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_TRUE(Has(idle[1], "\"t\":59000")) << idle[1];
}

TEST(Reboot, RequestIsRecordedOnTheDevice) {
  // The second argument is the clock's starting tick, which the record repeats as tick=1234.
  TempDevice device({}, 1234);
  device.env().Service<ce::TraceLog>().KeepLines(true);
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  std::ifstream record(device.dir() / "reboot-requested");
  std::string line;
  ASSERT_TRUE(std::getline(record, line));
  EXPECT_TRUE(Has(line, " tick=1234 flags=2 reason=0")) << line;
  // Index 4 is the dash after a four-digit year; the date itself changes from run to run and isn't
  // compared.
  EXPECT_EQ(line[4], '-') << "starts with the date: " << line;
  const std::vector<std::string> reboot = EventsOf(device.env(), "reboot");
  ASSERT_EQ(reboot.size(), 1u);
  EXPECT_TRUE(Has(reboot[0], "\"flags\":2,\"ok\":true,\"error\":0")) << reboot[0];
}

TEST(Reboot, ScriptedFailureAndUnsupportedFlagsRecordNothing) {
  ce::DeviceProperties failing;
  failing.rebootError = ERROR_ACCESS_DENIED;
  struct Case {
    ce::DeviceProperties properties;
    UINT flags;
    DWORD error;
  } cases[] = {{failing, EWX_REBOOT, ERROR_ACCESS_DENIED}, {{}, 8, ERROR_NOT_SUPPORTED}, {{}, 0, ERROR_NOT_SUPPORTED}};
  for (const Case& c : cases) {
    // Built inside the loop because the properties are given at construction, and so that no row
    // sees another's files or traces.
    TempDevice device(c.properties);
    device.env().Service<ce::TraceLog>().KeepLines(true);
    SetLastError(0);
    EXPECT_FALSE(ExitWindowsEx(c.flags, 0));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(std::filesystem::exists(device.dir() / "reboot-requested"));
    const std::vector<std::string> reboot = EventsOf(device.env(), "reboot");
    // A refused request leaves no file but is still traced, once, with its error.
    ASSERT_EQ(reboot.size(), 1u);
    EXPECT_TRUE(Has(reboot[0], "\"ok\":false,\"error\":" + std::to_string(c.error))) << reboot[0];
  }
}

}  // namespace
