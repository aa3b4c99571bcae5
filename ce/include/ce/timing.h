// Time on the handset, read through the current environment's clock.
#pragma once

#include "ce/types.h"

// Milliseconds since the clock's start, as 32 bits that wrap after about 49.7 days.
DWORD GetTickCount();
void Sleep(DWORD ms);
