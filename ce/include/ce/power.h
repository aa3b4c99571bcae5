// Power management of the handset: device power requirements and the system idle timer.
#pragma once

#include "ce/types.h"

enum CEDEVICE_POWER_STATE {
  PwrDeviceUnspecified = -1,
  D0 = 0,  // full on
  D1 = 1,
  D2 = 2,
  D3 = 3,
  D4 = 4,  // off
  PwrDeviceMaximum = 5,
};

constexpr ULONG POWER_NAME = 0x00000001;   // the device is given by its name ("BKL1:")
constexpr ULONG POWER_FORCE = 0x00001000;

// Holds `device` at `state` or above until the requirement is released. Gives the
// requirement's handle, or null with ERROR_INVALID_PARAMETER for a missing device name or a
// state outside D0 to D4. Traced as a "power" event.
HANDLE SetPowerRequirement(LPCWSTR device, CEDEVICE_POWER_STATE state, ULONG deviceFlags,
                           LPVOID systemState, ULONG stateFlags);
// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a handle that names no requirement (null
// included). Traced as a "power" event either way.
DWORD ReleasePowerRequirement(HANDLE requirement);

// Keeps the handset from suspending or dimming for another idle period. Traced as "idle".
void SystemIdleTimerReset();
