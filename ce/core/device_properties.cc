#include "ce/device_properties.h"

#include <algorithm>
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

bool ParsePort(const std::string& text, std::uint16_t& port) {
  std::uint32_t value = 0;
  if (!ParseUnsigned(text, value) || value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// "FROM:TO" pairs separated by commas or blanks; an empty text maps nothing. False, with
// `why`, for a pair that isn't two ports or a port mapped twice.
bool ParseTcpPortMap(const std::string& text, std::map<std::uint16_t, std::uint16_t>& map,
                     std::string& why) {
  std::map<std::uint16_t, std::uint16_t> parsed;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(", \t", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    const std::string pair = text.substr(at, end - at);
    at = end;
    const std::size_t colon = pair.find(':');
    std::uint16_t from = 0, to = 0;
    if (colon == std::string::npos || !ParsePort(pair.substr(0, colon), from) ||
        !ParsePort(pair.substr(colon + 1), to)) {
      why = "tcp_port_map takes FROM:TO pairs of ports 1 to 65535, not \"" + pair + "\"";
      return false;
    }
    if (!parsed.emplace(from, to).second) {
      why = "tcp_port_map maps port " + std::to_string(from) + " twice";
      return false;
    }
  }
  map = std::move(parsed);
  return true;
}

}  // namespace

std::uint16_t MappedTcpPort(const DeviceProperties& props, std::uint16_t port) {
  const auto it = props.tcpPortMap.find(port);
  return it == props.tcpPortMap.end() ? port : it->second;
}

std::string TcpPortMapText(const std::map<std::uint16_t, std::uint16_t>& map) {
  std::string text;
  for (const auto& [from, to] : map) {
    if (!text.empty()) text += ", ";
    text += std::to_string(from) + ":" + std::to_string(to);
  }
  return text;
}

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
    } else if (key == "fault_crash_after") {
      if (!ParseUnsigned(value, loaded.faultCrashAfter)) return bad("fault_crash_after must be a number");
    } else if (key == "fault_disk_full_from") {
      if (!ParseUnsigned(value, loaded.faultDiskFullFrom)) return bad("fault_disk_full_from must be a number");
    } else if (key == "tcp_port_map") {
      std::string why;
      if (!ParseTcpPortMap(value, loaded.tcpPortMap, why)) return bad(why);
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
      << "reboot_error = " << props.rebootError << "\n"
      << "tcp_port_map = " << TcpPortMapText(props.tcpPortMap) << "\n"
      << "fault_crash_after = " << props.faultCrashAfter << "\n"
      << "fault_disk_full_from = " << props.faultDiskFullFrom << "\n";
  return static_cast<bool>(out.flush());
}

}  // namespace ce
