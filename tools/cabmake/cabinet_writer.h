// A Microsoft cabinet of one folder written by libgcab, MSZIP-compressed or stored.
#pragma once

#include <string>
#include <vector>

namespace cabmake {

// A cabinet of the given members as they are (names and bytes), for tests that need one the
// builder would never make (no setup file, a member given twice).
struct RawMember {
  std::string name;
  std::string bytes;
};
bool BuildCabinet(const std::vector<RawMember>& members, bool compress, std::string& cab, std::string& error);

}  // namespace cabmake
