// Values as a person reads and types them on the command line.
#pragma once

#include <string>

#include "ce/registry.h"

namespace cedev {

// "REG_SZ", "REG_DWORD" ...; "0x1234" for a type without a name.
std::string TypeName(DWORD type);

// A one-line rendering of the data: texts as text (with a note when the bytes are not a
// terminated string), DWORDs in hex and decimal, everything else as hex bytes.
std::string DataText(const ce::RegValueData& value);

// The bytes `add` stores for a type name and a data text: REG_SZ and REG_EXPAND_SZ store the
// text with its terminator, REG_MULTI_SZ splits the text at each "\0", REG_DWORD takes a
// decimal or 0x number, REG_BINARY and REG_NONE hex digits (commas and spaces between bytes
// allowed). False with `error` for an unknown type or bad data.
bool ParseTypedData(const std::string& typeName, const std::string& text, DWORD& type,
                    std::vector<BYTE>& data, std::string& error);

}  // namespace cedev
