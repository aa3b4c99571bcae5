// The calling thread's last-error code.
#pragma once

#include "ce/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);
