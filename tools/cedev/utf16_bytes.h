// Texts as the registry stores them: UTF-16LE bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

namespace cedev {

// The text's UTF-16LE bytes, followed by a two-byte terminator when `terminated`.
std::vector<BYTE> Utf16LeBytes(std::u16string_view text, bool terminated);

// The UTF-16 units of `data`; a last odd byte is left out.
std::u16string Utf16LeUnits(const std::vector<BYTE>& data);

}  // namespace cedev
