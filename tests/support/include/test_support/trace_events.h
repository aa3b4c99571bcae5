// Reading the event trace back in tests: each line is one flat JSON object (docs/trace.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct TraceRecord {
  std::string event;
  std::uint64_t t = 0;
  // Every field as text: strings unquoted and unescaped (UTF-8), numbers and booleans as written.
  std::map<std::string, std::string> fields;

  const std::string& operator[](const std::string& key) const;
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
};

// The records of `lines`; a line that is not a flat JSON object is skipped.
std::vector<TraceRecord> ParseTrace(const std::vector<std::string>& lines);

// The records named `event` among `records`, in order.
std::vector<TraceRecord> EventsNamed(const std::vector<TraceRecord>& records, const std::string& event);

// Installs a trace that keeps its lines in the current environment; the current environment's
// kept lines, parsed.
void KeepTrace();
std::vector<TraceRecord> KeptTrace();

}  // namespace testing_support
