// The handset's restart. The emulated handset doesn't restart: it records the request in
// <device>/reboot-requested (one line per request) for the tester, or fails as device.ini's
// reboot_error scripts it.
#include <fstream>

#include "ce/env.h"
#include "ce/last_error.h"
#include "ce/shell.h"
#include "ce/timing.h"
#include "ce/trace.h"

namespace {

DWORD RecordReboot(ce::Env& env, UINT flags, DWORD reason) {
  if (flags != EWX_REBOOT) return ERROR_NOT_SUPPORTED;
  if (const DWORD scripted = env.Properties().rebootError) return scripted;
  std::ofstream record(env.DeviceDir() / "reboot-requested", std::ios::app);
  record << ce::UtcNow() << " tick=" << env.GetClock().NowMs() << " flags=" << flags
         << " reason=" << reason << "\n";
  record.flush();
  return record ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  const DWORD error = RecordReboot(ce::CurrentEnv(), flags, reason);
  ce::TraceEvent("reboot").Add("flags", flags).Add("ok", error == ERROR_SUCCESS).Add("error", error);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
