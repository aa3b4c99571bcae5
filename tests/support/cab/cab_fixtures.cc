#include "test_support/cab_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cab_builder.h"
#include "ce/env.h"
#include "ce/registry.h"
#include "ce/text.h"

namespace testing_support {

const char kLauncherInstallDir[] = "%CE1%\\airvex\\airvex launcher";
const char kLauncherFolder[] = "\\프로그램 파일\\airvex\\airvex launcher\\";

std::string LauncherLocalIni(const std::string& version, const std::string& package) {
  return "[AL_VERSION]\r\nVersion=" + version + "\r\nZipFile=" + package + "\r\nExeFile=AIRVEX Launcher.exe\r\n";
}

cabmake::CabDescription LauncherCab(const std::string& version) {
  cabmake::CabDescription d;
  d.appName = "AIRVEX Launcher";
  d.provider = "Orvan";
  d.installDir = kLauncherInstallDir;
  d.files = {
      {"%InstallDir%", "local.ini", LauncherLocalIni(version), 0},
      // Not the Launcher's own program, which on an emulated handset is its stand-in.
      {"%InstallDir%", "Glidebar.exe", "glidebar " + version, 0},
      {"%InstallDir%\\help", "안내.txt", "도움말 " + version, 0},
      {"%CE2%", "airvexsvc.lst", "services " + version, 0},
  };
  d.values = {
      {3, "Software\\Airvex\\Launcher", "Version", 0x0, version},
      {3, "Software\\Airvex\\Launcher", "Build", 0x10001, std::string("\x2a\x00\x00\x00", 4)},
      {3, "Software\\Airvex\\Launcher", "Servers", 0x10000, std::string("one\0two\0", 8)},
      {2, "Software\\Airvex", "Key", 0x1, std::string("\x01\x02\xff", 3)},
  };
  d.shortcuts = {{"Glidebar", false, "Glidebar.exe", "%CE11%"}};
  return d;
}

std::string BuildTestCab(const cabmake::CabDescription& description) {
  std::string cab, error;
  EXPECT_TRUE(cabmake::BuildCab(description, cab, error)) << error;
  return cab;
}

namespace {

std::string Hex(const std::vector<BYTE>& data) {
  std::ostringstream out;
  for (BYTE b : data) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return out.str();
}

void DumpKey(ce::RegistryStore& store, ce::RegKeyId key, const std::string& path, DeviceState& state) {
  std::vector<ce::RegValueData> values;
  std::string lines;
  if (store.ListValues(key, values) == ERROR_SUCCESS) {
    for (const ce::RegValueData& v : values) lines += ce::Utf16ToUtf8(v.name) + "=" + std::to_string(v.type) + ":" + Hex(v.data) + "\n";
  }
  state["registry " + path] = lines;
  std::vector<std::u16string> subkeys;
  if (store.ListSubkeys(key, subkeys) != ERROR_SUCCESS) return;
  for (const std::u16string& name : subkeys) {
    ce::RegKeyId child = 0;
    if (store.OpenKey(key, {name}, child) == ERROR_SUCCESS) DumpKey(store, child, path + "\\" + ce::Utf16ToUtf8(name), state);
  }
}

}  // namespace

DeviceState TakeDeviceState(const std::filesystem::path& deviceDir) {
  DeviceState state;
  const std::filesystem::path fs = deviceDir / "fs";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fs)) {
    const std::string relative = std::filesystem::relative(entry.path(), fs).string();
    if (entry.is_directory()) {
      state["folder " + relative] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      state["file " + relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  ce::RegistryStore& store = ce::CurrentEnv().Service<ce::RegistryStore>();
  const std::pair<HKEY, const char*> roots[] = {{HKEY_CLASSES_ROOT, "HKCR"}, {HKEY_CURRENT_USER, "HKCU"},
                                                {HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_USERS, "HKU"}};
  for (const auto& [root, name] : roots) DumpKey(store, ce::RegistryStore::RootId(root), name, state);
  return state;
}

}  // namespace testing_support
