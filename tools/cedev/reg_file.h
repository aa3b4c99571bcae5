// The Windows .reg text format: reading a file into a list of edits, applying them to a
// registry store in one transaction, and writing keys out so that reading them back gives
// the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/registry.h"
#include "key_path.h"

namespace cedev {

struct RegEdit {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  KeyPath key;           // the key of the section the edit stands in
  std::u16string name;   // value name; empty for the default value ("@")
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  int line = 0;          // where the edit starts in the file, from 1
};

struct RegFileError {
  int line = 0;  // 0 when the file as a whole is at fault
  std::string message;
};

// Reads a whole .reg file from memory. The encoding comes from its start: a UTF-16LE or
// UTF-8 byte-order mark says so; without one, a "REGEDIT4" file is in `ansiCodePage` (the
// device's ANSI code page) and a "Windows Registry Editor Version 5.00" file is UTF-8. False
// at the first bad line, with `error` naming it; `edits` is then incomplete and unusable.
bool ParseRegFile(std::string_view bytes, UINT ansiCodePage, std::vector<RegEdit>& edits,
                  RegFileError& error);

// Applies `edits` in order as one transaction: all of them or, on an error, none. Deleting
// a key or value that isn't there is not an error. On failure `failed` is the edit at fault.
LONG ApplyRegEdits(ce::RegistryStore& store, const std::vector<RegEdit>& edits,
                   const RegEdit** failed);

// The key at `path` with its subkeys, as "Windows Registry Editor Version 5.00" text (UTF-8,
// "\n" line ends), header included. With no path, every root key that holds anything. A
// value or name that the format can't carry exactly (a name with a line break, say) fails
// with `error` saying which.
LONG FormatRegFile(ce::RegistryStore& store, const KeyPath* path, std::string& text,
                   std::string& error);

}  // namespace cedev
