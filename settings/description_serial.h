// What the handset keeps, in the registry under the program's own key
// (HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\Brivaner), of the signed update descriptions it
// has seen: the highest serial it accepted ("Serial", a DWORD), so that a replayed older
// description is refused after a restart too; and the last refusal it queued for the operator
// ("LastRefusal", a string), so that a description refused run after run is told of once.
#pragma once

#include "ce/types.h"

// 0 when none was kept.
DWORD AcceptedDescriptionSerial();
// Keeps `serial` when it is higher than the one kept.
void KeepDescriptionSerial(DWORD serial);

// TRUE when `refusal` (what tells this refusal from another) differs from the last one kept,
// and keeps it; also TRUE when it can't be read or kept, as a refusal told twice is better
// than one never told.
BOOL IsNewRefusal(LPCSTR refusal);
// Forgets the last refusal: an accepted description ends it.
void ForgetRefusal();
