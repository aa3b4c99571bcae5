#include "standins.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace standins {

const char kConnectionManagerPath[] = "\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";
const char kLauncherPath[] = "\\프로그램 파일\\airvex\\airvex launcher\\AIRVEX Launcher.exe";
const char kCabInstallerPath[] = "\\Windows\\wceload.exe";

std::string FsRelative(const std::string& devicePath) {
  std::string relative = devicePath.empty() ? devicePath : devicePath.substr(1);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

std::filesystem::path HostFile(const std::filesystem::path& device, const std::string& devicePath) {
  return device / "fs" / FsRelative(devicePath);
}

namespace {

constexpr char kLauncherCloseMessage[] = "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE";

// A text as one word of a POSIX shell command.
std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A record's path as the script names it: inside the device the script runs on.
std::string ScriptRecord(const std::string& name) { return "\"$CE_DEVICE/standins/" + name + ".log\""; }

// The script's lines before it runs its program: it ends at once unless the local.ini beside it
// names `version` ("" for none).
std::string VersionGuard(const std::string& version) {
  if (version.empty()) return "";
  return "version=$(sed -n 's/^Version=//p' \"$(dirname \"$0\")/local.ini\" | tr -d '\\r')\n"
         "[ \"$version\" = " + ShellWord(version) + " ] || exit 0\n";
}

// `command`: the program the script runs, with its own arguments; the script's follow.
bool WriteProgram(const std::filesystem::path& device, const char* devicePath, ProgramKind kind,
                  const std::string& command, std::string& error, const std::string& prelude = "") {
  const std::filesystem::path file = HostFile(device, devicePath);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::create_directories(device / "standins", ec);
  std::filesystem::remove(file, ec);
  if (kind == ProgramKind::kMissing) return true;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (kind == ProgramKind::kExitsAtOnce) {
    out << "#!/bin/sh\nexit 0\n";
  } else if (kind == ProgramKind::kNotExecutable) {
    out << "MZ\x90\x00 not a program this device can run\n";
  } else {
    out << "#!/bin/sh\n" << prelude << "exec " << command << " \"$@\"\n";
  }
  out.close();
  if (!out) {
    error = "can't write " + file.string();
    return false;
  }
  if (kind != ProgramKind::kNotExecutable && chmod(file.c_str(), 0755) != 0) {
    error = "can't make " + file.string() + " executable";
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path RecordPath(const std::filesystem::path& device, const std::string& name) {
  return device / "standins" / (name + ".log");
}

bool InstallConnectionManager(const std::filesystem::path& device, const std::string& ceapp,
                              const ConnectionManager& options, std::string& error) {
  std::string command = ShellWord(ceapp) + " --record " + ScriptRecord("cm") +
                        " --class CONNECTIONMANAGER --title 'Connection Manager' --on-close " +
                        ShellWord(options.onClose);
  for (int i = 0; i < options.hotspots; ++i) {
    command += " --class HOTSPOT --title Hotspot --on-close " + ShellWord(options.hotspotOnClose) +
               " --record " + ScriptRecord("cm-hotspot");
  }
  return WriteProgram(device, kConnectionManagerPath, options.kind, command + " --", error,
                      VersionGuard(options.runsOnlyAt));
}

bool InstallLauncher(const std::filesystem::path& device, const std::string& ceapp,
                     const Launcher& options, std::string& error) {
  const std::string command =
      ShellWord(ceapp) + " --record " + ScriptRecord("launcher") +
      " --class AfxAirvexLauncher --title 'AIRVEX Launcher' --on-close " + ShellWord(options.mainOnClose) +
      " --close-message " + kLauncherCloseMessage + " --on-close-message " + ShellWord(options.mainOnMessage) +
      " --class AfxCBAIRVEXLauncher --on-close " + ShellWord(options.secondOnClose) + " --close-message " +
      kLauncherCloseMessage + " --on-close-message " + ShellWord(options.secondOnMessage) + " --record " +
      ScriptRecord("launcher-cb");
  return WriteProgram(device, kLauncherPath, options.kind, command + " --", error, VersionGuard(options.runsOnlyAt));
}

bool InstallCabInstaller(const std::filesystem::path& device, const std::string& ceapp,
                         const CabInstaller& options, std::string& error) {
  std::string command = ShellWord(ceapp) + " --program --record " + ScriptRecord("wceload") + " --run-ms " +
                        std::to_string(options.runMs);
  for (const auto& [from, to] : options.copies) command += " --copy " + ShellWord(from) + " " + ShellWord(to);
  command += options.hang ? std::string(" --hang") : " --exit " + std::to_string(options.exitCode);
  return WriteProgram(device, kCabInstallerPath, ProgramKind::kRuns, command + " --", error);
}

bool InstallRealCabInstaller(const std::filesystem::path& device, const std::string& wceload, std::string& error) {
  return WriteProgram(device, kCabInstallerPath, ProgramKind::kRuns, ShellWord(wceload), error);
}

std::vector<std::string> CompanionCommand(const std::filesystem::path& device, const std::string& ceapp,
                                          const std::string& title, const std::string& onClose) {
  std::string name = title;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::error_code ec;
  std::filesystem::create_directories(device / "standins", ec);
  return {ceapp, "--record", RecordPath(device, name).string(), "--class", "Dialog", "--title", title,
          "--on-close", onClose};
}

}  // namespace standins
