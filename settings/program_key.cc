#include "settings/program_key.h"

#include <string>

#include "ce/registry.h"

namespace {

constexpr WCHAR kKey[] = u"SOFTWARE\\Orvan-Airvex\\Brivaner";

// Reads `name` as `type` into `data` (`size` bytes, the bytes read on return).
bool ReadValue(LPCWSTR name, DWORD wanted, BYTE* data, DWORD& size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  const bool read = RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS && type == wanted;
  RegCloseKey(key);
  return read;
}

bool WriteValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return false;
  const bool written = RegSetValueExW(key, name, 0, type, data, size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace

bool ReadProgramDword(LPCWSTR name, DWORD& value) {
  DWORD read = 0, size = sizeof read;
  if (!ReadValue(name, REG_DWORD, reinterpret_cast<BYTE*>(&read), size) || size != sizeof read) return false;
  value = read;
  return true;
}

bool WriteProgramDword(LPCWSTR name, DWORD value) {
  return WriteValue(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool ReadProgramString(LPCWSTR name, LPWSTR out, DWORD units) {
  if (!out || units == 0) return false;
  out[0] = u'\0';
  // One unit more than the caller's room, zero-filled: a string stored without its terminator
  // still ends, and one that doesn't fit the caller's room is refused rather than cut.
  std::u16string buffer(units + 1, u'\0');
  DWORD size = static_cast<DWORD>(units * sizeof(WCHAR));
  if (!ReadValue(name, REG_SZ, reinterpret_cast<BYTE*>(buffer.data()), size)) return false;
  const std::size_t length = std::char_traits<char16_t>::length(buffer.c_str());
  if (length >= units) return false;
  std::char_traits<char16_t>::copy(out, buffer.c_str(), length + 1);
  return true;
}

bool WriteProgramString(LPCWSTR name, LPCWSTR text) {
  const std::size_t length = std::char_traits<char16_t>::length(text);
  return WriteValue(name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                    static_cast<DWORD>((length + 1) * sizeof(WCHAR)));
}
