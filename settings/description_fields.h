// The fields of a signed update description's [SIGNATURE] section that limit what it may be
// taken for: its serial ("Serial=", a whole number) and its expiry ("Expires=", a UTC date and
// time such as 2027-02-01T00:00:00Z). Text only: what the handset keeps of them is in
// description_serial.h.
#pragma once

#include "ce/timing.h"
#include "ce/types.h"

// A whole number from 0 to 4294967295, blanks around it allowed. FALSE for anything else.
BOOL ParseDescriptionSerial(LPCSTR text, DWORD* serial);

// "YYYY-MM-DDTHH:MM:SSZ", a date and time that exist, years 1601 to 9999, blanks around it
// allowed. FALSE for anything else (another zone, a missing "Z", fractions of a second).
BOOL ParseUtcTime(LPCSTR text, SYSTEMTIME* time);

// `time` as "YYYY-MM-DDTHH:MM:SSZ" (21 bytes with the terminator).
constexpr int UTC_TIME_TEXT_SIZE = 21;
void FormatUtcTime(const SYSTEMTIME& time, char (&text)[UTC_TIME_TEXT_SIZE]);

// Negative, 0 or positive as `a` is before, at or after `b`, to the second.
int CompareUtcTimes(const SYSTEMTIME& a, const SYSTEMTIME& b);
