// One case of an INI lookup: the file's text, what is asked for, and what the caller gets.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace settings_testing {

// What the caller's buffer holds before a lookup; a case that expects it back expects the
// buffer untouched.
inline constexpr char kUnchanged[] = "<unchanged>";

struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  int result;
  std::string value;
};

inline void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const ::testing::TestParamInfo<LookupCase>& info) {
  return info.param.name;
}

}  // namespace settings_testing
