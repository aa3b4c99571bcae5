// Writing .reg files. Only what reads back to the same bytes is written as text: a REG_SZ
// without its terminator (or with a stray NUL inside) is written as hex(1):, a REG_DWORD of
// other than four bytes as hex(4):.
#include <cstdio>

#include "ce/text.h"
#include "reg_file.h"
#include "utf16_bytes.h"

namespace cedev {

namespace {

// True when `text` converts to UTF-8 and back unchanged and fits on one line.
bool Writable(std::u16string_view text) {
  for (char16_t c : text)
    if (c == u'\n' || c == u'\r' || c == 0) return false;
  return !ce::HasUnpairedSurrogate(text);
}

std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char c : ce::Utf16ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The text of a REG_SZ that is a terminated string, as a "string" value writes it.
bool StringOf(const std::vector<BYTE>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2) return false;
  text = Utf16LeUnits(data);
  if (text.back() != 0) return false;
  text.pop_back();
  return Writable(text);
}

// Bytes as regedit lays them out: lines of at most 80 characters, continued with '\'.
std::string HexList(std::string line, const std::vector<BYTE>& data) {
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    line += hex;
    if (i + 1 < data.size()) {
      line += ',';
      if (line.size() >= 76) {
        out += line + "\\\n";
        line = "  ";
      }
    }
  }
  return out + line;
}

std::string ValueLine(const ce::RegValueData& value) {
  const std::string name = value.name.empty() ? "@" : Quote(value.name);
  std::u16string text;
  if (value.type == REG_SZ && StringOf(value.data, text)) return name + "=" + Quote(text);
  if (value.type == REG_DWORD && value.data.size() == 4) {
    char dword[16];
    std::snprintf(dword, sizeof dword, "dword:%08x",
                  static_cast<unsigned>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                        static_cast<unsigned>(value.data[3]) << 24));
    return name + "=" + dword;
  }
  char prefix[24];
  if (value.type == REG_BINARY) {
    std::snprintf(prefix, sizeof prefix, "=hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "=hex(%x):", static_cast<unsigned>(value.type));
  }
  return HexList(name + prefix, value.data);
}

class Writer {
 public:
  Writer(ce::RegistryStore& store, std::string& text, std::string& error)
      : store_(store), text_(text), error_(error) {}

  LONG Key(ce::RegKeyId id, const KeyPath& path) {
    const std::u16string pathText = KeyPathText(path);
    for (const auto& name : path.names) {
      if (!Writable(name)) return Unwritable("the key name in " + ce::Utf16ToUtf8(pathText));
    }
    std::vector<ce::RegValueData> values;
    std::vector<std::u16string> subkeys;
    if (LONG e = store_.ListValues(id, values); e != ERROR_SUCCESS) return e;
    if (LONG e = store_.ListSubkeys(id, subkeys); e != ERROR_SUCCESS) return e;
    text_ += "[" + ce::Utf16ToUtf8(pathText) + "]\n";
    for (const auto& value : values) {
      if (!Writable(value.name))
        return Unwritable("a value name under " + ce::Utf16ToUtf8(pathText));
      text_ += ValueLine(value) + "\n";
    }
    text_ += "\n";
    for (const auto& subkey : subkeys) {
      ce::RegKeyId child = 0;
      if (LONG e = store_.OpenKey(id, {subkey}, child); e != ERROR_SUCCESS) return e;
      KeyPath childPath = path;
      childPath.names.push_back(subkey);
      if (LONG e = Key(child, childPath); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
  }

  // True when the key has values or subkeys.
  bool Holds(ce::RegKeyId id) {
    std::vector<ce::RegValueData> values;
    std::vector<std::u16string> subkeys;
    return (store_.ListValues(id, values) == ERROR_SUCCESS && !values.empty()) ||
           (store_.ListSubkeys(id, subkeys) == ERROR_SUCCESS && !subkeys.empty());
  }

 private:
  LONG Unwritable(const std::string& what) {
    error_ = what + " holds a line break, a NUL or an unpaired surrogate, which a .reg file "
             "can't carry";
    return ERROR_INVALID_NAME;
  }

  ce::RegistryStore& store_;
  std::string& text_;
  std::string& error_;
};

}  // namespace

LONG FormatRegFile(ce::RegistryStore& store, const KeyPath* path, std::string& text,
                   std::string& error) {
  static const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
  text = kHeader;
  Writer writer(store, text, error);
  return store.Snapshot([&]() -> LONG {
    text.resize(kHeader.size());
    if (path) {
      ce::RegKeyId id = 0;
      if (LONG e = store.OpenKey(path->root, path->names, id); e != ERROR_SUCCESS) {
        if (e == ERROR_FILE_NOT_FOUND) error = "no key " + ce::Utf16ToUtf8(KeyPathText(*path));
        return e;
      }
      return writer.Key(id, *path);
    }
    for (const auto& [root, name] : RootKeys()) {
      if (!writer.Holds(root)) continue;
      if (LONG e = writer.Key(root, KeyPath{root, {}}); e != ERROR_SUCCESS) return e;
    }
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

}  // namespace cedev
