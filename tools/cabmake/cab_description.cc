#include "cab_description.h"

#include <fstream>
#include <map>
#include <sstream>

namespace cabmake {

namespace {

struct Line {
  int number;
  std::vector<std::string> fields;  // for "key = value" lines: the key, then the value's fields
  bool keyed;
};

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Fields separated by commas; a field in double quotes keeps its commas and blanks ("" is a
// quote); ';' outside quotes starts a comment.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
      fields.back() = Trim(fields.back());
    } else if (c == ';') {
      break;
    } else if (c == ',') {
      fields.push_back({});
    } else {
      fields.back() += c;
    }
  }
  for (std::string& f : fields) {
    // Blanks around an unquoted field go; a quoted one kept its own.
    if (f.empty() || f.front() == ' ' || f.back() == ' ' || f.front() == '\t' || f.back() == '\t') f = Trim(f);
  }
  return fields;
}

bool Number(const std::string& text, std::uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

class DescriptionParser {
 public:
  DescriptionParser(const std::string& baseDir, const std::string& fileName, CabDescription& d, std::string& error)
      : baseDir_(baseDir), fileName_(fileName), d_(d), error_(error) {}

  bool Run(const std::string& text) {
    std::istringstream in(text);
    std::string raw, section;
    int number = 0;
    while (std::getline(in, raw)) {
      ++number;
      if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
      const std::string line = Trim(raw);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        const std::size_t end = line.find(']');
        if (end == std::string::npos) return Fail(number, "a section name without its ]");
        section = Lower(Trim(line.substr(1, end - 1)));
        continue;
      }
      if (section.empty()) return Fail(number, "a line before any section");
      Line l{number, {}, false};
      const std::size_t equals = line.find('=');
      const std::size_t quote = line.find('"');
      if (equals != std::string::npos && (quote == std::string::npos || equals < quote)) {
        l.keyed = true;
        l.fields.push_back(Trim(line.substr(0, equals)));
        for (std::string& f : Fields(line.substr(equals + 1))) l.fields.push_back(std::move(f));
      } else {
        l.fields = Fields(line);
      }
      sections_[section].push_back(std::move(l));
    }
    return Version() && Strings() && Install();
  }

 private:
  bool Fail(int line, const std::string& what) {
    error_ = fileName_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " + what;
    return false;
  }

  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // The value of `key` in a section of "key = value" lines, or empty.
  std::vector<std::string> Value(const std::string& section, const std::string& key) {
    for (const Line& l : sections_[section]) {
      if (l.keyed && Lower(l.fields[0]) == Lower(key)) return {l.fields.begin() + 1, l.fields.end()};
    }
    return {};
  }

  bool Version() {
    const auto provider = Value("version", "Provider");
    if (!provider.empty()) d_.provider = provider[0];
    return true;
  }

  bool Strings() {
    const auto app = Value("cestrings", "AppName");
    if (app.empty() || app[0].empty()) return Fail(0, "[CEStrings] gives no AppName");
    d_.appName = app[0];
    const auto dir = Value("cestrings", "InstallDir");
    if (!dir.empty()) d_.installDir = dir[0];
    return true;
  }

  bool Install() {
    for (const std::string& name : Value("defaultinstall", "CopyFiles")) {
      if (!CopyFiles(name)) return false;
    }
    for (const std::string& name : Value("defaultinstall", "AddReg")) {
      if (!AddReg(name)) return false;
    }
    for (const std::string& name : Value("defaultinstall", "CEShortcuts")) {
      if (!Shortcuts(name)) return false;
    }
    return true;
  }

  bool Section(const std::string& name, int& line) {
    if (!sections_.count(Lower(name))) return Fail(line, "there is no section [" + name + "]");
    return true;
  }

  bool CopyFiles(const std::string& name) {
    int line = 0;
    if (!Section(name, line)) return false;
    std::string folder;
    for (const Line& l : sections_["destinationdirs"]) {
      if (l.keyed && Lower(l.fields[0]) == Lower(name) && l.fields.size() == 3) folder = l.fields[2];
    }
    const std::vector<Line>& lines = sections_[Lower(name)];
    if (folder.empty()) return Fail(lines.empty() ? 0 : lines[0].number, "[DestinationDirs] gives no folder for " + name);
    for (const Line& l : lines) {
      CabFile file{folder, l.fields[0], {}, 0};
      if (file.name.empty()) return Fail(l.number, "a file without a name");
      const std::string source = l.fields.size() > 1 && !l.fields[1].empty() ? l.fields[1] : l.fields[0];
      if (l.fields.size() > 3 && !l.fields[3].empty() && !Number(l.fields[3], file.flags))
        return Fail(l.number, "flags \"" + l.fields[3] + "\" are not a number");
      const std::string path = !source.empty() && source[0] == '/' ? source : baseDir_ + "/" + source;
      std::ifstream in(path, std::ios::binary);
      if (!in) return Fail(l.number, "can't read " + path);
      file.bytes.assign(std::istreambuf_iterator<char>(in), {});
      d_.files.push_back(std::move(file));
    }
    return true;
  }

  bool AddReg(const std::string& name) {
    int line = 0;
    if (!Section(name, line)) return false;
    static const std::map<std::string, unsigned> kRoots = {{"hkcr", 1}, {"hkcu", 2}, {"hklm", 3}, {"hku", 4}};
    for (const Line& l : sections_[Lower(name)]) {
      if (l.fields.size() < 5) return Fail(l.number, "a value is root, key, name, flags, value");
      const auto root = kRoots.find(Lower(l.fields[0]));
      if (root == kRoots.end()) return Fail(l.number, "root " + l.fields[0] + " is none of HKCR, HKCU, HKLM, HKU");
      CabValue value{root->second, l.fields[1], l.fields[2], 0, {}};
      if (!Number(l.fields[3], value.flags)) return Fail(l.number, "flags \"" + l.fields[3] + "\" are not a number");
      const std::vector<std::string> data(l.fields.begin() + 4, l.fields.end());
      switch (value.flags & 0x00010001) {
        case 0x00010001: {
          std::uint32_t n = 0;
          if (data.size() != 1 || !Number(data[0], n)) return Fail(l.number, "a dword is one number");
          for (int i = 0; i < 4; ++i) value.data += static_cast<char>(n >> (8 * i) & 0xFF);
          break;
        }
        case 0x00010000:
          for (const std::string& s : data) value.data += s + '\0';
          break;
        case 0x00000001:
          for (const std::string& s : data) {
            std::uint32_t b = 0;
            if (!Number("0x" + s, b) || b > 0xFF) return Fail(l.number, "binary data are hexadecimal bytes, not " + s);
            value.data += static_cast<char>(b);
          }
          break;
        default:
          if (data.size() != 1) return Fail(l.number, "a string value is one text (quote it when it holds a comma)");
          value.data = data[0];
      }
      d_.values.push_back(std::move(value));
    }
    return true;
  }

  bool Shortcuts(const std::string& name) {
    int line = 0;
    if (!Section(name, line)) return false;
    for (const Line& l : sections_[Lower(name)]) {
      if (l.fields.size() < 3) return Fail(l.number, "a shortcut is name, 0 (file) or 1 (folder), target[, folder]");
      CabShortcut s{l.fields[0], l.fields[1] == "1", l.fields[2]};
      if (l.fields[1] != "0" && l.fields[1] != "1") return Fail(l.number, "a shortcut's kind is 0 (file) or 1 (folder)");
      if (l.fields.size() > 3 && !l.fields[3].empty()) s.folder = l.fields[3];
      d_.shortcuts.push_back(std::move(s));
    }
    return true;
  }

  std::string baseDir_, fileName_;
  CabDescription& d_;
  std::string& error_;
  std::map<std::string, std::vector<Line>> sections_;
};

}  // namespace

bool ParseCabDescription(const std::string& text, const std::string& baseDir, const std::string& fileName,
                         CabDescription& description, std::string& error) {
  description = CabDescription{};
  return DescriptionParser(baseDir, fileName, description, error).Run(text);
}

}  // namespace cabmake
