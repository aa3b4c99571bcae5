// Stand-ins of the programs the upgrader deals with, installed into a device as scripts that run
// ceapp: the Connection Manager (with its hotspot windows), the AIRVEX Launcher (its main and
// second window) and a recording CAB installer "\Windows\wceload.exe". Each records in
// <device>/standins/ what it received: its starts with their command lines, and every message
// that reached its windows (docs/processes.md gives ceapp's record lines).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace standins {

// The file a stand-in program is.
enum class ProgramKind {
  kRuns,           // a script that runs ceapp
  kMissing,        // no file at all
  kNotExecutable,  // a file the device can't run
  kExitsAtOnce,    // a program that ends at once with 0, opening no window
};

// What a window does with a kind of close request: "close", "ignore", "after:N" or "hang" (as
// ceapp's --on-close).
// A program that runs only at one version: it ends at once with 0, opening no window, unless its
// local.ini (beside it) names `runsOnlyAt` as its Version. Empty: it runs at every version. A
// handset whose new version dies at start: the stand-in plays the old version, and the upgraded
// one ends as soon as it is started.
struct ConnectionManager {
  ProgramKind kind = ProgramKind::kRuns;
  std::string runsOnlyAt;
  std::string onClose = "close";         // the CONNECTIONMANAGER window, asked by "-close"
  int hotspots = 1;                      // HOTSPOT windows
  std::string hotspotOnClose = "close";
};

struct Launcher {
  ProgramKind kind = ProgramKind::kRuns;
  std::string runsOnlyAt;                // as ConnectionManager's
  std::string mainOnClose = "close";     // AfxAirvexLauncher: WM_CLOSE
  std::string mainOnMessage = "close";   // and the broadcast AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE
  std::string secondOnClose = "close";   // AfxCBAIRVEXLauncher: WM_CLOSE
  std::string secondOnMessage = "ignore";
};

struct CabInstaller {
  int runMs = 0;     // how long it runs, on the device's clock
  bool hang = false; // never ends
  int exitCode = 0;
  std::vector<std::pair<std::string, std::string>> copies;  // device paths, UTF-8
};

// Where the stand-ins' records are: <device>/standins/<name>.log. Names: "cm" (the Connection
// Manager's starts and its main window), "cm-hotspot" (its hotspot windows), "launcher" (the
// Launcher's starts and its main window), "launcher-cb" (its second window), "wceload", and for
// companion windows their title in lower case ("nvesk", "palomir").
std::filesystem::path RecordPath(const std::filesystem::path& device, const std::string& name);

// The device paths of the stand-ins.
extern const char kConnectionManagerPath[];  // "\프로그램 파일\orvan-airvex cm\ConnectionManager.exe"
extern const char kLauncherPath[];           // "\프로그램 파일\airvex\airvex launcher\AIRVEX Launcher.exe"
extern const char kCabInstallerPath[];       // "\Windows\wceload.exe"

// A device path written as the handset writes it ("\\Windows\\wceload.exe") as the path of its
// host file relative to the device's fs/ ("Windows/wceload.exe"), and as that host file: spelt
// as given, for a device being set up (so the names are made as given).
std::string FsRelative(const std::string& devicePath);
std::filesystem::path HostFile(const std::filesystem::path& device, const std::string& devicePath);

// Each writes its program into the device's fs/ (folders made as needed, an older one replaced)
// running `ceapp`, the host path of ceapp. False with `error` when the file can't be written.
bool InstallConnectionManager(const std::filesystem::path& device, const std::string& ceapp,
                              const ConnectionManager& options, std::string& error);
bool InstallLauncher(const std::filesystem::path& device, const std::string& ceapp,
                     const Launcher& options, std::string& error);
// The recording stand-in of the CAB installer, which installs nothing (or makes the copies it
// is told): for tests of how the upgrader starts and waits for the installer.
bool InstallCabInstaller(const std::filesystem::path& device, const std::string& ceapp,
                         const CabInstaller& options, std::string& error);
// The real CAB installer (tools/wceload) as "\Windows\wceload.exe": a script that runs
// `wceload`, its host path, with the command line the handset gives it.
bool InstallRealCabInstaller(const std::filesystem::path& device, const std::string& wceload, std::string& error);

// The command line of ceapp that stands for a companion window titled `title` ("NVesk",
// "Palomir") meeting WM_CLOSE as `onClose` says; the caller starts it (it is not a program of
// the device, the handset starts it by itself).
std::vector<std::string> CompanionCommand(const std::filesystem::path& device, const std::string& ceapp,
                                          const std::string& title, const std::string& onClose);

}  // namespace standins
