// Reading .reg files. Every line is checked before anything is applied, so a bad line stops
// the whole import and is reported by its number.
#include <cctype>

#include "ce/text.h"
#include "reg_file.h"
#include "utf16_bytes.h"

namespace cedev {

namespace {

constexpr std::u16string_view kRegedit4 = u"REGEDIT4";
constexpr std::u16string_view kRegedit5 = u"Windows Registry Editor Version 5.00";

// One line of the file without its '\n'; a '\r' before it is still there until Trim takes it off.
struct Line {
  std::u16string text;
  int number;
};

// Counting '\r' as space is what makes CR LF files read like LF files.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only `s` is lowered, so `prefix` must be given in lower case. Units from 0x80 up are replaced by
// 0, which keeps tolower in its valid range and matches no letter of a prefix.
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i] < 0x80 ? s[i] : 0)) != prefix[i]) return false;
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Hex digits only, at most `maxDigits` of them, at least one.
bool ParseHex(std::u16string_view s, std::size_t maxDigits, std::uint32_t& value) {
  // The callers' limits of 2 and 8 digits keep the value within a byte or 32 bits, so the
  // multiplication below can't overflow. "1f" gives 1 * 16 + 15 = 31.
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (char16_t c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// Converts in two calls, the first for the length and the second for the text.
// MB_ERR_INVALID_CHARS makes a bad byte fail instead of being replaced. Empty input is answered
// first because MultiByteToWideChar treats a length of 0 as an error.
bool Decode(UINT codePage, std::string_view in, std::u16string& out) {
  out.clear();
  if (in.empty()) return true;
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                                    static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                             out.data(), n) == n;
}

// Reads one file: DecodeLines fills lines_, then Run sends each line to KeyLine or ValueLine,
// which append to the caller's edits. Functions return false after Fail has recorded the line and
// message, and the caller passes that straight up. Run doesn't clear lines_, so an object serves
// for a single file.
class Parser {
 public:
  Parser(UINT ansiCodePage, std::vector<RegEdit>& edits, RegFileError& error)
      : ansiCodePage_(ansiCodePage), edits_(edits), error_(error) {}

  bool Run(std::string_view bytes) {
    edits_.clear();
    if (!DecodeLines(bytes)) return false;
    if (lines_.empty() || (Trim(lines_[0].text) != kRegedit4 && Trim(lines_[0].text) != kRegedit5))
      return Fail(1, "the first line must be \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    regedit4_ = Trim(lines_[0].text) == kRegedit4;
    // next_ is moved past a line before the line is handled, because HexData takes continuation
    // lines from the same index.
    for (next_ = 1; next_ < lines_.size();) {
      const Line& line = lines_[next_++];
      const std::u16string_view text = Trim(line.text);
      if (text.empty() || text[0] == u';') continue;
      const bool ok = text[0] == u'[' ? KeyLine(text, line.number)
                      : text[0] == u'"' || text[0] == u'@' ? ValueLine(text, line.number)
                                                           : Fail(line.number, "not a key, a value or a comment");
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  // Splits into lines (LF or CR LF) and decodes each, so that a bad byte is named by line.
  bool DecodeLines(std::string_view bytes) {
    auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
    if (starts("\xFE\xFF")) return Fail(0, "UTF-16 big-endian files are not supported");
    if (starts("\xFF\xFE")) {
      if (bytes.size() % 2) return Fail(0, "a UTF-16 file must have an even number of bytes");
      std::u16string all;
      // Starts at 2 to skip the byte-order mark. The low byte comes first: 41 00 gives 0x0041.
      for (std::size_t i = 2; i < bytes.size(); i += 2)
        all += static_cast<char16_t>(static_cast<BYTE>(bytes[i]) | static_cast<BYTE>(bytes[i + 1]) << 8);
      std::size_t start = 0;
      for (int number = 1;; ++number) {
        const std::size_t end = all.find(u'\n', start);
        lines_.push_back({all.substr(start, end - start), number});
        if (end == std::u16string::npos) return true;
        start = end + 1;
      }
    }
    UINT codePage = CP_UTF8;
    if (starts("\xEF\xBB\xBF")) {
      // A file with this mark stays UTF-8 even when its header is REGEDIT4; the code page is
      // chosen only for a file whose very first bytes are "REGEDIT4".
      bytes.remove_prefix(3);
    } else if (bytes.substr(0, kRegedit4.size()) == "REGEDIT4") {
      codePage = ansiCodePage_;
    }
    std::size_t start = 0;
    for (int number = 1;; ++number) {
      // Splitting before decoding is sound for UTF-8, where a newline byte can't be part of a
      // longer sequence.
      const std::size_t end = bytes.find('\n', start);
      Line line{{}, number};
      if (!Decode(codePage, bytes.substr(start, end - start), line.text))
        return Fail(number, codePage == CP_UTF8 ? "not valid UTF-8"
                                                : "not valid text in the device's code page " +
                                                      std::to_string(codePage));
      lines_.push_back(std::move(line));
      // A file that ends in a newline gets one more, empty line, which Run skips.
      if (end == std::string_view::npos) return true;
      start = end + 1;
    }
  }

  bool KeyLine(std::u16string_view text, int number) {
    // Run calls this for text that starts with '[', so a final ']' also proves there are at least
    // two characters and the length below can't wrap.
    if (text.back() != u']') return Fail(number, "a key line must end with ']'");
    std::u16string_view inner = text.substr(1, text.size() - 2);
    RegEdit edit;
    edit.line = number;
    edit.kind = RegEdit::Kind::kCreateKey;
    if (!inner.empty() && inner[0] == u'-') {
      edit.kind = RegEdit::Kind::kDeleteKey;
      inner.remove_prefix(1);
    }
    std::string why;
    if (!ParseKeyPath(inner, edit.key, why)) return Fail(number, why);
    if (edit.kind == RegEdit::Kind::kDeleteKey && edit.key.names.empty())
      return Fail(number, "a root key can't be deleted");
    // Remembered for the value lines that follow; it has to happen before `edit` is moved away.
    section_ = edit.kind;
    key_ = edit.key;
    edits_.push_back(std::move(edit));
    return true;
  }

  // "..." with \\ and \" as the only escapes; `pos` is at the opening quote and ends after
  // the closing one.
  bool Quoted(std::u16string_view text, std::size_t& pos, std::u16string& out, int number) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
      const char16_t c = text[pos];
      if (c == u'"') {
        ++pos;
        return true;
      }
      // Steps over the backslash so that the character after it is added as it stands: a\"b gives
      // a"b.
      if (c == u'\\') {
        if (pos + 1 >= text.size() || (text[pos + 1] != u'\\' && text[pos + 1] != u'"'))
          return Fail(number, "only \\\\ and \\\" may follow a backslash in a quoted text");
        ++pos;
      }
      out += text[pos];
    }
    return Fail(number, "a quoted text has no closing quote");
  }

  bool ValueLine(std::u16string_view text, int number) {
    // The first edit can only come from a key line, so an empty list means that no section has
    // been opened.
    if (edits_.empty()) return Fail(number, "a value must follow a [key] line");
    if (section_ == RegEdit::Kind::kDeleteKey)
      return Fail(number, "values can't follow a deleted [-key]");
    RegEdit edit;
    edit.line = number;
    edit.key = key_;
    std::size_t pos = 0;
    // "@" leaves the name empty, which is the default value; a quoted empty name gives the same.
    if (text[0] == u'@') {
      pos = 1;
    } else if (!Quoted(text, pos, edit.name, number)) {
      return false;
    }
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != u'=') return Fail(number, "expected '=' after the value name");
    const std::u16string_view data = Trim(text.substr(pos + 1));
    if (!ValueData(data, number, edit)) return false;
    edits_.push_back(std::move(edit));
    return true;
  }

  bool ValueData(std::u16string_view data, int number, RegEdit& edit) {
    edit.kind = RegEdit::Kind::kSetValue;
    // Only a bare - deletes; "-" in quotes is a string of one character.
    if (data == u"-") {
      edit.kind = RegEdit::Kind::kDeleteValue;
      return true;
    }
    if (!data.empty() && data[0] == u'"') {
      std::size_t pos = 0;
      std::u16string text;
      if (!Quoted(data, pos, text, number)) return false;
      if (pos != data.size()) return Fail(number, "unexpected text after the closing quote");
      edit.type = REG_SZ;
      edit.data = Utf16LeBytes(text, true);
      return true;
    }
    if (StartsWithNoCase(data, u"dword:")) {
      std::uint32_t value = 0;
      if (!ParseHex(data.substr(6), 8, value))
        return Fail(number, "dword: needs 1 to 8 hexadecimal digits");
      edit.type = REG_DWORD;
      // Stored low byte first whatever the host's byte order: dword:1f becomes 1f 00 00 00.
      edit.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
      return true;
    }
    if (StartsWithNoCase(data, u"hex")) return HexData(data.substr(3), number, edit);
    return Fail(number, "a value must be \"text\", dword:, hex:, hex(N): or -");
  }

  // "(N):bytes" or ":bytes", where the bytes may go on over lines that end with '\'.
  bool HexData(std::u16string_view rest, int number, RegEdit& edit) {
    // Plain hex: means REG_BINARY; a number in parentheses replaces it, so hex(7): gives type 7,
    // REG_MULTI_SZ.
    edit.type = REG_BINARY;
    if (!rest.empty() && rest[0] == u'(') {
      const std::size_t close = rest.find(u')');
      std::uint32_t type = 0;
      if (close == std::u16string_view::npos || !ParseHex(rest.substr(1, close - 1), 8, type))
        return Fail(number, "hex(N): needs a hexadecimal type number N");
      edit.type = type;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest[0] != u':') return Fail(number, "expected ':' after hex");
    // The list with the line each of its characters came from.
    std::u16string list;
    // One entry for each character of `list`, so that a bad byte in a continued value is reported
    // on its own line, not on the line where the value began.
    std::vector<int> lineOf;
    std::u16string_view part = Trim(rest.substr(1));
    int partLine = number;
    while (true) {
      // `part` is already trimmed, so spaces after the backslash don't hide it, and the
      // indentation of a continuation line is gone.
      const bool goesOn = !part.empty() && part.back() == u'\\';
      if (goesOn) part.remove_suffix(1);
      list += part;
      lineOf.insert(lineOf.end(), part.size(), partLine);
      if (!goesOn) break;
      if (next_ >= lines_.size()) return Fail(partLine, "the file ends inside a continued value");
      // Moving next_ on here uses the line up; otherwise Run would read it again as a line of its
      // own.
      partLine = lines_[next_].number;
      part = Trim(lines_[next_++].text);
    }
    std::vector<BYTE> bytes;
    // An empty list is valid and gives a value with no bytes.
    if (!Trim(list).empty()) {
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = list.find(u',', start);
        const std::size_t end = comma == std::u16string::npos ? list.size() : comma;
        std::uint32_t byte = 0;
        // After a trailing comma `start` equals the list's size: in "41," the last field starts at
        // 3, past the final character. The last character's line is used then, and the empty field
        // fails in ParseHex.
        const int at = start < lineOf.size() ? lineOf[start] : lineOf.back();
        if (!ParseHex(Trim(std::u16string_view(list).substr(start, end - start)), 2, byte))
          return Fail(at, "hex bytes must be two hexadecimal digits separated by commas");
        bytes.push_back(static_cast<BYTE>(byte));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
      }
    }
    // REGEDIT4 files hold the texts of string-typed hex values in the ANSI code page.
    if (regedit4_ && (edit.type == REG_SZ || edit.type == REG_EXPAND_SZ || edit.type == REG_MULTI_SZ)) {
      // In a REGEDIT4 file hex(2):41,00 holds "A" and its NUL as single bytes; they are stored as
      // 41 00 00 00. The terminator comes from the file's own bytes.
      std::u16string text;
      if (!Decode(ansiCodePage_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text))
        return Fail(number, "the text is not valid in the device's code page");
      bytes = Utf16LeBytes(text, false);
    }
    edit.data = std::move(bytes);
    return true;
  }

  UINT ansiCodePage_;
  std::vector<RegEdit>& edits_;
  RegFileError& error_;
  std::vector<Line> lines_;
  // Index into lines_ of the next unread line, shared by Run and HexData.
  std::size_t next_ = 0;
  bool regedit4_ = false;
  // Kind of the latest key line; ValueLine reads it only once there is one.
  RegEdit::Kind section_ = RegEdit::Kind::kCreateKey;
  KeyPath key_;
};

}  // namespace

bool ParseRegFile(std::string_view bytes, UINT ansiCodePage, std::vector<RegEdit>& edits,
                  RegFileError& error) {
  return Parser(ansiCodePage, edits, error).Run(bytes);
}

}  // namespace cedev
