#include "ce/timing.h"

#include "ce/env.h"

DWORD GetTickCount() { return static_cast<DWORD>(ce::CurrentEnv().GetClock().NowMs()); }

void Sleep(DWORD ms) { ce::CurrentEnv().GetClock().SleepMs(ms); }
