#include "ce/timing.h"

#include <ctime>

#include "ce/env.h"

DWORD GetTickCount() { return static_cast<DWORD>(ce::CurrentEnv().GetClock().NowMs()); }

void Sleep(DWORD ms) { ce::CurrentEnv().GetClock().SleepMs(ms); }

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  *time = SYSTEMTIME{static_cast<WORD>(parts.tm_year + 1900), static_cast<WORD>(parts.tm_mon + 1),
                     static_cast<WORD>(parts.tm_wday),        static_cast<WORD>(parts.tm_mday),
                     static_cast<WORD>(parts.tm_hour),        static_cast<WORD>(parts.tm_min),
                     static_cast<WORD>(parts.tm_sec),         0};
}

std::string ce::UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&now, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
