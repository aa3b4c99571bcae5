// wceload: the handset's CAB installer, started as \Windows\wceload.exe with
// `/noui /delete 0 "<package>"`. Its log (standard output, which the device keeps in
// log/wceload.exe.log) says each file, value and shortcut it placed, or why it refused.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "cab_install.h"
#include "ce/env.h"
#include "ce/text.h"
#include "install_journal.h"

namespace {

constexpr char kHelp[] =
    "usage: wceload [/noui] [/delete 0|1] PACKAGE\n"
    "\n"
    "The handset's CAB installer, on the device CE_DEVICE names. PACKAGE is the device path of\n"
    "a CAB (\\Temp\\app.cab). It installs the files, registry values and shortcuts of the CAB's\n"
    "setup file all or none, and with /delete 0 keeps the CAB (/delete 1, the default, removes it\n"
    "once installed). /noui: no questions are asked (none are asked in any case).\n"
    "Exit status: 0 installed, 1 refused or failed with nothing changed, 2 bad command line.\n"
    "An installation cut off earlier is finished first (rolled back, or its backups removed).\n";

bool Is(const char* arg, const char* option) { return strcasecmp(arg, option) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const std::filesystem::path device = ce::ConfiguredDeviceDir();
  std::error_code ec;
  if (!std::filesystem::is_directory(device / "fs", ec)) {
    std::fprintf(stderr, "wceload: %s is not a device directory (it has no fs/)\n", device.c_str());
    return wceload::kBadCommandLine;
  }
  std::string package;
  bool keep = false;
  bool bad = false;
  for (int i = 1; i < argc && !bad; ++i) {
    if (Is(argv[i], "/noui") || Is(argv[i], "/silent")) continue;
    if (Is(argv[i], "/delete") && i + 1 < argc && (std::strcmp(argv[i + 1], "0") == 0 || std::strcmp(argv[i + 1], "1") == 0)) {
      keep = std::strcmp(argv[++i], "0") == 0;
    } else if (argv[i][0] != '/' && package.empty()) {
      package = argv[i];
    } else {
      bad = true;
    }
  }
  if (bad || package.empty()) {
    // Even a start it can't use finishes an installation that was cut off.
    const std::string recovered = wceload::RecoverInterruptedInstallation();
    if (!recovered.empty()) std::cout << recovered << "\n";
    std::cout << "refused: the command line is not [/noui] [/delete 0|1] PACKAGE\n";
    return wceload::kBadCommandLine;
  }
  const int code = wceload::InstallCab(ce::Utf8ToUtf16(package), keep, std::cout);
  std::cout.flush();
  return code;
}
