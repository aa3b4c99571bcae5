/*
 * Converts between UTF-16 units and their bytes, low byte first, using shifts and masks so that
 * the host's byte order doesn't matter.
 */
#include "utf16_bytes.h"

namespace cedev {

std::vector<BYTE> Utf16LeBytes(std::u16string_view text, bool terminated) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string Utf16LeUnits(const std::vector<BYTE>& data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  // Bytes 61 00 62 give just one unit, 'a', because a unit needs both its bytes.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  return units;
}

}  // namespace cedev
