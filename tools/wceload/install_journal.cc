#include "install_journal.h"

#include <sstream>

#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/text.h"

namespace wceload {

namespace {

constexpr char kFirstLine[] = "wceload journal 1";
constexpr char kLastLine[] = "end";
constexpr DWORD kMaxJournalBytes = 16u << 20;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool Unhex(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text == "-") return true;
  if (text.size() % 2) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

// Device paths and registry names hold no tab nor line end (the plan refuses control
// characters), so they go as UTF-8 between tabs; "-" stands for an empty field.
std::string Field(const std::u16string& text) { return text.empty() ? "-" : ce::Utf16ToUtf8(text); }
std::u16string Unfield(const std::string& text) { return text == "-" ? std::u16string() : ce::Utf8ToUtf16(text); }

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

bool Number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool ReadDeviceFile(const std::u16string& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxJournalBytes;
  if (ok) {
    bytes.assign(size, '\0');
    DWORD read = 0;
    ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

std::u16string JournalPath(JournalState state) {
  switch (state) {
    case JournalState::kPending: return u"\\Windows\\wceload-pending.jnl";
    default: return u"\\Windows\\wceload-done.jnl";
  }
}

std::string JournalText(const StagedFiles& files, const RegistryChanges& registry) {
  std::ostringstream out;
  out << kFirstLine << "\n";
  for (const std::u16string& folder : files.folders()) out << "folder\t" << Field(folder) << "\n";
  for (const StagedEntry& e : files.entries()) {
    out << "file\t" << Field(e.target) << "\t" << Field(e.temporary) << "\t" << Field(e.backup) << "\t"
        << (e.replacesOld ? 1 : 0) << "\t" << e.oldSize << "\t" << e.oldDigest << "\n";
  }
  for (const RegistryKey& k : registry.createdKeys()) out << "key\t" << k.root << "\t" << Field(k.key) << "\n";
  for (const RegistryWrite& w : registry.writes()) {
    out << "value\t" << w.root << "\t" << Field(w.key) << "\t" << Field(w.name) << "\t" << w.type << "\t" << Hex(w.data)
        << "\t" << (w.existed ? 1 : 0) << "\t" << w.oldType << "\t" << Hex(w.oldData) << "\n";
  }
  out << kLastLine << "\n";
  return out.str();
}

bool ParseJournal(const std::string& text, StagedFiles& files, RegistryChanges& registry) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return false;
  std::vector<StagedEntry> entries;
  std::vector<std::u16string> folders;
  std::vector<RegistryWrite> writes;
  std::vector<RegistryKey> keys;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == kLastLine) {
      ended = true;
      break;
    }
    const std::vector<std::string> f = Split(line);
    if (f[0] == "folder" && f.size() == 2) {
      folders.push_back(Unfield(f[1]));
    } else if (f[0] == "file" && f.size() == 7) {
      StagedEntry e{Unfield(f[1]), Unfield(f[2]), Unfield(f[3]), f[4] == "1"};
      if (!Number(f[5], e.oldSize) || !Number(f[6], e.oldDigest)) return false;
      entries.push_back(std::move(e));
    } else if (f[0] == "key" && f.size() == 3) {
      std::uint64_t root = 0;
      if (!Number(f[1], root)) return false;
      keys.push_back({static_cast<unsigned>(root), Unfield(f[2])});
    } else if (f[0] == "value" && f.size() == 9) {
      RegistryWrite w;
      std::uint64_t root = 0, type = 0, oldType = 0;
      if (!Number(f[1], root) || !Number(f[4], type) || !Number(f[7], oldType)) return false;
      w.root = static_cast<unsigned>(root);
      w.key = Unfield(f[2]);
      w.name = Unfield(f[3]);
      w.type = static_cast<DWORD>(type);
      w.existed = f[6] == "1";
      w.oldType = static_cast<DWORD>(oldType);
      if (!Unhex(f[5], w.data) || !Unhex(f[8], w.oldData)) return false;
      writes.push_back(std::move(w));
    } else {
      return false;
    }
  }
  if (!ended) return false;
  files.Restore(std::move(entries), std::move(folders));
  registry.Restore(std::move(writes), std::move(keys));
  return true;
}

bool WriteJournal(const StagedFiles& files, const RegistryChanges& registry, std::string& error) {
  const std::string text = JournalText(files, registry);
  const std::u16string path = JournalPath(JournalState::kPending);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "the journal can't be created (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  if (!ok) error = "the journal can't be written (error " + std::to_string(GetLastError()) + ")";
  CloseHandle(file);
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

bool AdvanceJournal(JournalState from, JournalState to) {
  return MoveFileExW(JournalPath(from).c_str(), JournalPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void FinishFromJournal(JournalState state, const StagedFiles& files, const RegistryChanges& registry) {
  if (state == JournalState::kDone) {
    files.Commit();
  } else {
    registry.RollBack();
    files.RollBack();
  }
  DeleteFileW(JournalPath(state).c_str());
}

std::string RecoverInterruptedInstallation() {
  static const struct {
    JournalState state;
    const char* what;
  } kStates[] = {{JournalState::kDone, "completed (only its backups were left)"},
                 {JournalState::kPending, "rolled back"}};
  for (const auto& s : kStates) {
    std::string text;
    if (!ReadDeviceFile(JournalPath(s.state), text)) continue;
    StagedFiles files;
    RegistryChanges registry;
    if (!ParseJournal(text, files, registry)) {
      // Only a pending journal being written can be cut short, and nothing changes before it is whole.
      DeleteFileW(JournalPath(s.state).c_str());
      return "an installation was cut off while it wrote its journal; nothing had changed";
    }
    FinishFromJournal(s.state, files, registry);
    return std::string("an interrupted installation was ") + s.what;
  }
  return {};
}

}  // namespace wceload
