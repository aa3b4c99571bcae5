/*
 * Answers system queries from the current environment's device properties, copying text into the
 * caller's buffer and reporting refusals through the last error.
 */
#include "ce/sysinfo.h"

#include <algorithm>
#include <cstring>

#include "ce/env.h"
#include "ce/last_error.h"

BOOL SystemParametersInfoW(UINT action, UINT paramSize, LPVOID param, UINT) {
  if (action != SPI_GETOEMINFO) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string& oem = ce::CurrentEnv().Properties().oemInfo;
  // The size is in bytes and includes the terminator: three UTF-16 units need 8.
  const std::size_t needed = (oem.size() + 1) * sizeof(char16_t);
  if (!param || paramSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(param, oem.c_str(), needed);
  return TRUE;
}

DWORD GetModuleFileNameW(HINSTANCE module, LPWSTR out, DWORD capacity) {
  // Refusing a zero capacity here keeps capacity - 1 below from wrapping.
  if (module != nullptr || !out || capacity == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string& path = ce::CurrentEnv().Properties().modulePath;
  const std::size_t copied = std::min<std::size_t>(path.size(), capacity - 1);
  std::copy_n(path.begin(), copied, out);
  out[copied] = u'\0';
  // A path of ten units with capacity 4 yields three units, a terminator and the result 4.
  if (copied < path.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  return static_cast<DWORD>(copied);
}
