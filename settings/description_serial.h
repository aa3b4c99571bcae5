// The highest serial of a signed update description this handset has accepted, kept in the
// registry under the program's own key (HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\Brivaner,
// "Serial", a DWORD), so that a replayed older description is refused after a restart too.
#pragma once

#include "ce/types.h"

// 0 when none was kept.
DWORD AcceptedDescriptionSerial();
// Keeps `serial` when it is higher than the one kept.
void KeepDescriptionSerial(DWORD serial);

