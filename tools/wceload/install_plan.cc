/*
 * Turns a cabinet's members into the files, shortcuts and registry values to write. Run finds the
 * member ending in .000, has ParseSetupFile read it into setup_, then Files, Links and Values
 * append to the plan in that order. Files records the resolved paths in paths_, which Links reads
 * for its targets, and both claim their paths in one set, so a file and a shortcut can't land on
 * the same name. The device's present files and values are consulted where an entry's flags depend
 * on them. The first failure sets the error and ends the run.
 */
#include "install_plan.h"

#include <map>
#include <set>

#include "ce/case_fold.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "device_folders.h"

namespace wceload {

namespace {

// The processors of the handsets (ARM) and 0, "any".
constexpr std::uint32_t kArchitectures[] = {0, 1824, 2080, 2336, 2577, 70001};

// File flags of the .inf's CopyFiles: the prompts (no use without a user), no overwrite, replace
// only, and the reference count of shared files, which this handset doesn't keep.
constexpr std::uint32_t kWarnIfSkip = 0x1, kNoSkip = 0x2, kNoVersionDialog = 0x4, kNoOverwrite = 0x10,
                        kNoDateDialog = 0x20, kReplaceOnly = 0x400, kShared = 0x40000000, kSelfRegister = 0x80000000;
// A flag outside this mask makes Files refuse the entry: 0x8, for one, is not in it.
constexpr std::uint32_t kKnownFileFlags =
    kWarnIfSkip | kNoSkip | kNoVersionDialog | kNoOverwrite | kNoDateDialog | kReplaceOnly | kShared | kSelfRegister;

// A member belongs to file 7 when its name ends in ".007" with at least one character before the
// dot. The parser refuses file ids above 999, so the suffix has exactly the four characters that
// are compared.
bool EndsWithNumber(const std::string& name, unsigned number) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03u", number);
  return name.size() > 4 && name.compare(name.size() - 4, 4, suffix) == 0;
}

// The first call asks for the length and the second converts. Lengths are passed explicitly, so
// zeros inside the text survive, which multi-strings depend on; a failed conversion gives an empty
// string.
std::u16string Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Low byte first, as the registry holds its text: u"A" gives 41 00. No terminator is added here;
// callers append it to the text beforehand.
std::string Bytes(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string Narrow(const std::u16string& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool HasControl(const std::u16string& text) {
  for (char16_t c : text) {
    if (c < 0x20) return true;
  }
  return false;
}

// Good for one Run: destinations_ is not cleared, so a second would find its own paths already
// claimed.
class Planner {
 public:
  Planner(const std::vector<CabinetMember>& members, InstallPlan& plan, std::string& error)
      : members_(members), plan_(plan), error_(error) {}

  bool Run() {
    const CabinetMember* setupMember = nullptr;
    // The scan goes on after a match so that a second .000 member is noticed.
    for (const CabinetMember& m : members_) {
      if (!EndsWithNumber(m.name, 0)) continue;
      if (setupMember) return Fail("the cabinet holds more than one setup file (.000)");
      setupMember = &m;
    }
    if (!setupMember) return Fail("the cabinet holds no setup file (.000)");
    if (!ParseSetupFile(setupMember->bytes, setup_, error_)) return false;
    bool knownProcessor = false;
    for (std::uint32_t a : kArchitectures) knownProcessor |= a == setup_.architecture;
    if (!knownProcessor) return Fail("setup file: processor " + std::to_string(setup_.architecture) + " is not this handset's (ARM)");
    plan_.appName = ce::Utf16ToUtf8(Wide(setup_.appName));
    return Files() && Links() && Values();
  }

 private:
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  // The parser has checked the folder ids of files and of shortcuts to folders, so FindFolder
  // finds them and a false return carries ResolveFolder's error.
  bool Folder(std::uint16_t id, std::u16string& folder) {
    const SetupFolder* f = setup_.FindFolder(id);
    return f && ResolveFolder(setup_.JoinStrings(f->stringIds), setup_.appName, folder, error_);
  }

  bool Claim(const std::u16string& path) {
    if (!destinations_.insert(ce::FoldCase(path)).second)
      return Fail(ce::Utf16ToUtf8(path) + " is given twice (names compare without regard to case)");
    return true;
  }

  bool Files() {
    for (const SetupFileEntry& file : setup_.files) {
      const std::string which = "setup file: file " + std::to_string(file.id) + " (" + file.name + "): ";
      if (file.flags & ~kKnownFileFlags) return Fail(which + "flags " + std::to_string(file.flags) + " are not known");
      if (file.flags & kSelfRegister) return Fail(which + "it asks to be self-registered, which this handset can't run");
      const CabinetMember* member = nullptr;
      for (const CabinetMember& m : members_) {
        if (!EndsWithNumber(m.name, file.id)) continue;
        if (member) return Fail(which + "more than one member of the cabinet ends in its number");
        member = &m;
      }
      if (!member) return Fail(which + "the cabinet holds no member for it");
      std::u16string folder, name, path;
      if (!Folder(file.folderId, folder) || !ResolveFileName(file.name, name, error_) ||
          !JoinDevicePath(folder, name, path, error_)) {
        error_ = which + error_;
        return false;
      }
      // Claimed and recorded before the overwrite flags are looked at: a file left out of the plan
      // still blocks its name for other entries, and a shortcut to it still finds its path.
      if (!Claim(path)) return false;
      paths_[file.id] = path;
      // A folder of that name counts as existing too. With both flags below set, one of the two
      // tests drops the file whatever the answer.
      const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
      if ((file.flags & kNoOverwrite) && exists) continue;
      if ((file.flags & kReplaceOnly) && !exists) continue;
      plan_.files.push_back({path, member->bytes, std::to_string(member->bytes.size()) + " bytes"});
    }
    return true;
  }

  bool Links() {
    for (const SetupLink& link : setup_.links) {
      const std::string which = "setup file: shortcut " + std::to_string(link.id) + ": ";
      // Base folder 0 means the application's own install folder; other numbers go to MacroFolder,
      // whose empty answer is refused below.
      std::u16string base = link.baseFolder == 0 ? std::u16string() : MacroFolder(link.baseFolder);
      if (link.baseFolder == 0 && !ResolveFolder("%InstallDir%", setup_.appName, base, error_)) return Fail(which + error_);
      if (base.empty()) return Fail(which + "this handset has no folder %CE" + std::to_string(link.baseFolder) + "%");
      // The shortcut's own name may name folders below its base.
      std::u16string folder, path;
      // The backslash put in front gives ResolveFolder a path from the root, and substr(1) takes
      // it off again so the name can go below the base. A base that is the root itself is passed
      // on as empty.
      if (!ResolveFolder("\\" + setup_.JoinStrings(link.stringIds), setup_.appName, folder, error_) ||
          !JoinDevicePath(base == u"\\" ? u"" : base, folder.substr(1) + u".lnk", path, error_))
        return Fail(which + error_);
      if (!Claim(path)) return false;
      std::u16string target;
      if (link.kind == kLinkToFile) {
        // The lookup can't miss: the parser checked that the target file exists, and Files has
        // stored a path for it, planned or not.
        target = paths_.at(link.targetId);
      } else if (!Folder(link.targetId, target)) {
        return Fail(which + error_);
      }
      const std::u16string command = u"\"" + target + u"\"";
      // The number counts the quoted command, quotes included: \Windows\a.exe has 14 characters,
      // so the text is 16#"\Windows\a.exe".
      const std::string bytes = std::to_string(command.size()) + "#" + Narrow(command);
      plan_.files.push_back({path, bytes, "shortcut to " + ce::Utf16ToUtf8(target)});
    }
    return true;
  }

  bool Values() {
    std::set<std::u16string> seen;
    for (const SetupRegValue& value : setup_.values) {
      const std::string which = "setup file: registry value " + std::to_string(value.id) + ": ";
      // The dereference relies on the parser having checked that the value's hive id exists.
      const SetupHive& hive = *setup_.FindHive(value.hiveId);
      RegistryWrite write;
      write.root = hive.root;
      write.key = Wide(setup_.JoinStrings(hive.stringIds));
      write.name = Wide(value.name);
      if (HasControl(write.key) || HasControl(write.name)) return Fail(which + "its key or name holds a control character");
      // The root's digit goes first because one path under two roots is two keys: root 3, key
      // Software\App and name Run are compared as 3\Software\App\\Run, case folded. The test
      // precedes the no-clobber one, so a repeat is refused even if the value would be left out.
      if (!seen.insert(ce::FoldCase(std::u16string(1, static_cast<char16_t>(u'0' + hive.root)) + u"\\" + write.key + u"\\\\" + write.name)).second)
        return Fail(which + "it is given twice");
      std::string shown;
      switch (value.flags & kRegTypeMask) {
        case kRegString:
          write.type = REG_SZ;
          // The parser took the terminator off, and REG_SZ data includes it: "Hi" becomes 48 00 69
          // 00 00 00.
          write.data = Bytes(Wide(value.data) + u'\0');
          shown = "\"" + ce::Utf16ToUtf8(Wide(value.data)) + "\"";
          break;
        case kRegMultiString:
          write.type = REG_MULTI_SZ;
          // The strings still carry their own terminators; this adds back the one that ends the
          // list.
          write.data = Bytes(Wide(value.data) + u'\0');
          shown = "(multi-string)";
          break;
        case kRegDword: {
          write.type = REG_DWORD;
          write.data = value.data;
          const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i])); };
          // Lowest byte first: 01 02 00 00 shows as 1 + 2 * 256 = 513. The parser has made sure
          // there are four bytes.
          shown = "dword:" + std::to_string(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
          break;
        }
        default:
          write.type = REG_BINARY;
          write.data = value.data;
          shown = "(" + std::to_string(value.data.size()) + " bytes)";
          break;
      }
      // A value already present is left alone and enters neither list, so valueLines and values
      // stay in step, one line to a value.
      if (value.flags & kRegNoClobber) {
        HKEY key = nullptr;
        bool present = false;
        if (RegOpenKeyExW(RootKey(write.root), write.key.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
          present = RegQueryValueExW(key, write.name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
          RegCloseKey(key);
        }
        if (present) continue;
      }
      plan_.valueLines.push_back(std::string(RootName(write.root)) + "\\" + ce::Utf16ToUtf8(write.key) + " " +
                                 (write.name.empty() ? std::string("(default)") : ce::Utf16ToUtf8(write.name)) + " = " + shown);
      plan_.values.push_back(std::move(write));
    }
    return true;
  }

  const std::vector<CabinetMember>& members_;
  InstallPlan& plan_;
  std::string& error_;
  SetupFile setup_;
  std::set<std::u16string> destinations_;
  // By file id, with the files that the flags kept out of the plan.
  std::map<std::uint16_t, std::u16string> paths_;
};

}  // namespace

// After a failure the plan can hold entries worked out before it, so use it only when this returns
// true.
bool MakeInstallPlan(const std::vector<CabinetMember>& members, InstallPlan& plan, std::string& error) {
  plan = InstallPlan{};
  return Planner(members, plan, error).Run();
}

}  // namespace wceload
