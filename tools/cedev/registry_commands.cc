// import, export, query, add and delete: the device's registry.
#include <fstream>
#include <iostream>
#include <sstream>

#include "ce/env.h"
#include "ce/text.h"
#include "cli.h"
#include "reg_file.h"
#include "utf16_bytes.h"
#include "value_text.h"

namespace cedev {

namespace {

// The device's environment for the length of one command.
class Device {
 public:
  explicit Device(const std::filesystem::path& dir) : env_(dir), scope_(env_) {}
  ce::RegistryStore& store() { return env_.Service<ce::RegistryStore>(); }
  UINT codePage() { return env_.Properties().codePage; }

 private:
  // Members are built in declaration order, so env_ has to stay above scope_, which takes it in
  // its constructor. Destruction runs the other way, and the scope ends while the environment
  // still exists.
  ce::Env env_;
  ce::ScopedEnv scope_;
};

// Reports the parser's message through Fail itself, so a caller only has to return 1. key is meant
// for use after true only.
bool ParseKey(const Command& c, const std::string& text, KeyPath& key) {
  std::string error;
  if (ParseKeyPath(ce::Utf8ToUtf16(text), key, error)) return true;
  c.Fail(error);
  return false;
}

// The default value's name is the empty string, and "@" is how it is typed on the command line.
// ValueLabel does the reverse for output, printing "(default)".
std::u16string ValueName(const std::string& arg) {
  return arg == "@" ? std::u16string() : ce::Utf8ToUtf16(arg);
}

std::string ValueLabel(const std::u16string& name) {
  return name.empty() ? "(default)" : ce::Utf16ToUtf8(name);
}

// Expects lines that end in a bare LF, since it puts a CR before every LF it meets. "a\n" becomes
// FF FE 61 00 0D 00 0A 00, the first two bytes being the byte-order mark.
std::string ToUtf16File(const std::string& text) {
  std::u16string wide;
  for (char16_t ch : ce::Utf8ToUtf16(text)) {
    if (ch == u'\n') wide += u'\r';
    wide += ch;
  }
  const std::vector<BYTE> bytes = Utf16LeBytes(wide, false);
  return "\xFF\xFE" + std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Reads and parses the whole input before the store is changed, so a syntax error on a late line
// leaves the registry as it was.
int ImportCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  const std::string& file = c.args[0];
  std::string bytes;
  if (file == "-") {
    std::ostringstream s;
    s << c.in.rdbuf();
    bytes = s.str();
  } else {
    // The bytes go to the parser undecoded, because the encoding depends on the file's own header
    // and mark. The device's code page is passed along for ANSI files.
    std::ifstream in(file, std::ios::binary);
    if (!in) return c.Fail("can't read " + file);
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  const std::string where = file == "-" ? "standard input" : file;
  Device device(c.device);
  std::vector<RegEdit> edits;
  RegFileError error;
  if (!ParseRegFile(bytes, device.codePage(), edits, error)) {
    // A line of 0 means that the error belongs to no single line, as with a broken encoding, so
    // none is printed.
    const std::string at = error.line ? ", line " + std::to_string(error.line) : "";
    return c.Fail(where + at + ": " + error.message + "; nothing was imported");
  }
  const RegEdit* failed = nullptr;
  if (LONG e = ApplyRegEdits(device.store(), edits, &failed); e != ERROR_SUCCESS) {
    const std::string at = failed ? ", line " + std::to_string(failed->line) : "";
    return c.Fail(where + at + ": " + RegistryErrorText(e) + "; nothing was imported");
  }
  return 0;
}

// With two arguments they are key and file. A single argument is the key if it parses as one, as
// "HKLM\A" does, and otherwise the file. With none, the whole registry goes to standard output.
int ExportCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  std::string keyArg;
  std::string file = "-";
  if (c.args.size() == 2) {
    keyArg = c.args[0];
    file = c.args[1];
  } else if (c.args.size() == 1) {
    KeyPath probe;
    std::string ignored;
    (ParseKeyPath(ce::Utf8ToUtf16(c.args[0]), probe, ignored) ? keyArg : file) = c.args[0];
  }
  KeyPath key;
  if (!keyArg.empty() && !ParseKey(c, keyArg, key)) return 1;
  Device device(c.device);
  std::string text;
  std::string error;
  // A null key asks for the whole registry. The formatter's own message is preferred when it gives
  // one, because it can name the key at fault where the error code can't.
  if (LONG e = FormatRegFile(device.store(), keyArg.empty() ? nullptr : &key, text, error);
      e != ERROR_SUCCESS)
    return c.Fail(error.empty() ? RegistryErrorText(e) : error);
  if (c.flags.count("utf16")) text = ToUtf16File(text);
  if (file == "-") {
    c.out << text;
    return 0;
  }
  // Opened only after formatting has succeeded, so a failed export doesn't truncate an existing
  // file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing brings out buffered write errors while they can still be reported. A failed open also
  // ends here, as the stream stays in its failed state.
  if (!out.flush()) return c.Fail("can't write " + file);
  return 0;
}

int QueryCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  KeyPath key;
  if (!ParseKey(c, c.args[0], key)) return 1;
  Device device(c.device);
  ce::RegistryStore& store = device.store();
  ce::RegKeyId id = 0;
  if (LONG e = store.OpenKey(key.root, key.names, id); e != ERROR_SUCCESS)
    return c.Fail(ce::Utf16ToUtf8(KeyPathText(key)) + ": " + RegistryErrorText(e));
  std::vector<ce::RegValueData> values;
  std::vector<std::u16string> subkeys;
  if (c.args.size() == 2) {
    // One value goes into the same vector that a full listing fills, so both cases share the
    // printing below, and subkeys stays empty.
    values.emplace_back();
    if (LONG e = store.QueryValue(id, ValueName(c.args[1]), values.back()); e != ERROR_SUCCESS)
      return c.Fail(ce::Utf16ToUtf8(KeyPathText(key)) + ", value " + c.args[1] + ": " +
                    RegistryErrorText(e));
  } else {
    if (LONG e = store.ListValues(id, values); e != ERROR_SUCCESS)
      return c.Fail(RegistryErrorText(e));
    if (LONG e = store.ListSubkeys(id, subkeys); e != ERROR_SUCCESS)
      return c.Fail(RegistryErrorText(e));
  }
  // Prints the path as it was parsed, not as it is stored: the root is spelled out, but the key
  // names keep the case the user typed.
  c.out << ce::Utf16ToUtf8(KeyPathText(key)) << "\n";
  for (const auto& v : values)
    c.out << "    " << ValueLabel(v.name) << "    " << TypeName(v.type) << "    " << DataText(v)
          << "\n";
  for (const auto& s : subkeys) c.out << "    " << ce::Utf16ToUtf8(s) << "\\\n";
  return 0;
}

int AddCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  KeyPath key;
  if (!ParseKey(c, c.args[0], key)) return 1;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  std::string error;
  // Type and data are checked before the device is opened, so a bad number or type name doesn't
  // leave a new, empty key behind.
  if (c.args.size() == 4 && !ParseTypedData(c.args[2], c.args[3], type, data, error))
    return c.Fail(error);
  Device device(c.device);
  ce::RegistryStore& store = device.store();
  // One argument creates just the key, four also set a value. The first error leaves the lambda as
  // its result, so SetValue runs only with an id that CreateKey has filled.
  const LONG e = store.Batch([&]() -> LONG {
    ce::RegKeyId id = 0;
    bool created = false;
    if (LONG r = store.CreateKey(key.root, key.names, id, created); r != ERROR_SUCCESS) return r;
    if (c.args.size() < 4) return ERROR_SUCCESS;
    return store.SetValue(id, ValueName(c.args[1]), type, data.data(), data.size());
  });
  if (e != ERROR_SUCCESS) return c.Fail(RegistryErrorText(e));
  return 0;
}

int DeleteCommand(Command& c) {
  if (!c.DeviceExists()) return 1;
  KeyPath key;
  if (!ParseKey(c, c.args[0], key)) return 1;
  // Only deletion of a key is refused for a root. With a value name as second argument, a root is
  // accepted.
  if (c.args.size() == 1 && key.names.empty()) return c.Fail("a root key can't be deleted");
  Device device(c.device);
  ce::RegistryStore& store = device.store();
  LONG e = ERROR_SUCCESS;
  if (c.args.size() == 1) {
    e = store.DeleteKey(key.root, key.names);
  } else {
    ce::RegKeyId id = 0;
    e = store.OpenKey(key.root, key.names, id);
    if (e == ERROR_SUCCESS) e = store.DeleteValue(id, ValueName(c.args[1]));
  }
  if (e != ERROR_SUCCESS) {
    const std::string what = c.args.size() == 2 ? ", value " + c.args[1] : "";
    return c.Fail(ce::Utf16ToUtf8(KeyPathText(key)) + what + ": " + RegistryErrorText(e));
  }
  return 0;
}

}  // namespace cedev
