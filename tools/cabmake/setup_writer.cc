#include "setup_writer.h"

namespace cabmake {

namespace {

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void Set32(std::string& out, std::size_t at, std::uint32_t v) {
  Set16(out, at, v & 0xFFFF);
  Set16(out, at + 2, v >> 16);
}
// A text with its terminator, after its length in `lengthBytes` bytes.
void PutText(std::string& out, const std::string& text, int lengthBytes) {
  const auto length = static_cast<std::uint32_t>(text.size() + 1);
  if (lengthBytes == 4) {
    Put32(out, length);
  } else {
    Put16(out, length);
  }
  out += text;
  out += '\0';
}
void PutIds(std::string& out, const std::vector<std::uint16_t>& ids) {
  Put16(out, static_cast<std::uint32_t>((ids.size() + 1) * 2));
  for (std::uint16_t id : ids) Put16(out, id);
  Put16(out, 0);
}

}  // namespace

std::string WriteSetupFile(const wceload::SetupFile& s) {
  std::string out(wceload::kSetupHeaderSize, '\0');
  out.replace(0, 4, "MSCE");
  Set32(out, 0x10, 1);
  Set32(out, 0x14, s.architecture);
  const std::uint32_t versions[] = {s.minCeMajor, s.minCeMinor, s.maxCeMajor, s.maxCeMinor, s.minBuild, s.maxBuild};
  for (std::size_t i = 0; i < 6; ++i) Set32(out, 0x18 + 4 * i, versions[i]);
  const std::size_t counts[] = {s.strings.size(), s.folders.size(), s.files.size(), s.hives.size(), s.values.size(), s.links.size()};
  for (std::size_t i = 0; i < 6; ++i) Set16(out, 0x30 + 2 * i, static_cast<std::uint32_t>(counts[i]));

  auto text = [&](std::size_t field, const std::string& value) {
    if (value.empty()) return;
    Set16(out, field, static_cast<std::uint32_t>(out.size()));
    Set16(out, field + 2, static_cast<std::uint32_t>(value.size() + 1));
    out += value;
    out += '\0';
  };
  text(0x54, s.appName);
  text(0x58, s.provider);

  auto table = [&](std::size_t index) { Set32(out, 0x3C + 4 * index, static_cast<std::uint32_t>(out.size())); };
  table(0);
  for (const auto& e : s.strings) {
    Put16(out, e.id);
    PutText(out, e.text, 2);
  }
  table(1);
  for (const auto& e : s.folders) {
    Put16(out, e.id);
    PutIds(out, e.stringIds);
  }
  table(2);
  for (const auto& e : s.files) {
    Put16(out, e.id);
    Put16(out, e.folderId);
    Put16(out, 0);
    Put32(out, e.flags);
    PutText(out, e.name, 4);
  }
  table(3);
  for (const auto& e : s.hives) {
    Put16(out, e.id);
    Put16(out, e.root);
    Put16(out, 0);
    PutIds(out, e.stringIds);
  }
  table(4);
  for (const auto& e : s.values) {
    std::string field = e.name + '\0' + e.data;
    const std::uint32_t type = e.flags & wceload::kRegTypeMask;
    if (type == wceload::kRegString || type == wceload::kRegMultiString) field += '\0';
    Put16(out, e.id);
    Put16(out, e.hiveId);
    Put16(out, e.substitute);
    Put32(out, e.flags);
    Put16(out, static_cast<std::uint32_t>(field.size()));
    out += field;
  }
  table(5);
  for (const auto& e : s.links) {
    Put16(out, e.id);
    Put16(out, 0);
    Put16(out, e.baseFolder);
    Put16(out, e.targetId);
    Put16(out, e.kind);
    PutIds(out, e.stringIds);
  }
  Set32(out, 0x08, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace cabmake
