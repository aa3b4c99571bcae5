// The .reg reader and writer from memory: good and bad files, and the round trip of values
// that only survive when written exactly.
#include "reg_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ce/text.h"
#include "test_support/temp_device.h"

namespace {

using cedev::RegEdit;

// One edit as a line of text: "key PATH", "-key PATH", "set NAME TYPE HEX", "-set NAME".
std::string Describe(const RegEdit& e) {
  const std::string key = ce::Utf16ToUtf8(cedev::KeyPathText(e.key));
  const std::string name = ce::Utf16ToUtf8(e.name);
  // Only kSetValue goes on past the switch, as the other kinds have no type or data to show. The
  // default value has an empty name, which leaves two spaces in a row, as in "set  4 00000000".
  switch (e.kind) {
    case RegEdit::Kind::kCreateKey: return "key " + key;
    case RegEdit::Kind::kDeleteKey: return "-key " + key;
    case RegEdit::Kind::kDeleteValue: return "-set " + name;
    case RegEdit::Kind::kSetValue: break;
  }
  std::string hex;
  // Two hexadecimal digits and the terminator need three characters.
  char b[4];
  for (BYTE byte : e.data) {
    std::snprintf(b, sizeof b, "%02x", byte);
    hex += b;
  }
  return "set " + name + " " + std::to_string(e.type) + " " + hex;
}

// A refused file gives the one-element list "failed", so good and bad files are compared in the
// same way. Without an error argument the details are dropped. The code page is fixed at 949,
// which the ANSI cases depend on.
std::vector<std::string> Parse(const std::string& bytes, cedev::RegFileError* error = nullptr) {
  std::vector<RegEdit> edits;
  cedev::RegFileError ignored;
  if (!cedev::ParseRegFile(bytes, 949, edits, error ? *error : ignored)) return {"failed"};
  std::vector<std::string> lines;
  for (const auto& e : edits) lines.push_back(Describe(e));
  return lines;
}

// Writes the byte-order mark and then each unit low byte first. It doesn't use cedev's own
// conversion, so a mistake there can't hide in both the input and the reader.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

const char kV5[] = "Windows Registry Editor Version 5.00\n";

TEST(RegFileParse, GoodFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> edits;
  };
  // Types appear as numbers and data as stored bytes. dword:00000001 is type 4 with 01000000, low
  // byte first. The quoted 19990101 takes 18 bytes: eight units of two bytes and a terminator.
  // hex(2) is kept as given in a version 5 file, but in REGEDIT4 it is converted: b0,aa,41,00
  // becomes 12ac 4100 0000. Plain hex is binary, so there b0,aa stays unchanged.
  const std::vector<Case> cases = {
      {"every kind of value",
       std::string(kV5) +
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM]\n"
           "\"CONNECT\"=dword:00000001\n"
           "\"s\"=\"19990101\"\n"
           "@=\"def\"\n"
           "\"b\"=hex:01,ff\n"
           "\"e\"=hex(2):41,00,00,00\n"
           "\"t\"=hex(b):\n"
           "\"gone\"=-\n"
           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n",
       {"key HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM", "set CONNECT 4 01000000",
        "set s 1 310039003900390030003100300031000000", "set  1 6400650066000000",
        "set b 3 01ff", "set e 2 41000000", "set t 11 ", "-set gone",
        "-key HKEY_LOCAL_MACHINE\\SOFTWARE\\Old"}},
      {"escapes, short roots, spaces and comments, CR LF",
       std::string("Windows Registry Editor Version 5.00\r\n\r\n; a comment\r\n[hklm\\A]\r\n") +
           "  \"a\\\"b\\\\c\" = \"q\\\\\\\"\"  \r\n[HKCU\\B]\r\n\"d\"=dword:1f\r\n",
       {"key HKEY_LOCAL_MACHINE\\A", "set a\"b\\c 1 71005c0022000000", "key HKEY_CURRENT_USER\\B",
        "set d 4 1f000000"}},
      {"hex continued over lines",
       std::string(kV5) + "[HKLM\\A]\n\"b\"=hex:01,02,\\\n  03,\\\n    04\n\"c\"=dword:2\n",
       {"key HKEY_LOCAL_MACHINE\\A", "set b 3 01020304", "set c 4 02000000"}},
      {"UTF-8 with its byte-order mark",
       "\xEF\xBB\xBF" + std::string(kV5) + "[HKLM\\프로그램]\n\"이름\"=\"값\"\n",
       {"key HKEY_LOCAL_MACHINE\\프로그램", "set 이름 1 12ac0000"}},
      {"UTF-16LE with its byte-order mark",
       Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\파일]\r\n\"a\"=\"b\"\r\n"),
       {"key HKEY_LOCAL_MACHINE\\파일", "set a 1 62000000"}},
      {"REGEDIT4 hex(2) bytes are ANSI text",
       "REGEDIT4\n[HKLM\\\xC7\xC1\xB7\xCE]\n\"\xB0\xAA\"=\"x\"\n\"e\"=hex(2):b0,aa,41,00\n"
       "\"b\"=hex:b0,aa\n",
       {"key HKEY_LOCAL_MACHINE\\프로", "set 값 1 78000000", "set e 2 12ac41000000",
        "set b 3 b0aa"}},
      {"a root key itself, and an empty file after the header",
       std::string(kV5) + "[HKEY_USERS]\n@=dword:0\n",
       {"key HKEY_USERS", "set  4 00000000"}},
      {"header only", "REGEDIT4", {}},
  };
  for (const auto& c : cases) {
    // Adds the case's description to a failure, which would otherwise point to the same line for
    // every case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.bytes), c.edits);
  }
}

TEST(RegFileParse, BadFilesNameTheirLine) {
  struct Case {
    std::string bytes;
    int line;
    // Only a part of the message, so its wording can change around these words.
    const char* says;
  };
  // A std::string, because two literals can't be joined with +.
  const std::string h = kV5;
  const std::vector<Case> cases = {
      {"[HKLM\\A]\n", 1, "first line"},
      {"REGEDIT5\n", 1, "first line"},
      {"", 1, "first line"},
      {h + "\n\"a\"=\"b\"\n", 3, "must follow a [key]"},
      {h + "[HKLM\\A\n", 2, "must end with ']'"},
      {h + "[HKEY_FOO\\A]\n", 2, "unknown root key"},
      {h + "[HKLM\\\\A]\n", 2, "empty key name"},
      {h + "[-HKLM]\n", 2, "root key can't be deleted"},
      {h + "[HKLM\\A]\n\"d\"=dword:123456789\n", 3, "1 to 8"},
      {h + "[HKLM\\A]\n\"d\"=dword:xyz\n", 3, "1 to 8"},
      {h + "[HKLM\\A]\n\"d\"=dword:\n", 3, "1 to 8"},
      {h + "[HKLM\\A]\n\"b\"=hex:01,2,zz\n", 3, "two hexadecimal digits"},
      {h + "[HKLM\\A]\n\"b\"=hex:,01\n", 3, "two hexadecimal digits"},
      {h + "[HKLM\\A]\n\"b\"=hex:01,\\\n  02,\\\n  0x3\n", 5, "two hexadecimal digits"},
      {h + "[HKLM\\A]\n\"b\"=hex:01,\\", 3, "ends inside"},
      {h + "[HKLM\\A]\n\"b\"=hex(zz):01\n", 3, "type number"},
      {h + "[HKLM\\A]\n\"b\"=hex;01\n", 3, "expected ':'"},
      {h + "[HKLM\\A]\n\"a\\n\"=\"b\"\n", 3, "may follow a backslash"},
      {h + "[HKLM\\A]\n\"a\"=\"b\n", 3, "no closing quote"},
      {h + "[HKLM\\A]\n\"a\"=\"b\" x\n", 3, "after the closing quote"},
      {h + "[HKLM\\A]\n\"a\" \"b\"\n", 3, "expected '='"},
      {h + "[HKLM\\A]\n\"a\"=b\n", 3, "a value must be"},
      {h + "[-HKLM\\A]\n\"a\"=\"b\"\n", 3, "deleted"},
      {h + "[HKLM\\A]\nfoo\n", 3, "not a key"},
      {h + "[HKLM\\A]\n\"a\"=\"\xC3\x28\"\n", 3, "UTF-8"},
      {"REGEDIT4\n[HKLM\\A]\n\"a\"=\"\xFF\xFF\"\n", 3, "code page"},
      // The 10-byte file the .reg parser's fuzzing first crashed on: a pair CP949 has no
      // character for, at the file's end, made the conversion read beyond the file.
      {"REGEDIT4\xA2\xE8", 1, "code page"},
      {"\xFF\xFE\x41", 0, "even number"},
      {"\xFE\xFF\0W", 0, "big-endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // New for each case, so a line or message left from the one before can't satisfy the checks.
    cedev::RegFileError error;
    EXPECT_EQ(Parse(c.bytes, &error), std::vector<std::string>{"failed"});
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
}

// Values that only survive an export and an import when the writer picks the exact form.
TEST(RegFileFormat, ExportThenImportGivesBackTheSameBytes) {
  testing_support::TempDevice device;
  auto source = ce::NewMemoryRegistryStore();
  // Root 3 is HKEY_LOCAL_MACHINE, as the key named in the last test's message shows.
  ce::RegKeyId cm = 0, empty = 0, root = 3;
  bool created = false;
  ASSERT_EQ(source->CreateKey(root, {u"SOFTWARE", u"Orvan-Airvex", u"CM"}, cm, created), 0);
  // Created below cm by its id. Neither key gets a value, so they survive only if the writer also
  // puts out empty keys.
  ASSERT_EQ(source->CreateKey(cm, {u"Empty", u"Deeper"}, empty, created), 0);
  // The name contains the bracket that closes a key line, so the reader must not end the key at
  // the first one it finds.
  ASSERT_EQ(source->CreateKey(2, {u"Other root ]"}, empty, created), 0);
  // The data comes as a string with an explicit length, since it holds NUL bytes. Some literals
  // below are split because \0 followed by the digit 1 would be read as one octal escape. An
  // ASSERT in here leaves only the lambda, not the test.
  auto set = [&](const std::u16string& name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(source->SetValue(cm, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               bytes.size()),
              ERROR_SUCCESS);
  };
  set(u"Brivane_Date", REG_SZ, std::string("1\0" "9\0" "9\0" "9\0" "0\0" "1\0" "0\0" "1\0", 16));
  set(u"terminated", REG_SZ, std::string("a\0\0\0", 4));
  set(u"just the terminator", REG_SZ, std::string("\0\0", 2));
  set(u"no bytes", REG_SZ, "");
  set(u"odd", REG_SZ, std::string("a\0b", 3));
  set(u"inner NUL", REG_SZ, std::string("a\0\0\0b\0\0\0", 8));
  set(u"line break", REG_SZ, std::string("a\0\n\0\0\0", 6));
  set(u"unpaired surrogate", REG_SZ, std::string("\x01\xD8\0\0", 4));
  set(u"quote \" and \\ and 한글 \U0001F600", REG_SZ, std::string("\"\0\\\0\0\0", 6));
  set(u"", REG_SZ, std::string("d\0\0\0", 4));
  set(u"CONNECT", REG_DWORD, std::string("\x01\0\0\0", 4));
  set(u"short dword", REG_DWORD, std::string("\x01", 1));
  set(u"binary", REG_BINARY, std::string(200, '\x5A'));
  set(u"empty binary", REG_BINARY, "");
  set(u"odd type", 0x1234, "xyz");
  set(u"none", REG_NONE, std::string("\0", 1));

  std::string first, error;
  ASSERT_EQ(cedev::FormatRegFile(*source, nullptr, first, error), ERROR_SUCCESS) << error;
  // This string has no terminator. Quoted text would get one on import, so the writer has to fall
  // back to hex(1), while the terminated "a" below can be quoted.
  EXPECT_NE(first.find("\"Brivane_Date\"=hex(1):31,00,39,00"), std::string::npos) << first;
  EXPECT_NE(first.find("\"terminated\"=\"a\""), std::string::npos);
  EXPECT_NE(first.find("\"CONNECT\"=dword:00000001"), std::string::npos);
  // Measures each line without its newline. The 200-byte binary value needs about 600 characters
  // in hex, so it passes only if the writer continues it over several lines.
  for (std::size_t start = 0, end; (end = first.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LE(end - start, 80u);

  std::vector<RegEdit> edits;
  cedev::RegFileError parseError;
  ASSERT_TRUE(cedev::ParseRegFile(first, 949, edits, parseError)) << parseError.line << ": "
                                                                  << parseError.message;
  // A new store, so whatever it holds at the end came through the text.
  auto copy = ce::NewMemoryRegistryStore();
  ASSERT_EQ(cedev::ApplyRegEdits(*copy, edits, nullptr), ERROR_SUCCESS);
  std::string second;
  ASSERT_EQ(cedev::FormatRegFile(*copy, nullptr, second, error), ERROR_SUCCESS);
  // Equal texts alone don't prove equal values: a loss in the writer would show in both exports.
  // The stored bytes are therefore compared as well.
  EXPECT_EQ(second, first);

  std::vector<ce::RegValueData> original, restored;
  ce::RegKeyId copied = 0;
  ASSERT_EQ(copy->OpenKey(root, {u"software", u"orvan-airvex", u"cm"}, copied), ERROR_SUCCESS);
  ASSERT_EQ(source->ListValues(cm, original), ERROR_SUCCESS);
  ASSERT_EQ(copy->ListValues(copied, restored), ERROR_SUCCESS);
  // Stops the test on a difference, since the loop below uses the same index for both lists and
  // would read past the shorter one.
  ASSERT_EQ(restored.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    EXPECT_EQ(restored[i].name, original[i].name);
    EXPECT_EQ(restored[i].type, original[i].type);
    EXPECT_EQ(restored[i].data, original[i].data) << ce::Utf16ToUtf8(original[i].name);
  }
}

TEST(RegFileFormat, NamesAFileCantCarryAreRefused) {
  auto store = ce::NewMemoryRegistryStore();
  ce::RegKeyId key = 0;
  bool created = false;
  ASSERT_EQ(store->CreateKey(3, {u"A"}, key, created), ERROR_SUCCESS);
  // A value takes one line that starts with its name, and a line break in the name would cut it in
  // two. The value needs no data, as the name alone has to cause the refusal.
  ASSERT_EQ(store->SetValue(key, u"two\nlines", REG_DWORD, nullptr, 0), ERROR_SUCCESS);
  std::string text, error;
  EXPECT_NE(cedev::FormatRegFile(*store, nullptr, text, error), ERROR_SUCCESS);
  // The message has to name the key, so that the user can find the value that blocks the export.
  EXPECT_NE(error.find("HKEY_LOCAL_MACHINE\\A"), std::string::npos) << error;
}

}  // namespace
