// Threads of the handset's platform.
#pragma once

#include "ce/handles.h"
#include "ce/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;

// Starts `start(parameter)` on a new thread. Thread attributes and the stack size are not
// used by the handset and are ignored; CREATE_SUSPENDED is refused (ERROR_INVALID_PARAMETER).
HANDLE CreateThread(LPVOID attributes, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// A host thread can't be stopped from outside without corrupting the process, so this marks
// the thread as ended with `exitCode` at once: waiters wake, GetExitCodeThread reports
// `exitCode`, and the thread's own later return no longer changes that. The host thread runs on
// until its procedure returns.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

DWORD GetCurrentThreadId();

namespace ce {
// How many threads started by CreateThread still run their procedure (TerminateThread doesn't
// stop them). The default environment is kept at exit while any does, as they may still use it.
int RunningPlatformThreads();
}  // namespace ce
