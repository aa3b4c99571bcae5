/*
 * Parses a serial and a UTC time out of text, formats a time back and compares two times. Both
 * parsers refuse null, trim blanks with Unblank and write the caller's output only after every
 * check has passed, so a refused text leaves it untouched. A time from ParseUtcTime, once
 * formatted, parses to the same value.
 */
#include "settings/description_fields.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text between leading and trailing blanks: [*first, *end).
void Unblank(LPCSTR text, LPCSTR* first, LPCSTR* end) {
  *first = text;
  while (IsBlank(**first)) ++*first;
  *end = *first + std::strlen(*first);
  while (*end > *first && IsBlank((*end)[-1])) --*end;
}

// `count` decimal digits at `at` as a number; false when one isn't a digit.
bool Digits(LPCSTR at, int count, unsigned* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    if (at[i] < '0' || at[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(at[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, since it indexes the table. February has 29 days in 2000 but 28 in
// 2100.
unsigned DaysIn(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

BOOL ParseDescriptionSerial(LPCSTR text, DWORD* serial) {
  if (!text || !serial) return FALSE;
  LPCSTR first = nullptr, end = nullptr;
  Unblank(text, &first, &end);
  // Ten characters hold 4294967295 and keep the 64-bit sum from overflowing. Leading zeros count
  // too, so "00000000001" is refused.
  if (first == end || end - first > 10) return FALSE;
  unsigned long long value = 0;
  for (LPCSTR at = first; at < end; ++at) {
    if (*at < '0' || *at > '9') return FALSE;
    value = value * 10 + static_cast<unsigned>(*at - '0');
  }
  if (value > 0xFFFFFFFFull) return FALSE;
  *serial = static_cast<DWORD>(value);
  return TRUE;
}

BOOL ParseUtcTime(LPCSTR text, SYSTEMTIME* time) {
  if (!text || !time) return FALSE;
  LPCSTR at = nullptr, end = nullptr;
  // The length is tested before the fixed offsets are read, so a short text is never read past its
  // end.
  Unblank(text, &at, &end);
  // 2027-02-01T00:00:00Z
  // 0123456789012345678 9
  if (end - at != 20 || at[4] != '-' || at[7] != '-' || at[10] != 'T' || at[13] != ':' || at[16] != ':' ||
      at[19] != 'Z')
    return FALSE;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(at, 4, &year) || !Digits(at + 5, 2, &month) || !Digits(at + 8, 2, &day) ||
      !Digits(at + 11, 2, &hour) || !Digits(at + 14, 2, &minute) || !Digits(at + 17, 2, &second))
    return FALSE;
  // The month is checked before DaysIn uses it.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return FALSE;
  *time = SYSTEMTIME{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                     static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
  return TRUE;
}

void FormatUtcTime(const SYSTEMTIME& time, char (&text)[UTC_TIME_TEXT_SIZE]) {
  // The remainders cap each field's width, so the text always fits: year 12027 prints as 2027.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear % 10000u, time.wMonth % 100u,
                time.wDay % 100u, time.wHour % 100u, time.wMinute % 100u, time.wSecond % 100u);
}

int CompareUtcTimes(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Largest unit first, so the first difference decides; weekday and milliseconds are ignored.
  const WORD SYSTEMTIME::*const fields[] = {&SYSTEMTIME::wYear, &SYSTEMTIME::wMonth, &SYSTEMTIME::wDay,
                                            &SYSTEMTIME::wHour, &SYSTEMTIME::wMinute, &SYSTEMTIME::wSecond};
  for (const auto field : fields) {
    if (a.*field != b.*field) return a.*field < b.*field ? -1 : 1;
  }
  return 0;
}
