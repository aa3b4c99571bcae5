#include "update/rollout_share.h"

#include <cstdio>

#include "settings/handset_draws.h"
#include "update/updater.h"

namespace {

constexpr DWORD kWholeFleet = 100;

}  // namespace

void ReadRolloutShare(CIniFile& ini, LPCSTR path, LPCSTR section, CManagedApp& app) {
  char key[16];
  std::snprintf(key, sizeof key, "%s_Rollout=", app.tag);
  app.rollout.text[0] = '\0';
  app.rollout.given = ini.GetRawValue(path, section, key, app.rollout.text, sizeof app.rollout.text) == 0;
}

bool ParseRolloutPercent(LPCSTR text, DWORD& percent) {
  DWORD value = 0;
  std::size_t digits = 0;
  for (; text[digits]; ++digits) {
    const char c = text[digits];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<DWORD>(c - '0');
    if (value > kWholeFleet) return false;
  }
  if (digits == 0) return false;
  percent = value;
  return true;
}

RolloutVerdict RolloutFor(const CRolloutShare& share, DWORD& percent, DWORD& draw) {
  percent = kWholeFleet;
  if (!share.given) return RolloutVerdict::kTake;
  if (!ParseRolloutPercent(share.text, percent)) return RolloutVerdict::kMalformed;
  if (percent == kWholeFleet) return RolloutVerdict::kTake;
  if (percent == 0) return RolloutVerdict::kNotYet;
  draw = RolloutDraw();
  return draw < percent ? RolloutVerdict::kTake : RolloutVerdict::kNotYet;
}
