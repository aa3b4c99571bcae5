/*
 * Serves the tick count and sleeping from the current environment's clock, while the UTC text
 * comes from the system's time.
 */
#include "ce/timing.h"

#include <ctime>

#include "ce/env.h"

DWORD GetTickCount() { return static_cast<DWORD>(ce::CurrentEnv().GetClock().NowMs()); }

void Sleep(DWORD ms) { ce::CurrentEnv().GetClock().SleepMs(ms); }

std::string ce::UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&now, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
