// The kernel objects behind process handles.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "ce/handles.h"

namespace ce::shell {

class ProcessObject final : public KernelObject {
 public:
  explicit ProcessObject(DWORD processId) : processId_(processId) {}
  Waitable* GetWaitable() override { return &ended_; }

  DWORD ProcessId() const { return processId_; }
  DWORD ExitCode() const { return exitCode_.load(); }
  void End(DWORD exitCode);

 private:
  DWORD processId_;
  Waitable ended_;
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

// The handle of a process's primary thread: it ends when the process ends.
class PrimaryThreadObject final : public KernelObject {
 public:
  explicit PrimaryThreadObject(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
  Waitable* GetWaitable() override { return process_->GetWaitable(); }

 private:
  std::shared_ptr<ProcessObject> process_;
};

// Waits for the host process `pid` on a thread of its own and ends `process` with its exit
// code: the program's own code, or 128 + the signal that ended it.
void ReapWhenEnded(pid_t pid, std::shared_ptr<ProcessObject> process);

}  // namespace ce::shell
