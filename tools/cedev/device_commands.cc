// init, show and path: the device directory as a whole.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ce/device_properties.h"
#include "ce/env.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "cli.h"
#include "key_path.h"
#include "value_text.h"

namespace cedev {

namespace {

namespace fs = std::filesystem;

// The folders below fs/ sorted by name, each file with its size, as device paths.
void ShowFiles(const fs::path& dir, const std::string& devicePath, std::ostream& out) {
  // A folder that can't be opened gives an empty iterator instead of an exception, so it is shown
  // without contents.
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry);
  // Directory iteration has no defined order; gathering and sorting the entries makes the listing
  // repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string path = devicePath + "\\" + entry.path().filename().string();
    // Tested before is_directory, which follows links: a link to a folder would otherwise be
    // descended into, and one pointing upwards would recurse without end.
    if (entry.is_symlink(ec)) {
      out << "  " << path << " -> " << fs::read_symlink(entry.path(), ec).string() << "\n";
    } else if (entry.is_directory(ec)) {
      out << "  " << path << "\\\n";
      ShowFiles(entry.path(), path, out);
    } else {
      out << "  " << path << "  " << entry.file_size(ec) << " bytes\n";
    }
  }
}

// Writes a key, then its values, then its subkeys by recursion. The first error ends the walk and
// is passed up, leaving the lines written so far in the stream.
LONG ShowKey(ce::RegistryStore& store, ce::RegKeyId id, const std::u16string& name, int depth,
             std::ostream& out) {
  // Two spaces per level: at depth 1 the key is indented by 2, and its values and its subkeys
  // (depth 2) both by 4.
  const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
  out << indent << ce::Utf16ToUtf8(name) << "\n";
  std::vector<ce::RegValueData> values;
  std::vector<std::u16string> subkeys;
  if (LONG e = store.ListValues(id, values); e != ERROR_SUCCESS) return e;
  if (LONG e = store.ListSubkeys(id, subkeys); e != ERROR_SUCCESS) return e;
  for (const auto& v : values) {
    out << indent << "  " << (v.name.empty() ? "(default)" : ce::Utf16ToUtf8(v.name)) << " = "
        << TypeName(v.type) << " " << DataText(v) << "\n";
  }
  for (const auto& subkey : subkeys) {
    ce::RegKeyId child = 0;
    // Opened relative to the parent's id, so the full path is never needed.
    if (LONG e = store.OpenKey(id, {subkey}, child); e != ERROR_SUCCESS) return e;
    if (LONG e = ShowKey(store, child, subkey, depth + 1, out); e != ERROR_SUCCESS) return e;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Makes a new device or, with --force, resets an existing one. The refusals for the directory and
// the options come before the first change on disk, so a refused call leaves everything as it was.
int InitCommand(Command& c) {
  // A DIR argument takes precedence over the chosen device, --device included.
  const fs::path dir = c.args.empty() ? c.device : fs::path(c.args[0]);
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (exists && !fs::is_directory(dir, ec)) return c.Fail(dir.string() + " is not a directory");
  // An existing but empty directory needs no --force.
  if (exists && !fs::is_empty(dir, ec) && !c.flags.count("force"))
    return c.Fail(dir.string() +
                  " is not empty; --force resets an existing device's properties and registry");
  // Starts from the defaults, not from an existing device.ini, so a property not given on a
  // --force call goes back to its default.
  ce::DeviceProperties props;
  if (auto it = c.options.find("oem-info"); it != c.options.end())
    props.oemInfo = ce::Utf8ToUtf16(it->second);
  if (auto it = c.options.find("module-path"); it != c.options.end())
    props.modulePath = ce::Utf8ToUtf16(it->second);
  if (auto it = c.options.find("code-page"); it != c.options.end()) {
    // Text that doesn't start with a number becomes 0 and goes through the same test.
    props.codePage = static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
    if (ce::IconvNameOfCodePage(props.codePage).empty())
      return c.Fail("--code-page must be 949, 65001, 1252 or 437");
  }
  for (const char* folder : {"Windows", "Temp", "프로그램 파일"}) {
    // Creates dir and fs/ on the way. A folder that exists already is no error and keeps its
    // files, which is how --force preserves them.
    fs::create_directories(dir / "fs" / folder, ec);
    if (ec) return c.Fail("can't create " + (dir / "fs" / folder).string() + ": " + ec.message());
  }
  // SQLite's write-ahead log and shared-memory files belong to the database and must go with it;
  // an old log must not be left beside a new registry.db. A file that isn't there is no error.
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    fs::remove(dir / file, ec);
  }
  if (!ce::SaveDeviceProperties(dir / "device.ini", props))
    return c.Fail("can't write " + (dir / "device.ini").string());
  // Opening the registry creates it, empty.
  auto store = ce::OpenSqliteRegistryStore(dir / "registry.db");
  std::vector<std::u16string> keys;
  // The list itself is not used. Asking for it brings a failure of the new store to light before
  // success is reported.
  if (LONG e = store->ListSubkeys(ce::RegistryStore::RootId(HKEY_LOCAL_MACHINE), keys);
      e != ERROR_SUCCESS)
    return c.Fail(RegistryErrorText(e));
  c.out << "created the device " << dir.string() << "\n";
  return 0;
}

int ShowCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  ce::DeviceProperties props;
  std::string propsError;
  // An unusable device.ini doesn't stop the command: the reason is printed and the files and
  // registry are still shown.
  const bool propsOk = ce::LoadDeviceProperties(c.device / "device.ini", props, propsError);
  c.out << "Device " << c.device.string() << "\n\nProperties (device.ini)\n";
  if (!propsOk) c.out << "  " << propsError << "; the defaults stand\n";
  c.out << "  oem_info      " << ce::Utf16ToUtf8(props.oemInfo) << "\n"
        << "  code_page     " << props.codePage << "\n"
        << "  module_path   " << ce::Utf16ToUtf8(props.modulePath) << "\n"
        << "  reboot_error  " << props.rebootError << "\n"
        << "  clock_offset  " << props.clockOffsetSeconds << "\n"
        << "  tcp_port_map  " << ce::TcpPortMapText(props.tcpPortMap) << "\n"
        << "  tcp_address_map  " << ce::TcpAddressMapText(props) << "\n\nFiles (fs/)\n";
  ShowFiles(c.device / "fs", "", c.out);
  c.out << "\nRegistry (registry.db)\n";
  // Uses the properties just printed, so the registry is read under the same settings the user
  // sees.
  ce::Env env(c.device, props, std::make_unique<ce::RealClock>());
  ce::RegistryStore& store = env.Service<ce::RegistryStore>();
  // Gathered first: a snapshot that meets a busy database starts again.
  std::ostringstream tree;
  // One snapshot spans all the root keys, so the tree shows a single state of the registry.
  const LONG e = store.Snapshot([&]() -> LONG {
    // Drops what an abandoned attempt wrote; without this its partial tree would appear ahead of
    // the complete one.
    tree.str("");
    for (const auto& [root, name] : RootKeys()) {
      if (LONG r = ShowKey(store, root, name, 1, tree); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  });
  // On an error none of the tree is printed, though the properties and files already have been.
  if (e != ERROR_SUCCESS) return c.Fail(RegistryErrorText(e));
  c.out << tree.str();
  return 0;
}

int PathCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  ce::Env env(c.device);
  // Must be in place before the path is resolved: ResolveDevicePath is given only the path, not
  // the device.
  ce::ScopedEnv scope(env);
  const ce::HostPathResult r = ce::ResolveDevicePath(ce::Utf8ToUtf16(c.args[0]));
  if (!r.ok) return c.Fail(c.args[0] + ": refused (error " + std::to_string(r.error) + ")");
  c.out << r.hostPath << "\n";
  return 0;
}

}  // namespace cedev
