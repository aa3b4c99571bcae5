// The handset's wall clock: the host's moved by the device's offset, and set by SetSystemTime.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "ce/device_properties.h"
#include "ce/last_error.h"
#include "ce/timing.h"
#include "test_support/temp_device.h"

namespace {

// Reads the parts as UTC, whatever zone the host is in. std::tm counts years from 1900 and months
// from 0, so January 2003 goes in as 103 and 0. The day of the week and the milliseconds play no
// part.
std::time_t Seconds(const SYSTEMTIME& t) {
  std::tm parts{};
  parts.tm_year = t.wYear - 1900;
  parts.tm_mon = t.wMonth - 1;
  parts.tm_mday = t.wDay;
  parts.tm_hour = t.wHour;
  parts.tm_min = t.wMinute;
  parts.tm_sec = t.wSecond;
  return timegm(&parts);
}

std::time_t HandsetUtc() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return Seconds(now);
}

TEST(WallClock, ReadsTheHostsTimeMovedByTheDevicesOffset) {
  for (const std::int64_t offset : {0LL, -20LL * 365 * 86400, 3LL * 86400}) {
    SCOPED_TRACE(offset);
    ce::DeviceProperties props;
    props.clockOffsetSeconds = offset;
    testing_support::TempDevice device(props);
    // Host readings on both sides bracket the handset's, so a second that ticks over between the
    // calls can't fail the test.
    const std::time_t before = std::time(nullptr);
    const std::time_t handset = HandsetUtc();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(handset, before + offset);
    EXPECT_LE(handset, after + offset);
    // Local time is the same instant in the host's zone.
    SYSTEMTIME local{};
    GetLocalTime(&local);
    std::tm parts{};
    const std::time_t instant = handset;
    localtime_r(&instant, &parts);
    EXPECT_EQ(local.wYear, parts.tm_year + 1900);
  }
}

TEST(WallClock, SetSystemTimeMovesTheClockAndRefusesDatesThatDontExist) {
  testing_support::TempDevice device;
  // The third value is the day of the week, which SetSystemTime doesn't check, so 0 will do for
  // any date.
  const SYSTEMTIME reset{2003, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&reset));
  const std::time_t set = Seconds(reset);
  EXPECT_GE(HandsetUtc(), set);
  EXPECT_LE(HandsetUtc(), set + 2);

  // Each row breaks one rule: 29 February outside a leap year, month 13, 31 April, day 0, hour 24,
  // minute 60, and a year before 1601.
  const SYSTEMTIME bad[] = {
      {2027, 2, 0, 29, 0, 0, 0, 0},  {2027, 13, 0, 1, 0, 0, 0, 0}, {2027, 4, 0, 31, 0, 0, 0, 0},
      {2027, 1, 0, 0, 0, 0, 0, 0},   {2027, 1, 0, 1, 24, 0, 0, 0}, {2027, 1, 0, 1, 0, 60, 0, 0},
      {1600, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& t : bad) {
    SCOPED_TRACE(testing::Message() << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":" << t.wMinute);
    // Cleared for each row, so the code left by the row before can't pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(SetSystemTime(&t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The clock still runs on from 2003, so the two seconds of slack cover the whole loop; a 2027
    // date let through would land far beyond them.
    EXPECT_LE(HandsetUtc(), set + 2) << "a refused time leaves the clock";
  }
  const SYSTEMTIME leapDay{2028, 2, 0, 29, 12, 0, 0, 0};
  EXPECT_TRUE(SetSystemTime(&leapDay));
  EXPECT_GE(HandsetUtc(), Seconds(leapDay));
}

TEST(WallClock, DeviceIniTakesAnOffsetWithinACentury) {
  testing_support::TempDevice device;
  // The stream is a temporary that closes at the end of its statement, so the text is on file
  // before the load reads it.
  const auto read = [&](const std::string& value, ce::DeviceProperties& props, std::string& error) {
    const std::filesystem::path path = device.dir() / "device.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[device]\nclock_offset = " << value << "\n";
    return ce::LoadDeviceProperties(path, props, error);
  };
  // The limit is 36600 days of 86400 seconds, 3162240000 either way: that value loads and one
  // second more is refused. A refused value leaves the offset at its default of 0.
  const struct {
    const char* value;
    bool read;
    std::int64_t offset;
  } cases[] = {{"-86400", true, -86400},      {"-3162240000", true, -3162240000LL}, {"315360000", true, 315360000}, {"0", true, 0},
               {"3162240001", false, 0},      {"1.5", false, 0},              {"+5", false, 0},
               {"x", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ce::DeviceProperties props;
    std::string error;
    EXPECT_EQ(read(c.value, props, error), c.read) << error;
    EXPECT_EQ(props.clockOffsetSeconds, c.offset);
    if (!c.read) {
      EXPECT_NE(error.find("clock_offset"), std::string::npos) << error;
    }
  }
  // The last row left a refused value in this same file, so the load also shows that saving
  // replaced it.
  ce::DeviceProperties saved;
  saved.clockOffsetSeconds = -7200;
  ASSERT_TRUE(ce::SaveDeviceProperties(device.dir() / "device.ini", saved));
  ce::DeviceProperties loaded;
  std::string error;
  ASSERT_TRUE(ce::LoadDeviceProperties(device.dir() / "device.ini", loaded, error)) << error;
  EXPECT_EQ(loaded.clockOffsetSeconds, -7200);
}

}  // namespace
