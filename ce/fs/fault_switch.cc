/*
 * Makes a chosen file-changing call fail or end the process. Arm spreads a plan over atomics and
 * restarts the counts; the header's Call counts each call, asks Refusal first only when a full
 * disk or one-off failure is planned, and reaches End at the named change.
 */
#include "fault_switch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "ce/env.h"
#include "file_system.h"

namespace ce::fs {

std::unique_ptr<FaultSwitch> FaultSwitch::Create(Env& env) {
  const DeviceProperties& props = env.Properties();
  return std::make_unique<FaultSwitch>(
      FileFaultPlan{.crashAfterChange = props.faultCrashAfter,
                    .diskFullFromWrite = props.faultDiskFullFrom,
                    .powerCutAfterChange = props.faultPowerCutAfter,
                    .powerCutKeepsNames = props.faultPowerCutKeepsNames,
                    .failOnceAtChange = props.faultFailOnceAt,
                    .failOnceError = props.faultFailOnceError},
      env.Service<FileSystem>());
}

FaultSwitch::FaultSwitch(const FileFaultPlan& plan, FileSystem& files) : files_(files) {
  Arm(plan);
}

void FaultSwitch::Arm(const FileFaultPlan& plan) {
  powerCutAfter_.store(plan.powerCutAfterChange);
  powerCutKeepsNames_.store(plan.powerCutKeepsNames);
  diskFullFrom_.store(plan.diskFullFromWrite);
  failOnceAt_.store(plan.failOnceAtChange);
  failOnceError_.store(plan.failOnceError);
  // The power cut's bookkeeping runs only while one is planned.
  files_.KeepUnsyncedChanges(plan.powerCutAfterChange != 0);
  const std::uint32_t crash = plan.crashAfterChange;
  const std::uint32_t cut = plan.powerCutAfterChange;
  // Zero means not planned, so it must not win the minimum: crash 5 with cut 0 gives 5, with cut 3
  // gives 3.
  const std::uint32_t endAfter = crash == 0 ? cut : cut == 0 ? crash : std::min(crash, cut);
  const bool checksBefore = plan.diskFullFromWrite != 0 || plan.failOnceAtChange != 0;
  plan_.store((std::uint64_t{checksBefore} << 32) | endAfter);
  counts_.store(0);
}

DWORD FaultSwitch::Refusal(std::uint64_t counts, bool write) const {
  // The counts already include this call, so the first is 1 and an unplanned 0 does not match it.
  if (ChangesIn(counts) == failOnceAt_.load(std::memory_order_relaxed))
    return failOnceError_.load(std::memory_order_relaxed);
  const std::uint32_t fullFrom = diskFullFrom_.load(std::memory_order_relaxed);
  // Unlike the one-off failure this persists: with 3 planned, the third write and those after it
  // are refused.
  if (write && fullFrom != 0 && WritesIn(counts) >= fullFrom) return ERROR_DISK_FULL;
  return ERROR_SUCCESS;
}

void FaultSwitch::End() {
  // With crash 3 and cut 5 the process ends at 3, which is not the cut, so PowerCut is skipped.
  if (powerCutAfter_.load() == EndAfter(plan_.load())) files_.PowerCut(powerCutKeepsNames_.load());
  // As SIGKILL ends it: no destructor, no flush of anything still buffered.
  kill(getpid(), SIGKILL);
  // Keeps this noreturn function from returning.
  for (;;) pause();
}

FaultSwitch& CurrentFaults() { return CurrentEnv().Service<FaultSwitch>(); }

}  // namespace ce::fs

namespace ce {

void ArmFileFaults(const FileFaultPlan& plan) { fs::CurrentFaults().Arm(plan); }

std::uint32_t FileChangesSoFar() { return fs::CurrentFaults().Changes(); }

std::uint32_t FileWritesSoFar() { return fs::CurrentFaults().Writes(); }

}  // namespace ce
