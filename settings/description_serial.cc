#include "settings/description_serial.h"

#include "ce/registry.h"

namespace {

constexpr WCHAR kKey[] = u"SOFTWARE\\Orvan-Airvex\\Brivaner";
constexpr WCHAR kValue[] = u"Serial";

}  // namespace

DWORD AcceptedDescriptionSerial() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD serial = 0, size = sizeof serial, type = 0;
  const bool read = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&serial), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD;
  RegCloseKey(key);
  return read ? serial : 0;
}

void KeepDescriptionSerial(DWORD serial) {
  if (serial <= AcceptedDescriptionSerial()) return;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serial), sizeof serial);
  RegCloseKey(key);
}
