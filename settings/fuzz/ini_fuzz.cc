// libFuzzer target: the INI reader on arbitrary texts (update.ini from the server, local.ini,
// brivaner.ini). The input is the file's text. Each text is asked what the program asks of
// its files, and for the first section and key it holds (so that mutated names are found):
// the line lookup and the text-search lookup, from memory with the callers' buffer sizes, and
// once each through a file on a throw-away handset, as the program reads them.
//
// Every value buffer is a block of exactly its size, so a write beyond it is caught, and these
// must hold:
//  - a buffer of INI_VALUE_SIZE (line lookup) or INI_RAW_VALUE_SIZE (text search) holds every
//    value whole;
//  - a smaller buffer gives the same result with the value cut to fit, and is left as the
//    larger one is when the lookup fails (unchanged, or emptied by a line lookup whose section
//    holds no such key);
//  - a lookup through a file gives what the same lookup gives on the text with CR LF read as
//    LF.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/ini_reader.h"
#include "test_support/temp_device.h"

namespace {

constexpr char kFilled = '\x7F';

struct Query {
  std::string section;
  std::string key;
};

// The program's own questions.
const Query kLineQueries[] = {
    {"BRIVANE", "URL"},      {"BRIVANE", "CM_URL"},  {"BRIVANE", "AL_WORKING_FOLDER"},
    {"CM_VERSION", "Version"}, {"AL_VERSION", "ZipFile"}, {"LOGSERVER", "URL"},
};
const Query kRawQueries[] = {
    {"CP-X501", "CM_Version="}, {"CYBERBANK", "AL_Version="}, {"CP-X301", "RequireReboot="},
};
// The callers' sizes: a version text, a path, a URL.
constexpr DWORD kSmallerSizes[] = {1, 2, 20, 260, 2048};

void Fail(const char* what, const Query& q, DWORD size) {
  fprintf(stderr, "ini_fuzz: %s (section \"%s\", key \"%s\", buffer %u)\n", what, q.section.c_str(),
          q.key.c_str(), size);
  abort();
}

// A lookup's result and what it left in the caller's buffer.
struct Outcome {
  int result = 0;
  std::string buffer;
  bool operator==(const Outcome&) const = default;
};

template <class Lookup>
Outcome Ask(DWORD size, const Lookup& lookup) {
  auto value = std::make_unique<char[]>(size);
  std::memset(value.get(), kFilled, size);
  Outcome o;
  o.result = lookup(value.get(), size);
  o.buffer.assign(value.get(), size);
  return o;
}

bool Unchanged(const std::string& buffer) {
  static const std::string filled(INI_RAW_VALUE_SIZE, kFilled);
  return buffer.size() <= filled.size() && std::memcmp(buffer.data(), filled.data(), buffer.size()) == 0;
}
bool Emptied(const std::string& buffer) {
  return buffer[0] == '\0' && (buffer.size() == 1 || Unchanged(buffer.substr(1)));
}

// The value a successful lookup gave: its bytes up to the terminator, which must be in the buffer.
std::string ValueOf(const Outcome& o, const Query& q, DWORD size) {
  const std::size_t end = o.buffer.find('\0');
  if (end == std::string::npos) Fail("a value without a terminator", q, size);
  return o.buffer.substr(0, end);
}

// Runs one lookup with the size that holds every value and with the smaller ones.
template <class Lookup>
void CheckSizes(const Query& q, DWORD fullSize, bool mayEmpty, const Lookup& lookup) {
  const Outcome full = Ask(fullSize, lookup);
  std::string value;
  if (full.result == 0) {
    value = ValueOf(full, q, fullSize);
    if (value.size() >= fullSize - 1) Fail("a value filled the buffer meant to hold every value", q, fullSize);
  } else if (full.result != -1) {
    Fail("a result other than 0 or -1", q, fullSize);
  } else if (!Unchanged(full.buffer) && !(mayEmpty && Emptied(full.buffer))) {
    Fail("a failed lookup changed the buffer", q, fullSize);
  }
  for (DWORD size : kSmallerSizes) {
    const Outcome small = Ask(size, lookup);
    if (small.result != full.result) Fail("the result depends on the buffer's size", q, size);
    if (full.result == 0) {
      if (ValueOf(small, q, size) != value.substr(0, size - 1)) Fail("a cut value is not the value's start", q, size);
    } else if (Unchanged(small.buffer) != Unchanged(full.buffer)) {
      Fail("a failed lookup leaves the buffer otherwise in a smaller size", q, size);
    }
  }
}

std::string CrLfAsLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The first "[name]" that starts a line, and the first "key=" on a later line.
void QueriesFromText(const std::string& text, std::vector<Query>& line, std::vector<Query>& raw) {
  std::size_t pos = 0;
  std::string section;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    if (section.empty()) {
      const std::size_t close = l.find(']');
      if (!l.empty() && l[0] == '[' && close != std::string::npos) section = l.substr(1, close - 1);
      continue;
    }
    const std::size_t equals = l.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::size_t start = l.find_first_not_of(" \t");
    line.push_back({section, l.substr(start, equals - start)});
    raw.push_back({section, l.substr(start, equals + 1 - start)});
    return;
  }
  if (!section.empty()) {
    line.push_back({section, "Version"});
    raw.push_back({section, "CM_Version="});
  }
}

struct IniDevice {
  IniDevice() {
    device.WriteHostFile("Temp/update.ini", "");
  }
  testing_support::TempDevice device;
  const char* path = "\\Temp\\update.ini";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static IniDevice d;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<Query> line(std::begin(kLineQueries), std::end(kLineQueries));
  std::vector<Query> raw(std::begin(kRawQueries), std::end(kRawQueries));
  QueriesFromText(text, line, raw);

  for (const Query& q : line) {
    CheckSizes(q, INI_VALUE_SIZE, true, [&](char* value, DWORD valueSize) {
      IniLines lines(text.data(), text.size());
      return ReadIniStringFrom(lines, q.section.c_str(), q.key.c_str(), value, valueSize);
    });
  }
  for (const Query& q : raw) {
    CheckSizes(q, INI_RAW_VALUE_SIZE, false, [&](char* value, DWORD valueSize) {
      return FindRawIniValue(text.data(), text.size(), q.section.c_str(), q.key.c_str(), value, valueSize);
    });
  }

  // Through the file: the first query of each lookup, and the ones the text itself gave.
  {
    std::ofstream out(d.device.Host("Temp/update.ini"), std::ios::binary | std::ios::trunc);
    out << text;
  }
  const std::string read = CrLfAsLf(text);
  CIniFile file;
  file.SetPath(d.path);
  for (const Query* q : {&line.front(), &line.back()}) {
    const Outcome fromFile = Ask(INI_VALUE_SIZE, [&](char* value, DWORD valueSize) {
      return file.GetString(q->section.c_str(), q->key.c_str(), value, valueSize) ? 0 : -1;
    });
    const Outcome fromMemory = Ask(INI_VALUE_SIZE, [&](char* value, DWORD valueSize) {
      IniLines lines(read.data(), read.size());
      return ReadIniStringFrom(lines, q->section.c_str(), q->key.c_str(), value, valueSize);
    });
    if (!(fromFile == fromMemory)) Fail("the line lookup through a file differs", *q, INI_VALUE_SIZE);
  }
  for (const Query* q : {&raw.front(), &raw.back()}) {
    const Outcome fromFile = Ask(INI_RAW_VALUE_SIZE, [&](char* value, DWORD valueSize) {
      return file.GetRawValue(d.path, q->section.c_str(), q->key.c_str(), value, valueSize);
    });
    const Outcome fromMemory = Ask(INI_RAW_VALUE_SIZE, [&](char* value, DWORD valueSize) {
      return FindRawIniValue(read.data(), read.size(), q->section.c_str(), q->key.c_str(), value, valueSize);
    });
    if (!(fromFile == fromMemory)) Fail("the text search through a file differs", *q, INI_RAW_VALUE_SIZE);
  }
  return 0;
}
