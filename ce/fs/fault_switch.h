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

class FileSystem;

class FaultSwitch {
 public:
  // Armed from the device properties fault_crash_after, fault_power_cut_after (with
  // fault_power_cut_keeps_names), fault_disk_full_from and fault_fail_once_at (with
  // fault_fail_once_error).
  static std::unique_ptr<FaultSwitch> Create(Env& env);
  // `files` is the environment's file system, which the power cut puts back.
  FaultSwitch(const FileFaultPlan& plan, FileSystem& files);

  void Arm(const FileFaultPlan& plan);

  // One file-changing call: `act()` (which gives ERROR_SUCCESS or the call's error) unless the
  // plan has this call fail once, or, for a `write` (WriteFile, CopyFileW), the storage counts
  // as full; then counted, and the process ended when it is the call the plan ends it at.
  // While nothing is planned before calls act (the rule), the call is counted after it acts:
  // one load of the plan and one addition.
  template <class F>
  DWORD Call(bool write, F act) {
    const std::uint64_t one = write ? kOneWrite | kOneChange : kOneChange;
    if (ChecksBefore(plan_.load(std::memory_order_relaxed))) {
      const std::uint64_t counts = counts_.fetch_add(one, std::memory_order_relaxed) + one;
      DWORD error = Refusal(counts, write);
      if (error == ERROR_SUCCESS) error = act();
      EndIfNamed(counts);
      return error;
    }
    const DWORD error = act();
    EndIfNamed(counts_.fetch_add(one, std::memory_order_relaxed) + one);
    return error;
  }
  std::uint32_t Changes() const { return ChangesIn(counts_.load()); }
  std::uint32_t Writes() const { return WritesIn(counts_.load()); }

 private:
  // Both counts in one word: changes in the low half, writes in the high half. (A count wraps
  // as a 32-bit count did before, carrying into the other only after 2^32 changes.)
  static constexpr std::uint64_t kOneChange = 1;
  static constexpr std::uint64_t kOneWrite = std::uint64_t{1} << 32;
  static std::uint32_t ChangesIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts);
  }
  static std::uint32_t WritesIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts >> 32);
  }
  // The plan's word: the change after which the process ends (the earlier of a crash and a
  // power cut) in the low half, and in the high half whether calls are checked before they act
  // (a full storage or a one-off failure is planned).
  static std::uint32_t EndAfter(std::uint64_t plan) { return static_cast<std::uint32_t>(plan); }
  static bool ChecksBefore(std::uint64_t plan) { return (plan >> 32) != 0; }
  // The error a call refused by the plan gets, ERROR_SUCCESS for one that acts.
  DWORD Refusal(std::uint64_t counts, bool write) const;
  // Ends the process when `counts` (just counted) hold the change the plan names.
  void EndIfNamed(std::uint64_t counts) {
    const std::uint32_t end = EndAfter(plan_.load(std::memory_order_relaxed));
    if (end != 0 && ChangesIn(counts) == end) End();
  }
  [[noreturn]] void End();

  FileSystem& files_;
  std::atomic<std::uint64_t> plan_{0};
  std::atomic<std::uint64_t> counts_{0};
  // The rest of the plan, read only when a call is checked or the process ends.
  std::atomic<std::uint32_t> powerCutAfter_{0};
  std::atomic<bool> powerCutKeepsNames_{false};
  std::atomic<std::uint32_t> diskFullFrom_{0};
  std::atomic<std::uint32_t> failOnceAt_{0};
  std::atomic<DWORD> failOnceError_{ERROR_WRITE_FAULT};
};

// The current environment's fault layer.
FaultSwitch& CurrentFaults();

}  // namespace ce::fs
