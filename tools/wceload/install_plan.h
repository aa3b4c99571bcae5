// What a handset CAB installs, worked out and checked before anything is changed: each file's
// device path and bytes, each registry value and each shortcut, from the setup file and the
// cabinet's members.
#pragma once

#include <string>
#include <vector>

#include "cabinet_reader.h"
#include "registry_changes.h"
#include "setup_file.h"

namespace wceload {

struct PlannedFile {
  std::u16string path;
  std::string bytes;
  std::string shown;  // what the log says of it
};

struct InstallPlan {
  std::string appName;                 // UTF-8
  std::vector<PlannedFile> files;      // the setup file's files, then the shortcuts
  std::vector<RegistryWrite> values;   // the values to write (old values not yet read)
  std::vector<std::string> valueLines; // what the log says of each
};

// The plan for the cabinet's members. False with `error` when the cabinet holds no setup file
// or more than one, the setup file is damaged, its processor is not the handset's, a file has
// no member or several, a destination is not a plain path inside the device, two entries give
// one destination (names compared without regard to case), a registry value is given twice,
// or a file asks for what the installer can't do (self-registration).
bool MakeInstallPlan(const std::vector<CabinetMember>& members, InstallPlan& plan, std::string& error);

}  // namespace wceload
