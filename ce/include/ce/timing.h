// Time on the handset, read through the current environment's clock.
#pragma once

#include <string>

#include "ce/types.h"

// Milliseconds since the clock's start, as 32 bits that wrap after about 49.7 days.
DWORD GetTickCount();
void Sleep(DWORD ms);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
// The handset's date and time, local and UTC: the host's wall-clock time moved by the device's
// clock offset (device.ini's clock_offset, then SetSystemTime). The device clock that tests fake
// counts ticks, not dates.
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
// Sets the handset's UTC date and time for this process's environment (device.ini is not
// changed). FALSE with ERROR_INVALID_PARAMETER for a date or time that doesn't exist.
BOOL SetSystemTime(const SYSTEMTIME* time);

namespace ce {
// The host's wall-clock time now, in UTC, as "2024-05-01T10:20:30Z": for the records a person
// reads (logs, the restart record). Not the handset's clock, which tests may fake.
std::string UtcNow();
}  // namespace ce
