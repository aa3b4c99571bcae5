// Handset CABs and what a device holds, for the tests of the CAB installer and of the
// upgrades that use it: a Launcher CAB as an operator would make it with cabmake, and a
// picture of a device's files and registry to compare before and after.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "cab_description.h"

namespace testing_support {

// The Launcher's working folder as a CAB's InstallDir names it, and as a device path.
extern const char kLauncherInstallDir[];   // "%CE1%\airvex\airvex launcher"
extern const char kLauncherFolder[];       // "\프로그램 파일\airvex\airvex launcher\"

// The Launcher's local.ini at `version`, naming `package` as its ZipFile.
std::string LauncherLocalIni(const std::string& version, const std::string& package = "al.cab");

// A Launcher release as a CAB describes it: its local.ini, Glidebar.exe and a help file in its
// folder, the
// service list in \Windows, a string, a dword, a multi-string and a binary registry value,
// and a shortcut in the programs menu.
cabmake::CabDescription LauncherCab(const std::string& version);

// The CAB's bytes; a failure of the builder fails the test.
std::string BuildTestCab(const cabmake::CabDescription& description);

// Every file (with its bytes) and folder under the device's fs/, and every registry key and
// value of the current environment's registry, as "path" -> content lines.
using DeviceState = std::map<std::string, std::string>;
DeviceState TakeDeviceState(const std::filesystem::path& deviceDir);

}  // namespace testing_support
