/*
 * Turns the description of a package into a setup record and then into a cabinet. SetupMaker
 * numbers files, registry values and shortcuts from 1 and lets them refer by id to strings,
 * folders and keys that are stored once. Files come before shortcuts because a shortcut finds its
 * target among the ids already given. BuildCab puts the written setup record first and the files
 * after it, each named by its id. Failures return false with the reason in `error`.
 */
#include "cab_builder.h"

#include <map>

#include "ce/text.h"
#include "setup_writer.h"

namespace cabmake {

namespace {

// Good for one Run only: Run clears the setup record but not the lookup maps, so a second one
// would hand out ids of entries that are gone. It keeps references, so description, record and
// error text must outlive it.
class SetupMaker {
 public:
  SetupMaker(const CabDescription& d, wceload::SetupFile& s, std::string& error) : d_(d), s_(s), error_(error) {}

  bool Run() {
    s_ = wceload::SetupFile{};
    if (!Text(d_.appName, s_.appName) || !Text(d_.provider, s_.provider)) return false;
    // An application "Demo" without a directory of its own goes to "%CE1%\Demo".
    const std::string installDir = d_.installDir.empty() ? "%CE1%\\" + d_.appName : d_.installDir;
    for (const CabFile& f : d_.files) {
      std::string name;
      if (!Text(f.name, name)) return false;
      std::uint16_t folder = 0;
      if (!Folder(Substitute(f.folder, installDir), folder)) return false;
      const auto id = static_cast<std::uint16_t>(s_.files.size() + 1);
      // MemberName writes the id as three digits. Checking at each file also stops long before the
      // 16-bit id could wrap.
      if (id > 999) return Fail("a CAB holds at most 999 files");
      s_.files.push_back({id, folder, f.flags, name});
    }
    for (const CabValue& v : d_.values) {
      const std::string key = Substitute(v.key, installDir);
      // Values under the same root and key share one hive entry. The key is compared after
      // substitution, so "%InstallDir%" and the same path written out meet in one entry.
      auto hive = hives_.find({v.root, key});
      if (hive == hives_.end()) {
        std::vector<std::uint16_t> ids;
        if (!Path(key, ids)) return false;
        const auto id = static_cast<std::uint16_t>(s_.hives.size() + 1);
        s_.hives.push_back({id, static_cast<std::uint16_t>(v.root), ids});
        hive = hives_.emplace(std::make_pair(v.root, key), id).first;
      }
      wceload::SetupRegValue value{static_cast<std::uint16_t>(s_.values.size() + 1), hive->second, 0, v.flags, {}, {}};
      if (!Text(v.name, value.name)) return false;
      // Strings get the macro replaced and are converted to the code page, multi-strings are only
      // converted, and data of other types is taken over byte for byte.
      const std::uint32_t type = v.flags & wceload::kRegTypeMask;
      if (type == wceload::kRegString) {
        if (!Text(Substitute(v.data, installDir), value.data)) return false;
      } else if (type == wceload::kRegMultiString) {
        if (!Text(v.data, value.data)) return false;
      } else {
        value.data = v.data;
      }
      s_.values.push_back(std::move(value));
    }
    for (const CabShortcut& l : d_.shortcuts) {
      wceload::SetupLink link{static_cast<std::uint16_t>(s_.links.size() + 1), 0, 0,
                              l.toFolder ? wceload::kLinkToFolder : wceload::kLinkToFile, {}};
      if (!Path(l.name, link.stringIds) || !MacroNumber(l.folder, link.baseFolder)) return false;
      if (l.toFolder) {
        if (!Folder(Substitute(l.target, installDir), link.targetId)) return false;
      } else {
        for (std::size_t i = 0; i < d_.files.size(); ++i) {
          if (d_.files[i].name != l.target) continue;
          // Ids begin at 1, so a nonzero targetId means an earlier match. The loop runs on after a
          // match to notice a second file of that name in another folder, where the choice would
          // be ambiguous.
          if (link.targetId) return Fail("shortcut " + l.name + ": more than one file is named " + l.target);
          link.targetId = s_.files[i].id;
        }
        if (!link.targetId) return Fail("shortcut " + l.name + ": no file is named " + l.target);
      }
      s_.links.push_back(std::move(link));
    }
    // Ids are cast to 16 bits as they are given out, so they may have wrapped by now; failing here
    // keeps such a record from being used. Hives need no check, since each was made for a value.
    if (s_.strings.size() > 0xFFFF || s_.folders.size() > 0xFFFF || s_.values.size() > 0xFFFF)
      return Fail("the description has more entries than a setup file can count");
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  static std::string Substitute(const std::string& text, const std::string& installDir) {
    static const std::string kMacro = "%InstallDir%";
    std::string out = text;
    // The search goes on behind the inserted text, so an install directory that itself contains
    // the macro can't make this loop forever.
    for (std::size_t at = out.find(kMacro); at != std::string::npos; at = out.find(kMacro, at + installDir.size()))
      out.replace(at, kMacro.size(), installDir);
    return out;
  }

  bool Text(const std::string& utf8, std::string& out) {
    out.clear();
    // WideCharToMultiByte treats a length of zero as an error, so empty text is settled first.
    if (utf8.empty()) return true;
    const std::u16string wide = ce::Utf8ToUtf16(utf8);
    BOOL lossy = FALSE;
    // The first call only measures and the second converts. `lossy` reports a character the code
    // page lacks, which fails the build instead of putting a substitute character into a name.
    const int n = WideCharToMultiByte(d_.codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    out.assign(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n <= 0 || WideCharToMultiByte(d_.codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, &lossy) != n ||
        lossy)
      return Fail("\"" + utf8 + "\" can't be written in code page " + std::to_string(d_.codePage));
    return true;
  }

  // Equal texts share one id, so "%CE1%\Demo" and "%CE1%\Demo\Data" need three strings, not five.
  std::uint16_t StringId(const std::string& text) {
    auto it = strings_.find(text);
    if (it != strings_.end()) return it->second;
    const auto id = static_cast<std::uint16_t>(s_.strings.size() + 1);
    s_.strings.push_back({id, text});
    strings_.emplace(text, id);
    return id;
  }

  // A "\"-separated path as string ids, one per name.
  bool Path(const std::string& utf8, std::vector<std::uint16_t>& ids) {
    std::string text;
    if (!Text(utf8, text)) return false;
    ids.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t next = std::min(text.find('\\', at), text.size());
      // Empty names are dropped, so leading, doubled and trailing backslashes add nothing. A text
      // of only backslashes yields no ids and fails below.
      if (next > at) ids.push_back(StringId(text.substr(at, next - at)));
      at = next + 1;
    }
    if (ids.empty()) return Fail("an empty folder or key");
    return true;
  }

  bool Folder(const std::string& utf8, std::uint16_t& id) {
    // The lookup uses the text as given, so "A" and "A\" become two folders with the same string
    // ids.
    auto it = folders_.find(utf8);
    if (it != folders_.end()) {
      id = it->second;
      return true;
    }
    std::vector<std::uint16_t> ids;
    if (!Path(utf8, ids)) return false;
    id = static_cast<std::uint16_t>(s_.folders.size() + 1);
    s_.folders.push_back({id, ids});
    folders_.emplace(utf8, id);
    return true;
  }

  bool MacroNumber(const std::string& macro, std::uint16_t& number) {
    unsigned n = 0;
    if (macro.size() < 6 || macro.compare(0, 3, "%CE") != 0 || macro.back() != '%' ||
        std::sscanf(macro.c_str(), "%%CE%u%%", &n) != 1 || n == 0 || n > 999)
      return Fail("a shortcut's folder must be a %CEn% macro, not " + macro);
    number = static_cast<std::uint16_t>(n);
    return true;
  }

  const CabDescription& d_;
  wceload::SetupFile& s_;
  std::string& error_;
  std::map<std::string, std::uint16_t> strings_;
  std::map<std::string, std::uint16_t> folders_;
  std::map<std::pair<unsigned, std::string>, std::uint16_t> hives_;
};

// The 8.3 name of a member: the first eight letters or digits of `name`, padded on the left with
// "0", and the id as three digits.
std::string MemberName(const std::string& name, unsigned id) {
  // "My App.exe" with id 7 gives "000MyApp.007": the space is skipped, the first dot ends the
  // stem, and three zeros fill it to eight. Names with equal stems still differ by their id.
  std::string stem;
  for (char c : name) {
    if (stem.size() == 8 || c == '.') break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) stem += c;
  }
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03u", id);
  return std::string(8 - stem.size(), '0') + stem + suffix;
}

}  // namespace

bool DescribeSetup(const CabDescription& description, wceload::SetupFile& setup, std::string& error) {
  return SetupMaker(description, setup, error).Run();
}

bool BuildCab(const CabDescription& description, std::string& cab, std::string& error) {
  wceload::SetupFile setup;
  if (!DescribeSetup(description, setup, error)) return false;
  std::vector<RawMember> members;
  // Id 0 is free for the setup record because file ids begin at 1.
  members.push_back({MemberName(description.appName, 0), WriteSetupFile(setup)});
  // The two lists run in step: Run adds exactly one setup file per described file, in the same
  // order, or fails.
  for (std::size_t i = 0; i < description.files.size(); ++i)
    members.push_back({MemberName(description.files[i].name, setup.files[i].id), description.files[i].bytes});
  return BuildCabinet(members, description.compress, cab, error);
}

}  // namespace cabmake
