// Power requirements and the idle timer. The emulated handset has no backlight or sleep of
// its own, so the calls keep their bookkeeping and leave a trace a tester can read.
#include "ce/power.h"

#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/trace.h"

namespace {

class PowerRequirement final : public ce::KernelObject {
 public:
  PowerRequirement(std::u16string device, CEDEVICE_POWER_STATE state)
      : device(std::move(device)), state(state) {}
  const std::u16string device;
  const CEDEVICE_POWER_STATE state;
};

}  // namespace

HANDLE SetPowerRequirement(LPCWSTR device, CEDEVICE_POWER_STATE state, ULONG deviceFlags,
                           LPVOID, ULONG) {
  const bool valid = device && *device && state >= D0 && state <= D4;
  HANDLE handle = valid ? ce::AddHandle(std::make_shared<PowerRequirement>(device, state)) : nullptr;
  ce::TraceEvent("power")
      .Add("action", "set")
      .Add("device", device)
      .Add("state", static_cast<int>(state))
      .Add("flags", deviceFlags)
      .Add("ok", valid);
  if (!valid) SetLastError(ERROR_INVALID_PARAMETER);
  return handle;
}

DWORD ReleasePowerRequirement(HANDLE requirement) {
  std::shared_ptr<PowerRequirement> held = ce::LookupHandleAs<PowerRequirement>(requirement);
  if (held) ce::RemoveHandle(requirement);
  ce::TraceEvent("power")
      .Add("action", "released")
      .Add("device", held ? held->device.c_str() : u"")
      .Add("ok", held != nullptr);
  return held ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

void SystemIdleTimerReset() { ce::TraceEvent("idle"); }
