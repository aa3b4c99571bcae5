// The handset's CAB installer: reads a CAB package from the device, checks everything it says,
// and installs its files, registry values and shortcuts all or none.
#pragma once

#include <ostream>
#include <string>

namespace wceload {

// Exit codes of the installer.
constexpr int kInstalled = 0;
constexpr int kRefused = 1;      // the package was refused or the installation failed; nothing changed
constexpr int kBadCommandLine = 2;

// The largest package and the most its members may hold together.
constexpr std::uint64_t kMaxPackageBytes = 64u << 20;
constexpr std::uint64_t kMaxContentBytes = 256u << 20;

// Installs the CAB at device path `package`, writing one line per file, value and shortcut it
// placed (or the one line saying why it refused) to `log`. `keepPackage` false: the package is
// deleted once installed, as "/delete 1" asks. Returns kInstalled or kRefused.
int InstallCab(const std::u16string& package, bool keepPackage, std::ostream& log);

}  // namespace wceload
