// The fault layer's state for one environment: the counts of file-changing calls and of
// writes, and what is to happen at which of them (ce/fault_injection.h).
#pragma once

#include <atomic>
#include <cstdint>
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
  // A WriteFile: BeforeWrite, `write()` unless the storage counts as full, AfterChange. While
  // no full storage is planned (the rule), the write and the change are counted together,
  // after the write: one load of the plan and one addition.
  template <class F>
  DWORD Write(F write) {
    if (DiskFullFrom(plan_.load(std::memory_order_relaxed)) != 0) {
      DWORD error = BeforeWrite();
      if (error == ERROR_SUCCESS) error = write();
      AfterChange();
      return error;
    }
    const DWORD error = write();
    CrashIfNamed(counts_.fetch_add(kOneWrite | kOneChange, std::memory_order_relaxed) +
                 (kOneWrite | kOneChange));
    return error;
  }
  std::uint32_t Changes() const { return ChangesIn(counts_.load()); }
  std::uint32_t Writes() const { return WritesIn(counts_.load()); }

 private:
  // Both counts in one word, and both numbers of the plan in another, so that a write costs
  // one load and one addition: changes and crashAfterChange in the low half, writes and
  // diskFullFromWrite in the high half. (A count wraps as a 32-bit count did before, carrying
  // into the other only after 2^32 changes.)
  static constexpr std::uint64_t kOneChange = 1;
  static constexpr std::uint64_t kOneWrite = std::uint64_t{1} << 32;
  static std::uint32_t ChangesIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts);
  }
  static std::uint32_t WritesIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts >> 32);
  }
  static std::uint32_t CrashAfter(std::uint64_t plan) { return static_cast<std::uint32_t>(plan); }
  static std::uint32_t DiskFullFrom(std::uint64_t plan) {
    return static_cast<std::uint32_t>(plan >> 32);
  }
  // Ends the process when `counts` (just counted) hold the change the plan names.
  void CrashIfNamed(std::uint64_t counts);

  std::atomic<std::uint64_t> plan_{0};
  std::atomic<std::uint64_t> counts_{0};
};

// The current environment's fault layer.
FaultSwitch& CurrentFaults();

}  // namespace ce::fs
