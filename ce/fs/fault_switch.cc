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
  plan_.store((std::uint64_t{plan.diskFullFromWrite} << 32) | plan.crashAfterChange);
  counts_.store(0);
}

void FaultSwitch::AfterChange() {
  CrashIfNamed(counts_.fetch_add(kOneChange, std::memory_order_relaxed) + kOneChange);
}

void FaultSwitch::CrashIfNamed(std::uint64_t counts) {
  const std::uint32_t crashAfter = CrashAfter(plan_.load(std::memory_order_relaxed));
  // As a power cut or SIGKILL: no destructor, no flush of anything still buffered.
  if (crashAfter != 0 && ChangesIn(counts) == crashAfter) kill(getpid(), SIGKILL);
}

DWORD FaultSwitch::BeforeWrite() {
  const std::uint32_t count =
      WritesIn(counts_.fetch_add(kOneWrite, std::memory_order_relaxed) + kOneWrite);
  const std::uint32_t fullFrom = DiskFullFrom(plan_.load(std::memory_order_relaxed));
  return fullFrom != 0 && count >= fullFrom ? ERROR_DISK_FULL : ERROR_SUCCESS;
}

FaultSwitch& CurrentFaults() { return CurrentEnv().Service<FaultSwitch>(); }

}  // namespace ce::fs

namespace ce {

void ArmFileFaults(const FileFaultPlan& plan) { fs::CurrentFaults().Arm(plan); }

std::uint32_t FileChangesSoFar() { return fs::CurrentFaults().Changes(); }

std::uint32_t FileWritesSoFar() { return fs::CurrentFaults().Writes(); }

}  // namespace ce
