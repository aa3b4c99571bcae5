// libFuzzer target: a handset CAB installed on a throw-away handset, as wceload installs it.
// The first byte chooses what the rest is: even, the CAB's bytes as they are; odd, a setup file,
// put into a cabinet (with a member for each file id it could name) so that its tables are
// reached past the cabinet's checksums.
//
// What must hold for every input:
//  - the setup-file parser reads it without going outside it (the sanitizers watch);
//  - a refused CAB leaves the handset's files and registry exactly as they were;
//  - an installed one leaves no staging name, backup or journal, and nothing outside fs/.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "cab_install.h"
#include "cabinet_writer.h"
#include "setup_file.h"
#include "test_support/cab_fixtures.h"
#include "test_support/temp_device.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "cab_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

// The device directory's own entries besides fs/ (docs/device.md), and SQLite's side files.
bool DeviceOwn(const std::string& name) {
  static const std::set<std::string> kOwn = {"fs", "registry.db", "fsattr.db", "fs.shm", "device.ini", "run", "log"};
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    const std::string s = side;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
      return kOwn.count(name.substr(0, name.size() - s.size())) > 0;
  }
  return kOwn.count(name) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  wceload::SetupFile setup;
  std::string error;
  wceload::ParseSetupFile(input, setup, error);

  std::string cab = input;
  if (data[0] & 1) {
    std::vector<cabmake::RawMember> members{{"SETUP000.000", input}};
    for (unsigned id = 1; id <= 4; ++id) members.push_back({"MEMBER00.00" + std::to_string(id), "file " + std::to_string(id)});
    if (!cabmake::BuildCabinet(members, false, cab, error)) Fail("the cabinet of a setup file", error);
  }

  testing_support::TempDevice device;
  std::filesystem::create_directories(device.Host("Windows"));
  device.WriteHostFile("Temp/fuzz.cab", cab);
  device.WriteHostFile("Windows/old.txt", "old");
  const testing_support::DeviceState before = testing_support::TakeDeviceState(device.dir());
  std::ostringstream log;
  const int code = wceload::InstallCab(u"\\Temp\\fuzz.cab", true, log);
  const testing_support::DeviceState after = testing_support::TakeDeviceState(device.dir());
  if (code == wceload::kRefused) {
    if (after != before) Fail("a refused CAB changed the handset", log.str());
  } else if (code == wceload::kInstalled) {
    for (const auto& [path, content] : after) {
      if (path.find("/~CAB") != std::string::npos || path.find("wceload-") != std::string::npos ||
          path.find("wceload.mrk") != std::string::npos)
        Fail("left behind", path);
    }
  } else {
    Fail("an exit code of neither outcome", std::to_string(code));
  }
  for (const auto& entry : std::filesystem::directory_iterator(device.dir())) {
    if (!DeviceOwn(entry.path().filename().string())) Fail("written outside fs/", entry.path().string());
  }
  return 0;
}
