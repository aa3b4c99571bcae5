/*
 * Converts registry values between stored bytes and the text people read and type. TypeName and
 * DataText render a type and its data, while ParseTypedData goes the other way and reports bad
 * input through its error text. Both directions share one table of type names, and texts pass
 * through UTF-8 outside and UTF-16LE inside.
 */
#include "value_text.h"

#include <charconv>
#include <cstdio>

#include "ce/text.h"
#include "utf16_bytes.h"

namespace cedev {

namespace {

struct NamedType {
  const char* name;
  DWORD type;
};

// A type added here is accepted by ParseTypedData at once, but its data is read as hex digits
// unless it gets a branch of its own there.
const NamedType kTypes[] = {{"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},
                            {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
                            {"REG_DWORD", REG_DWORD},   {"REG_MULTI_SZ", REG_MULTI_SZ}};

std::string Upper(std::string s) {
  // ASCII only and independent of the locale, which is enough for the names in the table.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string HexBytes(const std::vector<BYTE>& data) {
  std::string out;
  char hex[4];
  for (BYTE b : data) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    if (!out.empty()) out += ' ';
    out += hex;
  }
  return out.empty() ? "(empty)" : out;
}

void AppendUtf16(std::vector<BYTE>& data, const std::u16string& text) {
  const std::vector<BYTE> bytes = Utf16LeBytes(text, true);
  data.insert(data.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string TypeName(DWORD type) {
  // A type outside the table is shown by number: 11 gives "0xb".
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(type));
  return text;
}

std::string DataText(const ce::RegValueData& value) {
  const auto& data = value.data;
  if (value.type == REG_DWORD && data.size() == 4) {
    // Little-endian: 01 02 00 00 is 0x201. The cast keeps a top byte of 0x80 or more out of int's
    // sign bit.
    const std::uint32_t v = data[0] | data[1] << 8 | data[2] << 16 |
                            static_cast<std::uint32_t>(data[3]) << 24;
    char text[32];
    std::snprintf(text, sizeof text, "0x%x (%u)", static_cast<unsigned>(v), static_cast<unsigned>(v));
    return text;
  }
  const bool textual =
      value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
  // Text with an odd byte count falls through to hex, so no byte is hidden.
  if (textual && data.size() % 2 == 0) {
    std::u16string units = Utf16LeUnits(data);
    const bool terminated = !units.empty() && units.back() == 0;
    if (terminated) units.pop_back();
    // A multi-string ends in two NULs, its last string's and the list's. Both go, so a,0,b,0,0
    // shows as a\0b.
    if (value.type == REG_MULTI_SZ && !units.empty() && units.back() == 0) units.pop_back();
    std::string text;
    for (char c : ce::Utf16ToUtf8(units)) {
      if (c == 0) {
        text += "\\0";
      } else {
        text += c;
      }
    }
    text = "\"" + text + "\"";
    if (!terminated)
      text += " (" + std::to_string(data.size()) + " bytes, no terminator)";
    return text;
  }
  return HexBytes(data);
}

bool ParseTypedData(const std::string& typeName, const std::string& text, DWORD& type,
                    std::vector<BYTE>& data, std::string& error) {
  const std::string upper = Upper(typeName);
  bool known = false;
  for (const auto& t : kTypes) {
    // The prefix may be left out: "dword" matches REG_DWORD.
    if (upper == t.name || "REG_" + upper == t.name) {
      type = t.type;
      known = true;
    }
  }
  if (!known) {
    error = "unknown type " + typeName +
            " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE)";
    return false;
  }
  data.clear();
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    AppendUtf16(data, ce::Utf8ToUtf16(text));
    return true;
  }
  if (type == REG_MULTI_SZ) {
    std::size_t start = 0;
    while (!text.empty()) {
      const std::size_t end = text.find("\\0", start);
      // At the last piece `end` is npos and the huge count is clamped to the rest of the text.
      AppendUtf16(data, ce::Utf8ToUtf16(text.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    // The list's own terminator; an empty text stores just these two bytes.
    data.insert(data.end(), {0, 0});
    return true;
  }
  if (type == REG_DWORD) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    // Refuses a bare "0x", trailing characters as in "12a", and numbers beyond 32 bits.
    if (first == last || ec != std::errc() || ptr != last) {
      error = "a REG_DWORD is a number from 0 to 4294967295, decimal or 0x hexadecimal: " + text;
      return false;
    }
    data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)};
    return true;
  }
  std::string digits;
  // Separators are dropped wherever they stand, so "01,ab" and "01ab" are the same.
  for (char c : text)
    if (c != ',' && c != ' ') digits += c;
  if (digits.size() % 2) {
    error = "hex data needs two digits per byte: " + text;
    return false;
  }
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    const auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    // The pointer check catches "1g", where parsing stops after one digit.
    if (ec != std::errc() || ptr != digits.data() + i + 2) {
      error = "not hex data: " + text;
      return false;
    }
    data.push_back(static_cast<BYTE>(byte));
  }
  return true;
}

}  // namespace cedev
