/*
 * Ends the registered worker thread, closes its handle and resets the shared slot and flags, so a
 * second call finds nothing to do.
 */
#include "settings/cancel_worker.h"

#include "ce/handles.h"
#include "ce/threads.h"

HANDLE g_workerThread = nullptr;
BOOL g_workerRunning = FALSE;
BOOL g_workerAwaited = FALSE;

void CancelWorker() {
  if (!g_workerThread) return;
  DWORD exitCode = 0;
  GetExitCodeThread(g_workerThread, &exitCode);
  TerminateThread(g_workerThread, exitCode);
  CloseHandle(g_workerThread);
  g_workerThread = nullptr;
  g_workerRunning = FALSE;
  g_workerAwaited = FALSE;
}
