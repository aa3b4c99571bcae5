/*
 * Gives the program its wall clock, tick count and sleep. The wall clock is the host's time plus
 * an offset in seconds held once per environment: reads add the offset and split the sum into UTC
 * or local parts, while SetSystemTime stores a new offset and leaves the host's clock alone. Ticks
 * and sleeps go through the environment's own clock, so setting the date doesn't touch them.
 */
#include "ce/timing.h"

#include <atomic>
#include <ctime>
#include <memory>

#include "ce/env.h"
#include "ce/last_error.h"

namespace {

// How far the handset's wall clock is from the host's: device.ini's clock_offset at first use,
// moved by SetSystemTime. One per environment, so every thread of the program reads one clock.
struct WallClock {
  static std::unique_ptr<WallClock> Create(ce::Env& env) {
    auto clock = std::make_unique<WallClock>();
    clock->offsetSeconds.store(env.Properties().clockOffsetSeconds);
    return clock;
  }
  // Atomic because one thread may set the time while others read it.
  std::atomic<std::int64_t> offsetSeconds{0};
};

std::time_t HandsetNow() {
  return std::time(nullptr) + static_cast<std::time_t>(ce::CurrentEnv().Service<WallClock>().offsetSeconds.load());
}

// SYSTEMTIME puts the day of the week before the day of the month. Milliseconds are 0, as the
// clock counts whole seconds.
SYSTEMTIME FromParts(const std::tm& parts) {
  return SYSTEMTIME{static_cast<WORD>(parts.tm_year + 1900), static_cast<WORD>(parts.tm_mon + 1),
                    static_cast<WORD>(parts.tm_wday),        static_cast<WORD>(parts.tm_mday),
                    static_cast<WORD>(parts.tm_hour),        static_cast<WORD>(parts.tm_min),
                    static_cast<WORD>(parts.tm_sec),         0};
}

// 2028 and 2000 are leap years, 1900 is not.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// The cast keeps the low 32 bits, so the count wraps to 0 after 2^32.
DWORD GetTickCount() { return static_cast<DWORD>(ce::CurrentEnv().GetClock().NowMs()); }

void Sleep(DWORD ms) { ce::CurrentEnv().GetClock().SleepMs(ms); }

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  const std::time_t now = HandsetNow();
  std::tm parts{};
  localtime_r(&now, &parts);
  *time = FromParts(parts);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  const std::time_t now = HandsetNow();
  std::tm parts{};
  gmtime_r(&now, &parts);
  *time = FromParts(parts);
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. The leap test adds 1 as a bool, so February 2028
  // allows 28 + 1 days.
  if (!time || time->wYear < 1601 || time->wYear > 30827 || time->wMonth < 1 || time->wMonth > 12 ||
      time->wDay < 1 || time->wDay > kDays[time->wMonth - 1] + (time->wMonth == 2 && IsLeapYear(time->wYear)) ||
      time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm parts{};
  parts.tm_year = time->wYear - 1900;
  parts.tm_mon = time->wMonth - 1;
  parts.tm_mday = time->wDay;
  parts.tm_hour = time->wHour;
  parts.tm_min = time->wMinute;
  parts.tm_sec = time->wSecond;
  const std::time_t wanted = timegm(&parts);
  // With the host at 1000 and 400 wanted, the offset is -600, and when the host reaches 1010 the
  // handset reads 410.
  ce::CurrentEnv().Service<WallClock>().offsetSeconds.store(static_cast<std::int64_t>(wanted - std::time(nullptr)));
  return TRUE;
}

// Host time without the handset's offset; the text is empty if the time can't be split into parts.
std::string ce::UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&now, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
