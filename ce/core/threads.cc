#include "ce/threads.h"

#include <atomic>
#include <thread>

#include "ce/handles.h"
#include "ce/last_error.h"

namespace ce {

namespace {

class ThreadObject final : public KernelObject {
 public:
  Waitable* GetWaitable() override { return &ended_; }

  // The first end wins: a thread's own return or TerminateThread, whichever comes first.
  void End(DWORD code) {
    bool expected = false;
    if (endedOnce_.compare_exchange_strong(expected, true)) {
      exitCode_.store(code);
      ended_.Signal();
    }
  }
  DWORD ExitCode() { return endedOnce_.load() ? exitCode_.load() : STILL_ACTIVE; }

 private:
  Waitable ended_;
  std::atomic<bool> endedOnce_{false};
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;
std::atomic<int> running{0};

}  // namespace

int RunningPlatformThreads() { return running.load(); }

}  // namespace ce

HANDLE CreateThread(LPVOID, DWORD, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start || (creationFlags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ce::ThreadObject>();
  const DWORD id = ce::nextThreadId.fetch_add(1);
  ce::running.fetch_add(1);
  try {
    std::thread([object, start, parameter, id] {
      ce::currentThreadId = id;
      const DWORD code = start(parameter);
      ce::ReleaseThreadLease();
      // Counted out before the handle is signalled: a thread that waited for this one and
      // then ends the program finds no platform thread running, so the environment ends in
      // order (the terminal given back). Nothing after this touches the environment.
      ce::running.fetch_sub(1);
      object->End(code);
    }).detach();
  } catch (const std::system_error&) {
    ce::running.fetch_sub(1);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = id;
  return ce::AddHandle(object);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = ce::LookupHandleAs<ce::ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  auto object = ce::LookupHandleAs<ce::ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->End(exitCode);
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (ce::currentThreadId == 0) ce::currentThreadId = ce::nextThreadId.fetch_add(1);
  return ce::currentThreadId;
}
