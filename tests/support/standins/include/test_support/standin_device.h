// A temporary device (fake clock) with the stand-ins of the managed applications: for tests of
// the code that closes, installs and starts them. The stand-ins are real processes of the device
// (ceapp, on real time); each pause of the code under test lets them act for a few real
// milliseconds, so what happens in between is what would happen on the handset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ce/types.h"
#include "standins.h"
#include "test_support/temp_device.h"
#include "test_support/trace_events.h"

namespace shell_testing {
class ChildProcess;
}

namespace testing_support {

class StandInDevice {
 public:
  // Real time a pause of the code under test leaves the stand-ins.
  static constexpr std::uint32_t kPauseRealMs = 40;
  // Real time a timed wait sees nothing happen before it takes its time-out: long enough for a
  // download from a local server on a busy machine to answer first.
  static constexpr std::uint32_t kIdleRealMs = 200;

  explicit StandInDevice(std::uint64_t clockStartMs = 0);
  // Ends every program of the device that it or the code under test started.
  ~StandInDevice();
  StandInDevice(const StandInDevice&) = delete;
  StandInDevice& operator=(const StandInDevice&) = delete;

  TempDevice& device() { return device_; }

  void InstallConnectionManager(const standins::ConnectionManager& options = {});
  void InstallLauncher(const standins::Launcher& options = {});
  // The recording CAB installer, as `options` say.
  void InstallCabInstaller(const standins::CabInstaller& options = {});
  // The CAB installer that installs (tools/wceload).
  void InstallRealCabInstaller();

  // Start an installed stand-in as the handset had before the test, and wait until all its
  // windows can be found.
  void RunConnectionManager(int hotspots = 1);
  void RunLauncher();
  // A companion window ("NVesk", "Palomir") meeting WM_CLOSE as `onClose` says.
  void RunCompanion(const std::string& title, const std::string& onClose);
  // ceapp with `args` (windows of one's own making), waiting for its `windows` windows.
  void RunCeapp(const std::vector<std::string>& args, int windows);

  // The lines of a stand-in's record (standins::RecordPath).
  std::vector<std::string> Record(const std::string& name) const;
  // How many lines of the record hold " what " (a message name) or begin with `what` ("start"),
  // once at least `atLeast` do (CountInRecordLines).
  int CountInRecord(const std::string& name, const std::string& what, int atLeast = 0) const;

  // Waits up to `realMs` of real time until a window of `className` exists (`present`) or none
  // does; true when it came to that.
  bool WaitForWindow(LPCWSTR className, LPCWSTR title, bool present, int realMs = 5000) const;

  // The trace of this process since the device was made, or since a mark taken before the
  // operation under test (the fixture's own lookups are traced too, before or after it).
  std::vector<TraceRecord> Trace() const { return KeptTrace(); }
  std::size_t TraceMark() const { return KeptTrace().size(); }
  std::vector<TraceRecord> TraceSince(std::size_t mark) const;

 private:
  void Start(const std::vector<std::string>& argv, int windows);
  void Run(const char* devicePath, int windows);

  TempDevice device_;
  std::vector<std::unique_ptr<shell_testing::ChildProcess>> running_;
};

// The host path of ceapp, for the stand-ins, and of the CAB installer.
const char* CeappPath();
const char* WceloadPath();

}  // namespace testing_support
