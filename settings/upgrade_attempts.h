// The failed attempts at one version of each managed application, kept in the registry under
// the program's own key (HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\Brivaner) so that they
// survive a restart of the handset: "<tag>_Version" names the version that failed and
// "<tag>_Failures" counts its failures in a row; <tag> is "CM" or "AL".
#pragma once

#include "ce/types.h"

// One more failure of `version`; a failure of another version starts the count again at 1.
void CountFailedAttempt(LPCSTR tag, LPCSTR version);
// The failures of `version` so far (0 when the last failure was of another version).
DWORD FailedAttempts(LPCSTR tag, LPCSTR version);
// A success: the count is gone.
void ClearFailedAttempts(LPCSTR tag);
