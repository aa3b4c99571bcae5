#include "settings/upgrade_attempts.h"

#include <cstring>

#include "ce/registry.h"
#include "ce/text.h"

namespace {

constexpr WCHAR kKey[] = u"SOFTWARE\\Orvan-Airvex\\Brivaner";
constexpr DWORD kVersionUnits = 260;

// "<tag><suffix>" as a value name.
void ValueName(WCHAR* out, LPCSTR tag, LPCWSTR suffix) { wsprintfW(out, u"%S%s", tag, suffix); }

HKEY OpenKey(bool create) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LONG result = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &key, &disposition)
                             : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
  return result == ERROR_SUCCESS ? key : nullptr;
}

// The recorded version and its count; false when none is recorded.
bool ReadRecord(LPCSTR tag, WCHAR* version, DWORD& failures) {
  HKEY key = OpenKey(false);
  if (!key) return false;
  WCHAR name[64];
  ValueName(name, tag, u"_Version");
  WCHAR text[kVersionUnits + 1] = {};
  DWORD size = kVersionUnits * sizeof(WCHAR);
  DWORD type = 0;
  bool read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
              type == REG_SZ;
  ValueName(name, tag, u"_Failures");
  size = sizeof failures;
  read = read && RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&failures), &size) ==
                     ERROR_SUCCESS && type == REG_DWORD;
  RegCloseKey(key);
  std::memcpy(version, text, sizeof text);
  return read;
}

bool SameVersion(const WCHAR* recorded, LPCSTR version) {
  WCHAR wide[kVersionUnits + 1] = {};
  return MultiByteToWideChar(CP_ACP, 0, version, -1, wide, kVersionUnits) != 0 &&
         std::u16string_view(recorded) == std::u16string_view(wide);
}

}  // namespace

DWORD FailedAttempts(LPCSTR tag, LPCSTR version) {
  WCHAR recorded[kVersionUnits + 1];
  DWORD failures = 0;
  return ReadRecord(tag, recorded, failures) && SameVersion(recorded, version) ? failures : 0;
}

void CountFailedAttempt(LPCSTR tag, LPCSTR version) {
  const DWORD failures = FailedAttempts(tag, version) + 1;
  HKEY key = OpenKey(true);
  if (!key) return;
  WCHAR wide[kVersionUnits + 1] = {};
  MultiByteToWideChar(CP_ACP, 0, version, -1, wide, kVersionUnits);
  WCHAR name[64];
  // The count goes first: an interruption between the two leaves at worst the new count beside
  // the version of the failures before, never a count that is too low.
  ValueName(name, tag, u"_Failures");
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&failures), sizeof failures);
  ValueName(name, tag, u"_Version");
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide),
                 static_cast<DWORD>((std::char_traits<char16_t>::length(wide) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void ClearFailedAttempts(LPCSTR tag) {
  HKEY key = OpenKey(false);
  if (!key) return;
  WCHAR name[64];
  ValueName(name, tag, u"_Version");
  RegDeleteValueW(key, name);
  ValueName(name, tag, u"_Failures");
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}
