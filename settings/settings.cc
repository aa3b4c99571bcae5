#include "settings/settings.h"

#include <cstring>

#include "ce/sysinfo.h"
#include "ce/text.h"
#include "settings/ini_reader.h"
#include "settings/text_helpers.h"

WCHAR g_url[SETTINGS_URL_SIZE];
WCHAR g_cmUrl[SETTINGS_URL_SIZE];
WCHAR g_alUrl[SETTINGS_URL_SIZE];
WCHAR g_serverIni[MAX_PATH];
WCHAR g_localIni[MAX_PATH];
WCHAR g_cmWorkingFolder[MAX_PATH];
WCHAR g_alWorkingFolder[MAX_PATH];
WCHAR g_caFile[MAX_PATH];
WCHAR g_updateKey[MAX_PATH];
WCHAR g_updateKey2[MAX_PATH];
WCHAR g_healthWait[MAX_PATH];
WCHAR g_upgradeAttempts[MAX_PATH];

namespace {

constexpr char kSection[] = "BRIVANE";
constexpr DWORD kDefaultHealthWaitMs = 30000;
constexpr DWORD kDefaultUpgradeAttempts = 3;

// The whole number `text` holds (blanks around it allowed), or `fallback`.
DWORD NumberOr(const WCHAR* text, DWORD fallback) {
  while (*text == u' ' || *text == u'\t') ++text;
  if (*text < u'0' || *text > u'9') return fallback;
  unsigned long long value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + (*text - u'0');
    if (value > 0xFFFFFFFFull) return fallback;
  }
  while (*text == u' ' || *text == u'\t') ++text;
  return *text == u'\0' ? static_cast<DWORD>(value) : fallback;
}
// wsprintfW's own limit, so the formatted path is never cut.
constexpr int kPathUnits = 1024;

struct Setting {
  const char* key;
  WCHAR* global;
  int units;
  const WCHAR* fallback;  // null for a required key
};

// Copies `text` into `global`, cut to fit (the program's folder has at most 259 units).
void CopyWide(WCHAR* global, int units, const WCHAR* text) {
  int n = 0;
  for (; n + 1 < units && text[n] != u'\0'; ++n) global[n] = text[n];
  global[n] = u'\0';
}

}  // namespace

namespace {

// "%s\\brivaner.ini" in the program's folder, in the ANSI code page, into `path` (the program's
// folder, without trailing backslash, into `folder`). FALSE when it can't be converted.
BOOL SettingsPath(WCHAR* folder, char* path, std::size_t pathSize) {
  if (GetModuleFileNameW(nullptr, folder, MAX_PATH) == 0) folder[0] = u'\0';
  WCHAR* lastSlash = nullptr;
  for (WCHAR* p = folder; *p; ++p) {
    if (*p == u'\\') lastSlash = p;
  }
  // A bare name without a folder leaves the folder empty: the file is looked for at the root.
  if (lastSlash) *lastSlash = u'\0'; else folder[0] = u'\0';

  WCHAR widePath[kPathUnits];
  wsprintfW(widePath, u"%s\\brivaner.ini", folder);
  const int pathBytes = (WideLength(widePath) + 1) * 2;
  return pathBytes <= static_cast<int>(pathSize) && WideToAnsi(path, widePath, pathBytes, CP_ACP);
}

}  // namespace

BOOL SettingsNameAnUpdateKey() {
  WCHAR folder[MAX_PATH];
  char path[kPathUnits * 2];
  if (!SettingsPath(folder, path, sizeof path)) return FALSE;
  for (const char* key : {"UPDATE_KEY=", "UPDATE_KEY2="}) {
    char value[MAX_PATH] = {};
    if (ReadIniString(path, kSection, key, value, sizeof value) == 0 && value[0] != '\0') return TRUE;
  }
  return FALSE;
}

BOOL LoadSettings() {
  WCHAR folder[MAX_PATH];
  char path[kPathUnits * 2];
  if (!SettingsPath(folder, path, sizeof path)) return FALSE;

  const Setting settings[] = {
      {"URL", g_url, SETTINGS_URL_SIZE, nullptr},
      {"CM_URL", g_cmUrl, SETTINGS_URL_SIZE, nullptr},
      {"AL_URL", g_alUrl, SETTINGS_URL_SIZE, nullptr},
      {"SERVER_INI", g_serverIni, MAX_PATH, u"update.ini"},
      {"LOCAL_INI", g_localIni, MAX_PATH, u"local.ini"},
      {"CM_WORKING_FOLDER", g_cmWorkingFolder, MAX_PATH, folder},
      {"AL_WORKING_FOLDER", g_alWorkingFolder, MAX_PATH, folder},
      // Optional and last, so that they change neither the result nor what the others get.
      {"CA_FILE", g_caFile, MAX_PATH, u""},
      {"UPDATE_KEY=", g_updateKey, MAX_PATH, u""},
      {"UPDATE_KEY2=", g_updateKey2, MAX_PATH, u""},
      {"HEALTH_WAIT", g_healthWait, MAX_PATH, u""},
      {"UPGRADE_ATTEMPTS", g_upgradeAttempts, MAX_PATH, u""},
  };
  for (const Setting& setting : settings) {
    char value[MAX_PATH];
    if (ReadIniString(path, kSection, setting.key, value, sizeof value) == 0) {
      AnsiToWide(setting.global, value, setting.units, CP_ACP);
    } else if (!setting.fallback) {
      return FALSE;
    } else {
      CopyWide(setting.global, setting.units, setting.fallback);
    }
  }
  return TRUE;
}

DWORD HealthWaitMs() { return NumberOr(g_healthWait, kDefaultHealthWaitMs); }

DWORD UpgradeAttempts() {
  const DWORD attempts = NumberOr(g_upgradeAttempts, kDefaultUpgradeAttempts);
  return attempts == 0 ? kDefaultUpgradeAttempts : attempts;
}
