#include "test_support/standin_device.h"

#include <signal.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ce/env.h"
#include "ce/process.h"
#include "ce/window.h"
#include "child_process.h"
#include "test_support/record_lines.h"

namespace testing_support {

namespace {

// `error` has to be a reference: callers pass the installing call and the string it fills as
// arguments of one call, and a copy might be made before the text is written.
void Check(bool installed, const std::string& error) {
  if (!installed) throw std::runtime_error(error);
}

}  // namespace

const char* CeappPath() { return CEAPP_PATH; }
const char* WceloadPath() { return WCELOAD_PATH; }

StandInDevice::StandInDevice(std::uint64_t clockStartMs) : device_({}, clockStartMs, kIdleRealMs) {
  device_.clock().LetPausesTakeRealMs(kPauseRealMs);
  KeepTrace();
  // Programs the code under test starts inherit this: none of them draws or waits for a person.
  setenv("CE_DISPLAY", "none", 1);
  std::filesystem::create_directories(device_.Host("Windows"));
  std::filesystem::create_directories(device_.Host("Temp"));
}

StandInDevice::~StandInDevice() {
  for (const ce::Launch& launch : device_.env().Service<ce::ProcessLauncher>().Launches()) {
    // A pid of 0 must be skipped, as kill would then signal the test's whole process group.
    if (launch.processId) kill(static_cast<pid_t>(launch.processId), SIGKILL);
  }
  for (auto& program : running_) program->Kill();
  // Programs that other programs of the device started (a program under test starts the
  // applications it upgraded): every process with windows on the device listens on the bus.
  std::error_code ec;
  // The number at the start of each file name is taken as a pid. Names without one give 0 and are
  // passed over, and so is this process itself. With `ec`, a missing directory means no entries
  // rather than an exception from a destructor.
  for (const auto& entry : std::filesystem::directory_iterator(device_.dir() / "run" / "bus", ec)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().stem().c_str()));
    if (pid > 0 && pid != getpid()) kill(pid, SIGKILL);
  }
  // The variable belongs to the whole test process, so it would otherwise reach programs started
  // by later tests.
  unsetenv("CE_DISPLAY");
}

void StandInDevice::InstallConnectionManager(const standins::ConnectionManager& options) {
  std::string error;
  Check(standins::InstallConnectionManager(device_.dir(), CeappPath(), options, error), error);
}

void StandInDevice::InstallLauncher(const standins::Launcher& options) {
  std::string error;
  Check(standins::InstallLauncher(device_.dir(), CeappPath(), options, error), error);
}

void StandInDevice::InstallCabInstaller(const standins::CabInstaller& options) {
  std::string error;
  Check(standins::InstallCabInstaller(device_.dir(), CeappPath(), options, error), error);
}

void StandInDevice::InstallRealCabInstaller() {
  std::string error;
  Check(standins::InstallRealCabInstaller(device_.dir(), WceloadPath(), error), error);
}

void StandInDevice::Start(const std::vector<std::string>& argv, int windows) {
  // Stored before the wait, so that the destructor still ends a program whose start fails below.
  running_.push_back(std::make_unique<shell_testing::ChildProcess>(
      argv, std::map<std::string, std::string>{{"CE_DEVICE", device_.dir().string()}, {"CE_DISPLAY", "none"}}));
  // The program prints one line beginning with "ready " per window, so the count must match what
  // it opens: a larger one leaves this waiting for a line that doesn't come.
  for (int i = 0; i < windows; ++i) {
    const std::string line = running_.back()->ReadLine();
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error(argv.front() + " did not start: " + line);
  }
}

void StandInDevice::Run(const char* devicePath, int windows) { Start({standins::HostFile(device_.dir(), devicePath).string()}, windows); }

void StandInDevice::RunCeapp(const std::vector<std::string>& args, int windows) {
  std::vector<std::string> argv{CeappPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Start(argv, windows);
}

// One window for the program itself and one per hotspot: the default of 1 waits for two.
void StandInDevice::RunConnectionManager(int hotspots) { Run(standins::kConnectionManagerPath, 1 + hotspots); }

void StandInDevice::RunLauncher() { Run(standins::kLauncherPath, 2); }

void StandInDevice::RunCompanion(const std::string& title, const std::string& onClose) {
  Start(standins::CompanionCommand(device_.dir(), CeappPath(), title, onClose), 1);
}

std::vector<std::string> StandInDevice::Record(const std::string& name) const {
  return RecordLines(standins::RecordPath(device_.dir(), name));
}

int StandInDevice::CountInRecord(const std::string& name, const std::string& what, int atLeast) const {
  return CountInRecordLines(standins::RecordPath(device_.dir(), name), what, atLeast);
}

bool StandInDevice::WaitForWindow(LPCWSTR className, LPCWSTR title, bool present, int realMs) const {
  // Looks before it sleeps, so a `realMs` of 0 still makes one check. 5000 allows 1001 checks; the
  // time spent in them isn't counted, so the real wait can be a little longer.
  for (int waited = 0;; waited += 5) {
    if ((FindWindowW(className, title) != nullptr) == present) return true;
    if (waited >= realMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<TraceRecord> StandInDevice::TraceSince(std::size_t mark) const {
  std::vector<TraceRecord> all = KeptTrace();
  // A mark past the end gives an empty result instead of an invalid iterator. With 5 records, a
  // mark of 3 leaves the last two.
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())));
  return all;
}

}  // namespace testing_support
