// Writes a handset CAB's setup file (the ".000" member) from its tables: the layout the
// installer reads (tools/wceload/setup_file.h), every count, offset and length filled in.
#pragma once

#include <string>

#include "setup_file.h"

namespace cabmake {

std::string WriteSetupFile(const wceload::SetupFile& setup);

}  // namespace cabmake
