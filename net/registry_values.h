// Registry reads and writes of single values, each opening and closing its key.
#pragma once

#include "ce/types.h"

// Reads the string value `name` of `root`\`subKey` into `out` (MAX_PATH units). Values of more
// than 260 bytes are not read. `out` is emptied first whenever it is given.
bool RegReadString(HKEY root, LPCWSTR subKey, LPCWSTR name, LPWSTR out);
// Writes `*value` as a DWORD, creating the key when it doesn't exist.
bool RegWriteDword(HKEY root, LPCWSTR subKey, LPCWSTR name, const DWORD* value);
