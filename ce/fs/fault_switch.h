// The fault layer's state for one environment: the counts of file-changing calls and of
// writes, and what is to happen at which of them (ce/fault_injection.h).
#pragma once

#include <atomic>
#include <memory>

#include "ce/fault_injection.h"
#include "ce/types.h"

namespace ce {
class Env;
}

namespace ce::fs {

class FaultSwitch {
 public:
  // Armed from the device properties fault_crash_after and fault_disk_full_from.
  static std::unique_ptr<FaultSwitch> Create(Env& env);
  explicit FaultSwitch(const FileFaultPlan& plan) { Arm(plan); }

  void Arm(const FileFaultPlan& plan);
  // Counts a call that changed (or may have changed) the device's files, after it has acted;
  // ends the process when it is the call the plan names.
  void AfterChange();
  // Before a WriteFile or CopyFileW: ERROR_DISK_FULL when the storage counts as full from this
  // write on, ERROR_SUCCESS otherwise.
  DWORD BeforeWrite();
  std::uint32_t Changes() const { return changes_.load(); }
  std::uint32_t Writes() const { return writes_.load(); }

 private:
  std::atomic<std::uint32_t> crashAfter_{0};
  std::atomic<std::uint32_t> diskFullFrom_{0};
  std::atomic<std::uint32_t> changes_{0};
  std::atomic<std::uint32_t> writes_{0};
};

// The current environment's fault layer.
FaultSwitch& CurrentFaults();

}  // namespace ce::fs
