/*
 * Reads a string or writes a number in the registry, with the key open only for the length of the
 * call. Failures of the registry calls come back as false, and a failed read leaves an empty
 * string in the caller's buffer.
 */
#include "net/registry_values.h"

#include <cstring>

#include "ce/registry.h"
#include "settings/text_helpers.h"

namespace {

// The value is read into twice the size it may have, zero-filled, so that a string stored
// without its terminator still ends inside the buffer.
constexpr DWORD kReadLimit = 260;
constexpr DWORD kReadBuffer = 520;

}  // namespace

bool RegReadString(HKEY root, LPCWSTR subKey, LPCWSTR name, LPWSTR out) {
  if (!out) return false;
  out[0] = u'\0';
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  alignas(WCHAR) BYTE buffer[kReadBuffer];
  std::memset(buffer, 0, sizeof buffer);
  DWORD type = 0;
  // A longer value makes the query fail instead of being cut.
  DWORD size = kReadLimit;
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  const auto* text = reinterpret_cast<const WCHAR*>(buffer);
  // 260 bytes are at most 130 units, so with the terminator no more than 131 reach `out`.
  std::memcpy(out, text, (WideLength(text) + 1) * sizeof(WCHAR));
  return true;
}

bool RegWriteDword(HKEY root, LPCWSTR subKey, LPCWSTR name, const DWORD* value) {
  if (!value) return false;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, &disposition) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExW(key, name, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(value), sizeof *value);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}
