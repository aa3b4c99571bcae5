// The members of a Microsoft cabinet held in memory, read with libmspack (stored, MSZIP, LZX
// and Quantum folders). The cabinet's bytes come from the caller, so the reader touches no
// file: the installer reads the package through the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wceload {

struct CabinetMember {
  std::string name;  // as the cabinet holds it (8-bit)
  std::string bytes;
};

// Every member of the one cabinet `bytes` holds, each decompressed whole and checked as the
// library checks it (block checksums, sizes). False with `error` when the bytes are no cabinet,
// the cabinet belongs to a set spanning several files, a member can't be decompressed whole, or
// the members would take more than `byteLimit` bytes together.
bool ReadCabinet(std::string_view bytes, std::uint64_t byteLimit, std::vector<CabinetMember>& members,
                 std::string& error);

}  // namespace wceload
