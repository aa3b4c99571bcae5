// Registry key paths as people write them: a root key name ("HKEY_LOCAL_MACHINE" or its short
// form "HKLM") and the names below it, separated by backslashes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/registry.h"

namespace cedev {

struct KeyPath {
  ce::RegKeyId root = 0;
  std::vector<std::u16string> names;  // empty for the root key itself
};

// False, with `error` saying why, for an unknown root or an empty name inside the path.
bool ParseKeyPath(std::u16string_view text, KeyPath& out, std::string& error);

// The full path with the root's long name: "HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM".
std::u16string KeyPathText(const KeyPath& path);

// The long names of the four roots, in the order they are exported.
const std::vector<std::pair<ce::RegKeyId, std::u16string>>& RootKeys();

}  // namespace cedev
