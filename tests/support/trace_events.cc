/*
 * Turns the trace lines of the current env into records that tests can search. KeepTrace installs
 * a log that keeps its lines, so it has to run before the operation of interest; KeptTrace later
 * parses what was kept. The parser handles flat JSON objects, and a line it rejects is left out of
 * the result.
 */
#include "test_support/trace_events.h"

#include <memory>

#include "ce/env.h"
#include "ce/text.h"
#include "ce/trace.h"

namespace testing_support {

namespace {

// Reads a JSON string starting at the quote `s[pos]`; false when it is not one.
bool ReadString(const std::string& s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  std::u16string units;
  auto flush = [&] {
    out += ce::Utf16ToUtf8(units);
    units.clear();
  };
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      flush();
      ++pos;
      return true;
    }
    if (c != '\\') {
      flush();
      out += c;
      continue;
    }
    if (++pos >= s.size()) return false;
    switch (s[pos]) {
      case 'n': flush(); out += '\n'; break;
      case 'r': flush(); out += '\r'; break;
      case 't': flush(); out += '\t'; break;
      case 'b': flush(); out += '\b'; break;
      case 'f': flush(); out += '\f'; break;
      case 'u': {
        if (pos + 4 >= s.size()) return false;
        units += static_cast<char16_t>(std::stoul(s.substr(pos + 1, 4), nullptr, 16));
        pos += 4;
        break;
      }
      // Covers the escapes that stand for themselves: quote, backslash and slash.
      default: flush(); out += s[pos]; break;
    }
  }
  return false;
}

// Values without quotes are kept as text up to the next comma or brace: {"event":"x","t":5} gives
// the field t as "5" and record.t as 5.
bool ParseLine(const std::string& line, TraceRecord& record) {
  std::size_t pos = 0;
  if (line.empty() || line[pos++] != '{') return false;
  while (pos < line.size() && line[pos] != '}') {
    std::string key, value;
    if (!ReadString(line, pos, key) || pos >= line.size() || line[pos++] != ':') return false;
    if (pos < line.size() && line[pos] == '"') {
      if (!ReadString(line, pos, value)) return false;
    } else {
      const std::size_t end = line.find_first_of(",}", pos);
      if (end == std::string::npos) return false;
      value = line.substr(pos, end - pos);
      pos = end;
    }
    record.fields[key] = value;
    if (pos < line.size() && line[pos] == ',') ++pos;
  }
  // Indexing adds an empty "event" field when the line had none.
  record.event = record.fields["event"];
  record.t = std::stoull(record.fields.count("t") ? record.fields["t"] : "0");
  return true;
}

}  // namespace

const std::string& TraceRecord::operator[](const std::string& key) const {
  // Static, so that the reference returned for an absent key stays valid; find, unlike indexing,
  // adds no field.
  static const std::string kNone;
  const auto it = fields.find(key);
  return it == fields.end() ? kNone : it->second;
}

std::vector<TraceRecord> ParseTrace(const std::vector<std::string>& lines) {
  std::vector<TraceRecord> records;
  for (const std::string& line : lines) {
    TraceRecord record;
    if (ParseLine(line, record)) records.push_back(std::move(record));
  }
  return records;
}

std::vector<TraceRecord> EventsNamed(const std::vector<TraceRecord>& records, const std::string& event) {
  std::vector<TraceRecord> named;
  for (const TraceRecord& r : records) {
    if (r.event == event) named.push_back(r);
  }
  return named;
}

void KeepTrace() {
  auto log = std::make_unique<ce::TraceLog>("");
  log->KeepLines(true);
  ce::CurrentEnv().Install<ce::TraceLog>(std::move(log));
}

std::vector<TraceRecord> KeptTrace() { return ParseTrace(ce::CurrentEnv().Service<ce::TraceLog>().Lines()); }

}  // namespace testing_support
