// cedev standins: the stand-ins of the managed applications and the CAB installer.
#include <unistd.h>

#include <cstdlib>

#include "ceapp_options.h"
#include "cli.h"
#include "standins.h"

namespace cedev {

namespace {

// A program of ours beside this cedev: built (build/tools/cedev/cedev and
// build/tools/NAME/NAME) or installed (all in one folder, /usr/bin).
std::string ProgramBesideCedev(const char* name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path built = self.parent_path().parent_path() / name / name;
  const std::filesystem::path installed = self.parent_path() / name;
  return (access(built.c_str(), X_OK) == 0 || access(installed.c_str(), X_OK) != 0 ? built : installed).string();
}

// The program an option names, or the one beside cedev; empty with a message when it can't run.
std::string FindProgram(Command& c, const char* name, std::string& error) {
  const std::string path = c.options.count(name) ? c.options[name] : ProgramBesideCedev(name);
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    error = std::string("can't find ") + name + (path.empty() ? std::string() : " at " + path) + "; give --" + name + " PATH";
    return {};
  }
  return path;
}

}  // namespace

int StandInsCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  std::string error;
  const std::string ceapp = FindProgram(c, "ceapp", error);
  if (ceapp.empty()) return c.Fail(error);
  // The handset's CAB installer is ours, installing for real; "--cab-installer recording" keeps
  // the stand-in that only records its command line.
  const std::string cabInstaller = c.options.count("cab-installer") ? c.options["cab-installer"] : "real";
  if (cabInstaller != "real" && cabInstaller != "recording") return c.Fail("--cab-installer is real or recording");
  const std::string wceload = cabInstaller == "real" ? FindProgram(c, "wceload", error) : std::string();
  if (cabInstaller == "real" && wceload.empty()) return c.Fail(error);

  standins::ConnectionManager cm;
  standins::Launcher launcher;
  if (c.options.count("cm-on-close")) cm.onClose = c.options["cm-on-close"];
  if (c.options.count("launcher-on-close")) {
    launcher.mainOnClose = launcher.mainOnMessage = launcher.secondOnClose = c.options["launcher-on-close"];
  }
  if (c.options.count("hotspots")) {
    const std::string& n = c.options["hotspots"];
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos)
      return c.Fail("--hotspots must be a number from 0 to 99");
    cm.hotspots = std::atoi(n.c_str());
  }
  if (c.options.count("cm-runs-only-at")) cm.runsOnlyAt = c.options["cm-runs-only-at"];
  if (c.options.count("launcher-runs-only-at")) launcher.runsOnlyAt = c.options["launcher-runs-only-at"];
  for (const std::string* version : {&cm.runsOnlyAt, &launcher.runsOnlyAt}) {
    if (version->find_first_of("\r\n") != std::string::npos) return c.Fail("a version is one line");
  }
  for (const std::string* how : {&cm.onClose, &launcher.mainOnClose}) {
    // As the stand-ins' ceapp will read it: a behaviour it refuses would make it end at every start.
    ceapp::CloseBehaviour behaviour;
    if (!ceapp::ParseOnClose(*how, behaviour)) return c.Fail("a close behaviour is close, ignore, after:N or hang, not " + *how);
  }

  if (!standins::InstallConnectionManager(c.device, ceapp, cm, error) ||
      !standins::InstallLauncher(c.device, ceapp, launcher, error) ||
      !(wceload.empty() ? standins::InstallCabInstaller(c.device, ceapp, {}, error)
                        : standins::InstallRealCabInstaller(c.device, wceload, error))) {
    return c.Fail(error);
  }
  c.out << "installed " << standins::kConnectionManagerPath << ", " << standins::kLauncherPath << " and "
        << standins::kCabInstallerPath << (wceload.empty() ? " (recording)" : " (installing, " + wceload + ")")
        << "; records in " << (c.device / "standins").string() << "\n";
  return 0;
}

}  // namespace cedev
