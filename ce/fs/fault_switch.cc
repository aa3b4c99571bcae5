/*
 * Numbers file-changing calls and writes as they happen and checks each number against the armed
 * plan, killing the process after one chosen change or reporting a full disk from one chosen write
 * on.
 */
#include "fault_switch.h"

#include <signal.h>
#include <unistd.h>

#include "ce/env.h"

namespace ce::fs {

std::unique_ptr<FaultSwitch> FaultSwitch::Create(Env& env) {
  const DeviceProperties& props = env.Properties();
  return std::make_unique<FaultSwitch>(
      FileFaultPlan{.crashAfterChange = props.faultCrashAfter, .diskFullFromWrite = props.faultDiskFullFrom});
}

void FaultSwitch::Arm(const FileFaultPlan& plan) {
  crashAfter_.store(plan.crashAfterChange);
  diskFullFrom_.store(plan.diskFullFromWrite);
  // Both counts restart, so a plan's numbers are relative to the latest arming.
  changes_.store(0);
  writes_.store(0);
}

void FaultSwitch::AfterChange() {
  // fetch_add returns the old count, so the first call is 1 and no two threads get the same
  // number.
  const std::uint32_t count = changes_.fetch_add(1) + 1;
  const std::uint32_t crashAfter = crashAfter_.load();
  // As a power cut or SIGKILL: no destructor, no flush of anything still buffered.
  if (crashAfter != 0 && count == crashAfter) kill(getpid(), SIGKILL);
}

DWORD FaultSwitch::BeforeWrite() {
  const std::uint32_t count = writes_.fetch_add(1) + 1;
  const std::uint32_t fullFrom = diskFullFrom_.load();
  // Zero turns the fault off; with 2, write 1 passes and writes 2, 3 and later fail.
  return fullFrom != 0 && count >= fullFrom ? ERROR_DISK_FULL : ERROR_SUCCESS;
}

FaultSwitch& CurrentFaults() { return CurrentEnv().Service<FaultSwitch>(); }

}  // namespace ce::fs

namespace ce {

void ArmFileFaults(const FileFaultPlan& plan) { fs::CurrentFaults().Arm(plan); }

std::uint32_t FileChangesSoFar() { return fs::CurrentFaults().Changes(); }

std::uint32_t FileWritesSoFar() { return fs::CurrentFaults().Writes(); }

}  // namespace ce
