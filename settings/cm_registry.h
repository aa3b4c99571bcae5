// The Connection Manager's registry values that this program reads or marks. The key belongs
// to the Connection Manager: nothing here creates a key, and "CONNECT" is only ever read.
#pragma once

#include "ce/types.h"

// Sets value `name` under HKEY_LOCAL_MACHINE\Software\Orvan-Airvex\CM (or its existing
// `subKey` when one is given) to `size` bytes of `data` with `type`. FALSE, writing nothing,
// when the key doesn't exist; TRUE when the value was written.
BOOL WriteCmRegistryValue(LPCWSTR name, DWORD type, const void* data, DWORD size, LPCWSTR subKey);

// Sets the DWORD "ENABLEONCE" under the subkey "PROFILE" to `value`; FALSE when the subkey
// doesn't exist (it is not created).
BOOL SetProfileEnableOnce(DWORD value);

// Sets "Brivane_Date" to the fixed text "19990101" as 16 bytes (the eight UTF-16 characters,
// no terminator), whatever the date is. Writes nothing when the key doesn't exist; always TRUE.
BOOL WriteUpgradeDate();

// TRUE exactly when "CONNECT" holds 1: a run is due now.
BOOL IsCmConnected();
