/*
 * Keeps an installation recoverable by noting on storage what it is about to change. WriteJournal
 * saves the planned registry changes with their old values as the pending journal before the first
 * change; StageFile then fills the file transaction, and AdvanceJournal renames pending to done
 * once all is in place. FinishFromJournal closes either state, by rollback for pending or by
 * committing the files for done, and removes the journal last. RecoverInterruptedInstallation
 * reads the journal a cut-off run left and ends it through the same function, so a live failure
 * and a restart share one path.
 */
#include "install_journal.h"

#include <algorithm>
#include <sstream>

#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/text.h"

namespace wceload {

namespace {

constexpr char kFirstLine[] = "wceload journal 1";
// Its absence is how ParseJournal tells a journal that was cut short from a whole one.
constexpr char kLastLine[] = "end";
constexpr DWORD kMaxJournalBytes = 16u << 20;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  // Empty data becomes "-" so that the field is not blank, and Unhex turns it back. The bytes 0A
  // FF come out as "0aff".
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

// Empty fields are kept, and even an empty line gives one field, so ParseJournal can read f[0]
// without checking the size.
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
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615. Signs and leading
  // spaces, which strtoull would accept, are refused.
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

std::u16string FilesJournalPath() { return u"\\Windows\\wceload.mrk"; }

std::string JournalText(const RegistryChanges& registry) {
  std::ostringstream out;
  out << kFirstLine << "\n";
  for (const RegistryKey& k : registry.createdKeys()) out << "key\t" << k.root << "\t" << Field(k.key) << "\n";
  for (const RegistryWrite& w : registry.writes()) {
    // Nine fields in the order ParseJournal indexes them: counted from 0, the new type and data
    // are fields 4 and 5, the old ones 7 and 8.
    out << "value\t" << w.root << "\t" << Field(w.key) << "\t" << Field(w.name) << "\t" << w.type << "\t" << Hex(w.data)
        << "\t" << (w.existed ? 1 : 0) << "\t" << w.oldType << "\t" << Hex(w.oldData) << "\n";
  }
  out << kLastLine << "\n";
  return out.str();
}

// `registry` is filled only after the whole text has parsed, so a false return leaves it as it
// was. Anything after the end line is ignored.
bool ParseJournal(const std::string& text, RegistryChanges& registry) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return false;
  std::vector<RegistryWrite> writes;
  std::vector<RegistryKey> keys;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == kLastLine) {
      ended = true;
      break;
    }
    const std::vector<std::string> f = Split(line);
    // The field counts must match exactly, and a record of another kind or shape makes the whole
    // journal invalid instead of being skipped.
    if (f[0] == "key" && f.size() == 3) {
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
  registry.Restore(std::move(writes), std::move(keys));
  return true;
}

bool WriteJournal(const RegistryChanges& registry, std::string& error) {
  const std::string text = JournalText(registry);
  const std::u16string path = JournalPath(JournalState::kPending);
  // A done journal the last start could not remove is read before the pending one: after an
  // interruption of this installation it would commit this installation's files half placed.
  // Nothing is installed while it is there.
  if (GetFileAttributesW(JournalPath(JournalState::kDone).c_str()) != INVALID_FILE_ATTRIBUTES) {
    error = "an earlier installation's journal can't be removed";
    return false;
  }
  // CREATE_ALWAYS replaces a pending journal that is still there, so recovery has to run before
  // this.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "the journal can't be created (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD written = 0;
  // On storage before the first change: a power cut can't take the old values it names.
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  // The last error is read before CloseHandle and DeleteFileW, which may replace it.
  if (!ok) error = "the journal can't be written (error " + std::to_string(GetLastError()) + ")";
  CloseHandle(file);
  // A partial journal is removed at once, so the next start doesn't take it for an interrupted
  // installation.
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

bool BeginFiles(CStagedFiles& files, const std::string& label, std::string& error) {
  // Begin gets the same path that RecoverInterruptedInstallation hands to Recover; if the two
  // differed, a restart would look for the transaction in the wrong place.
  if (files.Begin(FilesJournalPath().c_str(), label.c_str(), "CAB")) return true;
  error = "the installation's journal can't be made (error " + std::to_string(GetLastError()) + ")";
  return false;
}

bool StageFile(CStagedFiles& files, const std::u16string& target, const std::string& bytes, std::string& error) {
  // The folders on the way, outermost first.
  for (std::size_t at = target.find(u'\\', 1); at != std::u16string::npos; at = target.find(u'\\', at + 1)) {
    // The search starts at 1 to pass the root's backslash. For "\Windows\a\b.txt" the folders are
    // "\Windows" and then "\Windows\a"; the file itself is not among them.
    const std::u16string folder = target.substr(0, at);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = ce::Utf16ToUtf8(folder) + " is a file on the handset, not a folder";
      return false;
    }
    if (!files.CreateFolder(folder.c_str())) {
      error = "creating the folder " + ce::Utf16ToUtf8(folder) + " failed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  // Checked here so that a folder in the file's place stops the installation while InstallCab has
  // not yet called Place.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ce::Utf16ToUtf8(target) + " is a folder on the handset";
    return false;
  }
  HANDLE file = files.CreateFor(target.c_str());
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    error = "creating " + ce::Utf16ToUtf8(target) + " failed (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // At most 1 MiB goes out per call, so 2.5 MiB take three writes of 1, 1 and 0.5. Empty
    // contents skip the loop and leave the new file empty.
    const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, slice, &written, nullptr) && written == slice;
    done += written;
  }
  if (!ok) error = "writing " + ce::Utf16ToUtf8(target) + " failed (error " + std::to_string(GetLastError()) + ")";
  return CloseHandle(file) && ok;
}

// The switch is a rename of a journal already written and flushed, so the done journal never has
// to be written out itself. MOVEFILE_WRITE_THROUGH keeps the call from returning before the move
// is on disk.
bool AdvanceJournal(JournalState from, JournalState to) {
  return MoveFileExW(JournalPath(from).c_str(), JournalPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

void FinishFromJournal(JournalState state, CStagedFiles& files, const RegistryChanges& registry) {
  if (state == JournalState::kDone) {
    // Everything is in place: only the files' backups go (a journal read back is placed whole:
    // the done journal comes only after the placement). A commit that could not be made leaves
    // the done journal, and the next start makes it.
    if (files.Active() && !files.Commit()) return;
  } else {
    // Undone in the reverse order of InstallCab, which places the files before it applies the
    // values.
    registry.RollBack();
    files.RollBack();
  }
  // Deleted last: if the work above is interrupted, the journal is still there and the next start
  // runs the same ending again.
  DeleteFileW(JournalPath(state).c_str());
}

std::string RecoverInterruptedInstallation() {
  static const struct {
    JournalState state;
    const char* what;
  } kStates[] = {{JournalState::kDone, "completed (only its backups were left)"},
                 {JournalState::kPending, "rolled back"}};
  CStagedFiles files;
  const CStagedFiles::Found found = files.Recover(FilesJournalPath().c_str(), nullptr);
  for (const auto& s : kStates) {
    std::string text;
    // A start with nothing left over passes here for both states and returns an empty string
    // further down, which InstallCab takes as nothing to report.
    if (!ReadDeviceFile(JournalPath(s.state), text)) continue;
    RegistryChanges registry;
    if (!ParseJournal(text, registry)) {
      // Only a pending journal being written can be cut short, and nothing changes before it is
      // whole and on storage.
      if (found != CStagedFiles::Found::kNone) files.RollBack();
      DeleteFileW(JournalPath(s.state).c_str());
      return "an installation was cut off while it wrote its journal; nothing had changed";
    }
    // The first journal found decides the ending and the function returns, so done wins over
    // pending.
    FinishFromJournal(s.state, files, registry);
    return std::string("an interrupted installation was ") + s.what;
  }
  // The files' journal outlives the registry's only when an ending was itself cut short after
  // the registry's journal went: a committed change finishes, anything else is undone.
  if (found == CStagedFiles::Found::kNone) return {};
  if (found == CStagedFiles::Found::kCommitted) {
    files.Commit();
    return "an interrupted installation was completed (only its backups were left)";
  }
  files.RollBack();
  return "an interrupted installation was rolled back";
}

}  // namespace wceload
