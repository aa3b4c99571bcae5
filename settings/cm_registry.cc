/*
 * Writes and reads single values under the Connection Manager's key in HKEY_LOCAL_MACHINE, opening
 * the key anew for each call and closing it before returning. SetProfileEnableOnce goes through
 * WriteCmRegistryValue, while WriteUpgradeDate and IsCmConnected open the key themselves.
 */
#include "settings/cm_registry.h"

#include "ce/registry.h"
#include "ce/text.h"

namespace {

// Registry key names ignore case: both spellings name the Connection Manager's one key.
constexpr WCHAR kReaderKey[] = u"SOFTWARE\\Orvan-Airvex\\CM";
constexpr WCHAR kWriterKey[] = u"Software\\Orvan-Airvex\\CM";

}  // namespace

BOOL WriteCmRegistryValue(LPCWSTR name, DWORD type, const void* data, DWORD size, LPCWSTR subKey) {
  WCHAR keyPath[1024];
  // With u"PROFILE" the path becomes Software\Orvan-Airvex\CM\PROFILE; without a subkey it is the
  // key itself.
  if (subKey) {
    wsprintfW(keyPath, u"%s\\%s", kWriterKey, subKey);
  } else {
    wsprintfW(keyPath, u"%s", kWriterKey);
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return FALSE;
  const LONG result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL SetProfileEnableOnce(DWORD value) {
  return WriteCmRegistryValue(u"ENABLEONCE", REG_DWORD, &value, sizeof value, u"PROFILE");
}

BOOL WriteUpgradeDate() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kReaderKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    static constexpr WCHAR kDate[] = u"19990101";
    RegSetValueExW(key, u"Brivane_Date", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDate), 16);
    RegCloseKey(key);
  }
  return TRUE;
}

BOOL IsCmConnected() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kReaderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  // Starts at 0 so that a missing "CONNECT", whose query leaves it untouched, gives FALSE.
  DWORD connect = 0;
  DWORD size = sizeof connect;
  DWORD type = 0;
  RegQueryValueExW(key, u"CONNECT", nullptr, &type, reinterpret_cast<BYTE*>(&connect), &size);
  RegCloseKey(key);
  return connect == 1 ? TRUE : FALSE;
}
