/*
 * Turns the folder and file names of a setup file into device paths. ResolveFolder converts the
 * 8-bit text to UTF-16, replaces a leading macro with its folder and then rebuilds the path one
 * name at a time, so that each part passes IsPlainName before it is appended. ResolveFileName
 * applies the same check to a single name, and JoinDevicePath puts folder and name together. These
 * three report a refusal by returning false and setting `error`, and they touch no file.
 */
#include "device_folders.h"

#include "ce/text.h"
#include "ce/types.h"

namespace wceload {

namespace {

struct Macro {
  unsigned number;
  const char16_t* folder;
};

// The folders of this handset's %CEn% numbers. The program files folder carries the Korean
// name the handsets give it; folders under \Windows keep their system names.
constexpr Macro kMacros[] = {
    {1, u"\\프로그램 파일"},
    {2, u"\\Windows"},
    {4, u"\\Windows\\StartUp"},
    {5, u"\\My Documents"},
    {11, u"\\Windows\\Start Menu\\Programs"},
    {15, u"\\Windows\\Fonts"},
    {17, u"\\Windows\\Start Menu"},
};

// The first call only counts the units and the second fills the string. MB_ERR_INVALID_CHARS makes
// bad bytes fail instead of being replaced, and empty text returns early because
// MultiByteToWideChar treats a zero length as an error.
bool FromCodePage(const std::string& text, std::u16string& out) {
  out.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             reinterpret_cast<LPWSTR>(out.data()), n) == n;
}

bool IsPlainName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    // Control characters also have to stay out because the install journal separates its fields
    // with tabs and its records with line ends.
    if (c < 0x20 || c == 0x7F) return false;
    for (char16_t bad : std::u16string_view(u"/:*?\"<>|\\")) {
      if (c == bad) return false;
    }
  }
  return true;
}

// Lower-case ASCII, for the macro names, which the .inf writes in any case.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return text;
}

}  // namespace

std::u16string MacroFolder(unsigned number) {
  for (const Macro& m : kMacros) {
    if (m.number == number) return m.folder;
  }
  return {};
}

bool ResolveFileName(const std::string& name, std::u16string& out, std::string& error) {
  if (!FromCodePage(name, out) || !IsPlainName(out)) {
    error = "\"" + name + "\" is not a plain file name";
    return false;
  }
  return true;
}

bool ResolveFolder(const std::string& text, const std::string& appName, std::u16string& folder, std::string& error) {
  std::u16string wide;
  if (!FromCodePage(text, wide)) {
    error = "folder \"" + text + "\" is not a text of the handset's code page";
    return false;
  }
  // Holds what follows the macro, or the whole text if there is none. Past the checks below it is
  // empty or begins with a backslash, which the loop over the names relies on.
  std::u16string rest;
  if (!wide.empty() && wide[0] == u'%') {
    const std::size_t end = wide.find(u'%', 1);
    if (end == std::u16string::npos) {
      error = "folder \"" + text + "\": a macro without its closing %";
      return false;
    }
    const std::u16string macro = Lower(wide.substr(0, end + 1));
    rest = wide.substr(end + 1);
    if (macro == u"%installdir%") {
      std::u16string app;
      if (!ResolveFileName(appName, app, error)) {
        error = "folder \"" + text + "\": %InstallDir% needs the application's name, and " + error;
        return false;
      }
      folder = MacroFolder(1) + u"\\" + app;
    } else {
      unsigned number = 0;
      bool digits = macro.size() >= 5 && macro.compare(0, 3, u"%ce") == 0;
      // Stops before the closing % and takes at most three digits, so `number` stays within 999.
      // For "%ce11%" it goes 1, then 11, which MacroFolder maps to the Programs folder.
      for (std::size_t i = 3; digits && i + 1 < macro.size(); ++i) {
        digits = macro[i] >= u'0' && macro[i] <= u'9' && i < 6;
        number = number * 10 + (macro[i] - u'0');
      }
      folder = digits ? MacroFolder(number) : std::u16string();
      if (folder.empty()) {
        error = "folder \"" + text + "\": this handset has no folder for its macro";
        return false;
      }
    }
    if (!rest.empty() && rest[0] != u'\\') {
      error = "folder \"" + text + "\": a name runs into its macro";
      return false;
    }
  } else if (!wide.empty() && wide[0] == u'\\') {
    rest = wide;
  } else {
    error = "folder \"" + text + "\" starts at neither a macro nor the root";
    return false;
  }
  // Each name after the start, "\"-separated; one trailing "\" is allowed.
  if (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  std::size_t at = 0;
  while (at < rest.size()) {
    // `at` stands on the backslash before a name. For "\A\B" the names start after positions 0 and
    // 2; for "\A\\B" the second name is empty and gets refused.
    const std::size_t next = rest.find(u'\\', at + 1);
    const std::u16string name = rest.substr(at + 1, next == std::u16string::npos ? std::u16string::npos : next - at - 1);
    if (!IsPlainName(name)) {
      error = "folder \"" + text + "\" holds the name \"" + ce::Utf16ToUtf8(name) + "\", which is not a plain name";
      return false;
    }
    folder += u"\\" + name;
    if (next == std::u16string::npos) break;
    at = next;
  }
  if (folder.empty()) folder = u"\\";
  // MAX_PATH is 260 and counts the terminating null, so 259 units are the most that pass.
  if (folder.size() >= MAX_PATH) {
    error = "folder \"" + text + "\" is too long for the handset";
    return false;
  }
  return true;
}

bool JoinDevicePath(const std::u16string& folder, const std::u16string& name, std::u16string& path, std::string& error) {
  // The root already ends in a backslash: "\" and "a.txt" give "\a.txt", while "\Windows" gives
  // "\Windows\a.txt".
  path = folder == u"\\" ? folder + name : folder + u"\\" + name;
  if (path.size() >= MAX_PATH) {
    error = ce::Utf16ToUtf8(path) + " is too long for the handset";
    return false;
  }
  return true;
}

}  // namespace wceload
