#include "settings/description_serial.h"

#include <cstring>
#include <string_view>

#include "ce/registry.h"

namespace {

constexpr WCHAR kKey[] = u"SOFTWARE\\Orvan-Airvex\\Brivaner";
constexpr WCHAR kValue[] = u"Serial";
constexpr WCHAR kRefusalValue[] = u"LastRefusal";
constexpr DWORD kRefusalSize = 256;

HKEY CreateKey() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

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
  const HKEY key = CreateKey();
  if (!key) return;
  RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serial), sizeof serial);
  RegCloseKey(key);
}

BOOL IsNewRefusal(LPCSTR refusal) {
  // The refusal is ASCII: it is kept as it is, a byte a unit.
  WCHAR wanted[kRefusalSize] = {};
  const std::size_t length = std::strlen(refusal);
  if (length >= kRefusalSize) return TRUE;
  for (std::size_t i = 0; i < length; ++i) wanted[i] = static_cast<unsigned char>(refusal[i]);
  const HKEY key = CreateKey();
  if (!key) return TRUE;
  WCHAR kept[kRefusalSize] = {};
  DWORD size = sizeof kept - sizeof(WCHAR), type = 0;
  const bool same = RegQueryValueExW(key, kRefusalValue, nullptr, &type, reinterpret_cast<BYTE*>(kept), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ && std::u16string_view(kept) == std::u16string_view(wanted);
  if (!same) {
    RegSetValueExW(key, kRefusalValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wanted),
                   static_cast<DWORD>((length + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
  return same ? FALSE : TRUE;
}

void ForgetRefusal() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kRefusalValue);
  RegCloseKey(key);
}
