/*
 * Turns a typed key path into a root id plus a list of names, and back into text. One table of the
 * four roots serves both directions: parsing accepts the long or short name in any ASCII case,
 * while writing uses the long name. "hklm\A\B" thus becomes the HKEY_LOCAL_MACHINE id with {A, B}
 * and is written as "HKEY_LOCAL_MACHINE\A\B".
 */
#include "key_path.h"

#include "ce/text.h"

namespace cedev {

namespace {

struct RootName {
  const char16_t* longName;
  const char16_t* shortName;
  HKEY handle;
};

// The order here is the order of RootKeys, and so of the registry listing and a full export.
const RootName kRoots[] = {
    {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
    {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_USERS", u"HKU", HKEY_USERS},
};

bool SameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::pair<ce::RegKeyId, std::u16string>>& RootKeys() {
  static const auto roots = [] {
    std::vector<std::pair<ce::RegKeyId, std::u16string>> list;
    for (const auto& r : kRoots) list.emplace_back(ce::RegistryStore::RootId(r.handle), r.longName);
    return list;
  }();
  return roots;
}

bool ParseKeyPath(std::u16string_view text, KeyPath& out, std::string& error) {
  const std::size_t slash = text.find(u'\\');
  // Without a backslash `slash` is npos, and substr then takes the whole text as the root.
  const std::u16string_view root = text.substr(0, slash);
  out = KeyPath{};
  for (const auto& r : kRoots) {
    if (SameAscii(root, r.longName) || SameAscii(root, r.shortName))
      out.root = ce::RegistryStore::RootId(r.handle);
  }
  // KeyPath's initial 0 stands for "no root matched".
  if (out.root == 0) {
    error = "unknown root key \"" + ce::Utf16ToUtf8(std::u16string(root)) +
            "\" (use HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS or "
            "HKLM, HKCU, HKCR, HKU)";
    return false;
  }
  if (slash == std::u16string_view::npos) return true;
  if (ce::SplitKeyPath(text.substr(slash + 1), out.names) != ERROR_SUCCESS) {
    error = "empty key name in \"" + ce::Utf16ToUtf8(std::u16string(text)) + "\"";
    return false;
  }
  return true;
}

std::u16string KeyPathText(const KeyPath& path) {
  std::u16string text;
  for (const auto& [id, name] : RootKeys())
    if (id == path.root) text = name;
  for (const auto& name : path.names) text += u"\\" + name;
  return text;
}

}  // namespace cedev
