/*
 * Starts the programs that process calls ask for and turns each into a kernel object behind a
 * handle. A request is checked first, then answered by a test's fake if one is set, or else
 * resolved to a host file and spawned with its output going to a log under the device folder. Each
 * outcome, refusals included, is traced and added to a list that can be read back. One mutex
 * guards that list and the fake, and it is not held while a program starts.
 */
#include <unistd.h>

#include <filesystem>

#include "ce/case_fold.h"
#include "ce/env.h"
#include "ce/process.h"
#include "ce/text.h"
#include "ce/timing.h"
#include "ce/trace.h"
#include "host_program.h"
#include "process_object.h"

namespace ce {

namespace {

// The verb "open", in any case (or none): the only one the handset's files know.
bool IsOpenVerb(const std::u16string& verb) { return verb.empty() || FoldCase(verb) == u"open"; }

// Call it once started and error are settled, since it writes them as they stand. A child id of 0,
// as faked and failed starts have, is left out.
void TraceLaunch(const Launch& launch, bool faked) {
  TraceEvent event("process");
  event.Add("api", launch.api)
      .Add("path", launch.devicePath)
      .Add("verb", launch.verb)
      .Add("parameters", launch.parameters)
      .Add("show", launch.showCommand)
      .Add("ok", launch.started)
      .Add("error", launch.error);
  if (launch.processId) event.Add("child", launch.processId);
  if (faked) event.Add("faked", true);
}

// The log that takes a started program's output: <device>/log/<file name>.log.
std::filesystem::path LogOf(const std::filesystem::path& deviceDir, const std::string& hostPath) {
  const std::filesystem::path dir = deviceDir / "log";
  std::error_code ec;
  // The error code overload keeps a failure here from throwing; the path is returned either way.
  std::filesystem::create_directories(dir, ec);
  // Uses just the last part of the path, so programs with the same file name in different folders
  // share one log.
  return dir / (std::filesystem::path(hostPath).filename().string() + ".log");
}

// "=== 2024-05-01T10:20:30Z ShellExecuteExW \Windows\wceload.exe /noui": when, how and what
// was started, as a person reading the log wants it.
std::string LogHeader(const Launch& launch) {
  std::string header = "=== " + UtcNow() + " " + launch.api + " " + Utf16ToUtf8(launch.devicePath);
  if (!launch.parameters.empty()) header += " " + Utf16ToUtf8(launch.parameters);
  return header;
}

}  // namespace

std::unique_ptr<ProcessLauncher> ProcessLauncher::Create(Env& env) {
  return std::make_unique<ProcessLauncher>(env);
}

ProcessLauncher::ProcessLauncher(Env& env) : env_(env) {}

HANDLE ProcessLauncher::Start(Launch& launch) {
  std::function<FakeStart(const Launch&)> fake;
  {
    // The fake is copied under the lock and called after its release, so it may itself call
    // Launches or FakeStarts without deadlocking on the mutex.
    std::lock_guard<std::mutex> guard(mutex_);
    fake = fake_;
  }
  std::shared_ptr<shell::ProcessObject> process;
  if (launch.devicePath.empty()) {
    launch.error = ERROR_INVALID_PARAMETER;
  } else if (!IsOpenVerb(launch.verb)) {
    launch.error = ERROR_NO_ASSOCIATION;
  } else if (fake) {
    const FakeStart answer = fake(launch);
    launch.error = answer.error;
    if (answer.error == ERROR_SUCCESS) {
      // A faked process has id 0 and has ended before its handle is handed out, so its exit code
      // can be read at once.
      process = std::make_shared<shell::ProcessObject>(0);
      process->End(answer.exitCode);
    }
  } else {
    std::string hostPath;
    launch.error = shell::FindProgram(launch.devicePath, hostPath);
    pid_t pid = -1;
    if (launch.error == ERROR_SUCCESS) {
      // The first argument is the program's own host path, as a host program expects; the split
      // parameters follow it.
      std::vector<std::string> args{hostPath};
      for (const std::u16string& arg : SplitCommandLine(launch.parameters)) args.push_back(Utf16ToUtf8(arg));
      std::error_code ec;
      // Made absolute so the child finds the device whatever its working directory is. If that
      // fails, the path is passed on as it was given.
      const std::filesystem::path device = std::filesystem::absolute(env_.DeviceDir(), ec);
      const std::vector<std::string> environment = shell::EnvironmentWith(
          {"CE_DEVICE=" + (ec ? env_.DeviceDir() : device).string(),
           "CE_SHOW=" + std::to_string(launch.showCommand)});
      launch.error = shell::SpawnHostProgram(hostPath, args, environment,
                                             LogOf(env_.DeviceDir(), hostPath).string(), LogHeader(launch), pid);
    }
    if (launch.error == ERROR_SUCCESS) {
      launch.processId = static_cast<DWORD>(pid);
      process = std::make_shared<shell::ProcessObject>(launch.processId);
      // Shares the object with the waiting thread, so the exit code is still collected when the
      // caller closes its handle at once.
      shell::ReapWhenEnded(pid, process);
    }
  }
  launch.started = launch.error == ERROR_SUCCESS;
  TraceLaunch(launch, fake != nullptr);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    launches_.push_back(launch);
  }
  return process ? AddHandle(process) : nullptr;
}

std::vector<Launch> ProcessLauncher::Launches() {
  std::lock_guard<std::mutex> guard(mutex_);
  return launches_;
}

void ProcessLauncher::FakeStarts(std::function<FakeStart(const Launch&)> fake) {
  std::lock_guard<std::mutex> guard(mutex_);
  fake_ = std::move(fake);
}

}  // namespace ce
