// ini: answers lookups in an INI file of the device with the program's own INI reader, so that a
// tool reads a settings file exactly as a handset does, never by a second reader of its own.
#include <cstring>
#include <iostream>

#include "ce/env.h"
#include "ce/text.h"
#include "cli.h"
#include "settings/description_fields.h"
#include "settings/ini_file.h"
#include "settings/text_helpers.h"

namespace cedev {

namespace {

// UTF-8 from the command line into the device's ANSI code page, as the program's texts are.
std::string ToAnsi(const std::string& utf8) {
  const std::u16string wide = ce::Utf8ToUtf16(utf8);
  std::string out(wide.size() * 2 + 1, '\0');
  if (!WideToAnsi(out.data(), wide.c_str(), static_cast<int>(out.size()), 0)) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string FromAnsi(const char* ansi) {
  std::u16string wide(std::strlen(ansi) + 1, u'\0');
  if (!AnsiToWide(wide.data(), ansi, static_cast<int>(wide.size()), 0)) return {};
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  return ce::Utf16ToUtf8(wide);
}

// A value read as the program reads it when the query names a reading ("@serial",
// "@utc-time"): the value as the program takes it, or "unreadable" when it refuses it.
std::string AsRead(const std::string& reading, const char* value) {
  if (reading == "serial") {
    DWORD serial = 0;
    return ParseDescriptionSerial(value, &serial) ? "found " + std::to_string(serial) : std::string("unreadable");
  }
  SYSTEMTIME time{};
  if (!ParseUtcTime(value, &time)) return "unreadable";
  char text[UTC_TIME_TEXT_SIZE];
  FormatUtcTime(time, text);
  return std::string("found ") + text;
}

}  // namespace

int IniCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  ce::Env env(c.device);
  ce::ScopedEnv scope(env);
  const std::string file = ToAnsi(c.args[0]);
  CIniFile ini;
  ini.SetPath(file.c_str());
  for (std::size_t i = 1; i < c.args.size(); ++i) {
    std::string query = c.args[i];
    const std::size_t at = query.rfind('@');
    std::string reading;
    if (at != std::string::npos && at > 0 && query[at - 1] == '=') {
      reading = query.substr(at + 1);
      query.resize(at);
      if (reading != "serial" && reading != "utc-time")
        return c.Fail(c.args[i] + ": a reading is @serial or @utc-time");
    }
    const std::size_t slash = query.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == query.size())
      return c.Fail(query + ": a query is SECTION/KEY (the line lookup) or SECTION/KEY= (the text search)");
    const std::string section = ToAnsi(query.substr(0, slash));
    const std::string key = ToAnsi(query.substr(slash + 1));
    // Room for any value either lookup can give (the text search's is the larger).
    static char value[INI_RAW_VALUE_SIZE];
    std::memset(value, 0, sizeof value);
    const bool found = key.back() == '='
                           ? ini.GetRawValue(file.c_str(), section.c_str(), key.c_str(), value, sizeof value) == 0
                           : ini.GetString(section.c_str(), key.c_str(), value, sizeof value) != FALSE;
    if (!found) {
      c.out << "missing\n";
    } else {
      c.out << (reading.empty() ? "found " + FromAnsi(value) : AsRead(reading, value)) << "\n";
    }
  }
  return 0;
}

}  // namespace cedev
