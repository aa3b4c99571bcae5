#include "ce/device_properties.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "ce/text.h"

namespace ce {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool ParseUnsigned(const std::string& text, std::uint32_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool LoadDeviceProperties(const std::filesystem::path& iniPath, DeviceProperties& out,
                          std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(iniPath, ec)) return true;
  std::ifstream in(iniPath, std::ios::binary);
  if (!in) {
    error = iniPath.string() + ": cannot be read";
    return false;
  }
  DeviceProperties loaded = out;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' || trimmed[0] == '[') continue;
    const auto eq = trimmed.find('=');
    auto bad = [&](const std::string& why) {
      error = iniPath.string() + ":" + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return bad("expected key = value");
    const std::string key = Trim(trimmed.substr(0, eq));
    const std::string value = Trim(trimmed.substr(eq + 1));
    if (key == "oem_info") {
      loaded.oemInfo = Utf8ToUtf16(value);
    } else if (key == "code_page") {
      if (!ParseUnsigned(value, loaded.codePage) || IconvNameOfCodePage(loaded.codePage).empty())
        return bad("code_page must be 949, 65001, 1252 or 437");
    } else if (key == "module_path") {
      loaded.modulePath = Utf8ToUtf16(value);
    } else if (key == "reboot_error") {
      if (!ParseUnsigned(value, loaded.rebootError)) return bad("reboot_error must be a number");
    }
    // Unknown keys belong to later parts of the platform layer and are kept for them.
  }
  out = loaded;
  return true;
}

bool SaveDeviceProperties(const std::filesystem::path& iniPath, const DeviceProperties& props) {
  std::ofstream out(iniPath, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "; The emulated handset's properties.\n"
      << "[device]\n"
      << "oem_info = " << Utf16ToUtf8(props.oemInfo) << "\n"
      << "code_page = " << props.codePage << "\n"
      << "module_path = " << Utf16ToUtf8(props.modulePath) << "\n"
      << "reboot_error = " << props.rebootError << "\n";
  return static_cast<bool>(out.flush());
}

}  // namespace ce
