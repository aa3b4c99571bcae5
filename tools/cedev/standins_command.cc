// cedev standins: the stand-ins of the managed applications and the CAB installer.
#include <unistd.h>

#include <cstdlib>

#include "ceapp_options.h"
#include "cli.h"
#include "standins.h"

namespace cedev {

namespace {

// The ceapp beside this cedev: built (build/tools/cedev/cedev and build/tools/ceapp/ceapp) or
// installed (both in one folder, /usr/bin).
std::string CeappBesideCedev() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path built = self.parent_path().parent_path() / "ceapp" / "ceapp";
  const std::filesystem::path installed = self.parent_path() / "ceapp";
  return (access(built.c_str(), X_OK) == 0 || access(installed.c_str(), X_OK) != 0 ? built : installed).string();
}

}  // namespace

int StandInsCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  const std::string ceapp = c.options.count("ceapp") ? c.options["ceapp"] : CeappBesideCedev();
  if (ceapp.empty() || access(ceapp.c_str(), X_OK) != 0)
    return c.Fail("can't find ceapp" + (ceapp.empty() ? std::string() : " at " + ceapp) + "; give --ceapp PATH");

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

  std::string error;
  if (!standins::InstallConnectionManager(c.device, ceapp, cm, error) ||
      !standins::InstallLauncher(c.device, ceapp, launcher, error) ||
      !standins::InstallCabInstaller(c.device, ceapp, {}, error)) {
    return c.Fail(error);
  }
  c.out << "installed " << standins::kConnectionManagerPath << ", " << standins::kLauncherPath << " and "
        << standins::kCabInstallerPath << "; records in " << (c.device / "standins").string() << "\n";
  return 0;
}

}  // namespace cedev
