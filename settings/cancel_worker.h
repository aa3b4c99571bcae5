// The Cancel command's hook on background work.
//
// The update run holds the user-interface thread, so Cancel is handled only while a notice is
// up (just before an application is closed and its package installed) or after the run.
// Breaking off there could leave an application closed or half-installed, so the run itself is
// never stopped: Cancel only ends a worker thread registered in g_workerThread, and no part of
// the run registers one.
#pragma once

#include "ce/types.h"

// A worker thread that Cancel may end, or null.
extern HANDLE g_workerThread;
// Set while the worker in g_workerThread runs, and while the user interface waits on it.
extern BOOL g_workerRunning;
extern BOOL g_workerAwaited;

// With a worker registered: marks it ended (with the exit code it reports at that moment),
// closes its handle, empties the slot and clears both flags. With an empty slot: nothing.
void CancelWorker();
