/*
 * Keeps the emulated handset's properties as "key = value" text and answers how a TCP port or
 * address is redirected. Loading works on a copy of the caller's properties and hands it over only
 * once the last line has passed, so a refused file changes nothing for the caller. The list
 * parsers follow the same rule, collecting pairs in locals before they store them. Saving writes
 * lists through the two text functions, whose form the parsers read back.
 */
#include "ce/device_properties.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "ce/text.h"

namespace ce {

namespace {

// Carriage return counts as a blank because the file is opened in binary mode, where a line ending
// in CR LF keeps its CR after getline. Text of blanks alone gives an empty string.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// True only if the whole text is one decimal number that fits 32 bits: from_chars skips no blanks
// and takes no sign, and the end check refuses "12x". In that last case `out` already holds 12, so
// callers must not use it after false.
bool ParseUnsigned(const std::string& text, std::uint32_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// The number is read into 32 bits first, so 65536 is refused by the range check instead of
// wrapping to 0 in the cast. `port` is written only on success.
bool ParsePort(const std::string& text, std::uint16_t& port) {
  std::uint32_t value = 0;
  if (!ParseUnsigned(text, value) || value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The items of a list separated by commas or blanks.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  // Each round starts at the next character that isn't a separator, so "80:8080,, 81:8081" gives
  // two items and never an empty one. The last item has no separator after it; min then turns npos
  // into the text's size.
  while ((at = text.find_first_not_of(", \t", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    items.push_back(text.substr(at, end - at));
    at = end;
  }
  return items;
}

// "FROM:TO" pairs separated by commas or blanks; an empty text maps nothing. False, with
// `why`, for a pair that isn't two ports or a port mapped twice.
bool ParseTcpPortMap(const std::string& text, std::map<std::uint16_t, std::uint16_t>& map,
                     std::string& why) {
  std::map<std::uint16_t, std::uint16_t> parsed;
  for (const std::string& pair : Items(text)) {
    const std::size_t colon = pair.find(':');
    std::uint16_t from = 0, to = 0;
    // The npos test must come first, since both substr calls rely on a real colon. A colon at
    // either end leaves an empty part, and "80:81:82" leaves "81:82"; ParsePort refuses both.
    if (colon == std::string::npos || !ParsePort(pair.substr(0, colon), from) ||
        !ParsePort(pair.substr(colon + 1), to)) {
      why = "tcp_port_map takes FROM:TO pairs of ports 1 to 65535, not \"" + pair + "\"";
      return false;
    }
    // emplace keeps the first pair and reports the clash, so even an identical repeat is refused.
    if (!parsed.emplace(from, to).second) {
      why = "tcp_port_map maps port " + std::to_string(from) + " twice";
      return false;
    }
  }
  map = std::move(parsed);
  return true;
}

// Four decimal numbers 0 to 255 separated by dots, and nothing else: the map is written by
// people and tools, and the short and octal forms inet_addr also reads would only hide typos.
bool ParseDottedAddress(const std::string& text, std::uint32_t& address) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part runs to the end of the text rather than to a dot, so in "1.2.3.4.5" it is
    // "4.5", which ParseUnsigned refuses. "1.2.3" fails earlier, when no third dot is found.
    const std::size_t end = part < 3 ? text.find('.', at) : text.size();
    if (end == std::string::npos || end == at || end - at > 3) return false;
    std::uint32_t number = 0;
    if (!ParseUnsigned(text.substr(at, end - at), number) || number > 255) return false;
    value = (value << 8) | number;
    at = end + 1;
  }
  address = value;
  return true;
}

std::string DottedAddress(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "FROM:TO" pairs of dotted addresses separated by commas or blanks, FROM "*" standing for every
// address without a pair of its own; an empty text maps nothing. False, with `why`, for a pair
// that isn't two addresses, an address (or "*") mapped twice, or a TO address outside loopback:
// an emulated handset is never a way to send traffic elsewhere.
bool ParseTcpAddressMap(const std::string& text, DeviceProperties& props, std::string& why) {
  std::map<std::uint32_t, std::uint32_t> parsed;
  std::optional<std::uint32_t> others;
  for (const std::string& pair : Items(text)) {
    const std::size_t colon = pair.find(':');
    // For "*" the FROM address is not parsed and `from` stays 0, so it must not be used as a key.
    const bool any = colon == 1 && pair[0] == '*';
    std::uint32_t from = 0, to = 0;
    if (colon == std::string::npos || (!any && !ParseDottedAddress(pair.substr(0, colon), from)) ||
        !ParseDottedAddress(pair.substr(colon + 1), to)) {
      why = "tcp_address_map takes FROM:TO pairs of dotted addresses (a.b.c.d, FROM may be *), not \"" +
            pair + "\"";
      return false;
    }
    if ((to >> 24) != 127) {
      why = "tcp_address_map sends connections to loopback addresses (127.x.x.x) only, not to " +
            DottedAddress(to);
      return false;
    }
    // The conditional runs emplace only for a real address; a "*" pair would otherwise enter the
    // map as 0.0.0.0.
    if (any ? others.has_value() : !parsed.emplace(from, to).second) {
      why = "tcp_address_map maps " + (any ? std::string("*") : DottedAddress(from)) + " twice";
      return false;
    }
    if (any) others = to;
  }
  // Both fields are replaced together, so an empty text also clears a "*" target set before.
  props.tcpAddressMap = std::move(parsed);
  props.tcpAddressOthers = others;
  return true;
}

}  // namespace

std::uint32_t MappedTcpAddress(const DeviceProperties& props, std::uint32_t address) {
  const auto it = props.tcpAddressMap.find(address);
  if (it != props.tcpAddressMap.end()) return it->second;
  return props.tcpAddressOthers.value_or(address);
}

// Pairs come out in ascending order of FROM with "*" last, wherever it stood in the text that was
// read.
std::string TcpAddressMapText(const DeviceProperties& props) {
  std::string text;
  for (const auto& [from, to] : props.tcpAddressMap) {
    if (!text.empty()) text += ", ";
    text += DottedAddress(from) + ":" + DottedAddress(to);
  }
  if (props.tcpAddressOthers) text += (text.empty() ? "*:" : ", *:") + DottedAddress(*props.tcpAddressOthers);
  return text;
}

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
  // A missing file is no error: the caller's values stand.
  if (!std::filesystem::exists(iniPath, ec)) return true;
  std::ifstream in(iniPath, std::ios::binary);
  if (!in) {
    error = iniPath.string() + ": cannot be read";
    return false;
  }
  // Starting from the caller's values lets a key that the file leaves out keep its value.
  DeviceProperties loaded = out;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // A UTF-8 byte order mark is not a blank to Trim, so left in place it would become part of the
    // first line's key or hide its "[" or ";".
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string trimmed = Trim(line);
    // Section headers are skipped like comments, so a key means the same under any section.
    // Comment signs count only at the start of a line; after a value they are part of it.
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' || trimmed[0] == '[') continue;
    const auto eq = trimmed.find('=');
    // Returns false so that a caller can set the message and leave in one statement.
    auto bad = [&](const std::string& why) {
      error = iniPath.string() + ":" + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return bad("expected key = value");
    // The first "=" splits the line, so a value may itself contain "=".
    const std::string key = Trim(trimmed.substr(0, eq));
    const std::string value = Trim(trimmed.substr(eq + 1));
    if (key == "oem_info") {
      loaded.oemInfo = Utf8ToUtf16(value);
    } else if (key == "code_page") {
      // The code page must be stored before the second test, which asks whether the text
      // conversion has a name for it.
      if (!ParseUnsigned(value, loaded.codePage) || IconvNameOfCodePage(loaded.codePage).empty())
        return bad("code_page must be 949, 65001, 1252 or 437");
    } else if (key == "module_path") {
      loaded.modulePath = Utf8ToUtf16(value);
    } else if (key == "reboot_error") {
      if (!ParseUnsigned(value, loaded.rebootError)) return bad("reboot_error must be a number");
    } else if (key == "random_seed") {
      std::uint32_t seed = 0;
      // An empty value removes a seed the caller passed in; it is also what saving writes when no
      // seed is set.
      if (value.empty()) {
        loaded.randomSeed.reset();
      } else if (ParseUnsigned(value, seed)) {
        loaded.randomSeed = seed;
      } else {
        return bad("random_seed must be a number or empty");
      }
    } else if (key == "fault_crash_after") {
      if (!ParseUnsigned(value, loaded.faultCrashAfter)) return bad("fault_crash_after must be a number");
    } else if (key == "fault_power_cut_after") {
      if (!ParseUnsigned(value, loaded.faultPowerCutAfter)) return bad("fault_power_cut_after must be a number");
    } else if (key == "fault_power_cut_keeps_names") {
      if (value != "0" && value != "1") return bad("fault_power_cut_keeps_names must be 0 or 1");
      loaded.faultPowerCutKeepsNames = value == "1";
    } else if (key == "fault_disk_full_from") {
      if (!ParseUnsigned(value, loaded.faultDiskFullFrom)) return bad("fault_disk_full_from must be a number");
    } else if (key == "fault_fail_once_at") {
      if (!ParseUnsigned(value, loaded.faultFailOnceAt)) return bad("fault_fail_once_at must be a number");
    } else if (key == "fault_fail_once_error") {
      if (!ParseUnsigned(value, loaded.faultFailOnceError) || loaded.faultFailOnceError == 0)
        return bad("fault_fail_once_error must be an error code other than 0");
    } else if (key == "tcp_port_map") {
      std::string why;
      if (!ParseTcpPortMap(value, loaded.tcpPortMap, why)) return bad(why);
    } else if (key == "tcp_address_map") {
      std::string why;
      if (!ParseTcpAddressMap(value, loaded, why)) return bad(why);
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
      << "random_seed = " << (props.randomSeed ? std::to_string(*props.randomSeed) : std::string()) << "\n"
      << "tcp_port_map = " << TcpPortMapText(props.tcpPortMap) << "\n"
      << "tcp_address_map = " << TcpAddressMapText(props) << "\n"
      << "fault_crash_after = " << props.faultCrashAfter << "\n"
      << "fault_power_cut_after = " << props.faultPowerCutAfter << "\n"
      << "fault_power_cut_keeps_names = " << (props.faultPowerCutKeepsNames ? 1 : 0) << "\n"
      << "fault_disk_full_from = " << props.faultDiskFullFrom << "\n"
      << "fault_fail_once_at = " << props.faultFailOnceAt << "\n"
      << "fault_fail_once_error = " << props.faultFailOnceError << "\n";
  // Flushing here makes a failed write of buffered text show in the result; left to the
  // destructor, it would go unnoticed.
  return static_cast<bool>(out.flush());
}

}  // namespace ce
