#include "zip/staged_files.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ce/files.h"
#include "ce/text.h"

namespace {

// The archive bit with the normal one, which clears read-only, hidden and system.
constexpr DWORD kPlainAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kReadChunk = 4096;
// The journal is UTF-16 text: a record a line, its fields apart by tabs, which no device name
// can hold.
constexpr char16_t kField = u'\t';
constexpr char16_t kEnd = u'\n';

constexpr char16_t kLabel = u'L';
constexpr char16_t kNames = u'N';
// Names are taken beside a folder's targets in blocks, each named in the journal before the
// first of them is used: a block grows from the first to the largest size.
constexpr std::size_t kFirstBlock = 4;
constexpr std::size_t kLargestBlock = 128;
constexpr char16_t kFolder = u'D';
constexpr char16_t kDiscard = u'X';
constexpr char16_t kPlacing = u'P';
constexpr char16_t kAwaiting = u'W';

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes `path` whatever its attributes; TRUE when it is gone.
bool ForceDelete(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
    SetFileAttributesW(path.c_str(), kPlainAttributes);
  return DeleteFileW(path.c_str()) || !Exists(path);
}

// Lets a move replace `target` though it is read-only.
void ClearReadOnly(const std::u16string& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes) && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(target.c_str(), kPlainAttributes);
}

std::u16string Hex(DWORD value) {
  WCHAR text[16];
  wsprintfW(text, u"%x", value);
  return text;
}

DWORD FromHex(std::u16string_view text) {
  DWORD value = 0;
  for (char16_t c : text) {
    value <<= 4;
    if (c >= u'0' && c <= u'9') value |= c - u'0';
    else if (c >= u'a' && c <= u'f') value |= c - u'a' + 10;
  }
  return value;
}

std::vector<std::u16string_view> Fields(std::u16string_view line) {
  std::vector<std::u16string_view> fields;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= line.size(); ++at) {
    if (at == line.size() || line[at] == kField) {
      fields.push_back(line.substr(start, at - start));
      start = at + 1;
    }
  }
  return fields;
}

bool HoldsNoField(LPCWSTR text) {
  for (; *text; ++text) {
    if (*text == kField || *text == kEnd) return false;
  }
  return true;
}

}  // namespace

CStagedFiles::~CStagedFiles() { Close(); }

void CStagedFiles::Close() {
  if (journal_ != nullptr) CloseHandle(journal_);
  journal_ = nullptr;
}

std::u16string CStagedFiles::Key(LPCWSTR path) {
  std::u16string key(path);
  for (char16_t& c : key) {
    if (c == u'/') c = u'\\';
  }
  if (!key.empty()) CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

BOOL CStagedFiles::Begin(LPCWSTR journal, LPCSTR label, LPCSTR tag) {
  Close();
  Reset();
  journalPath_ = journal;
  tag_ = tag;
  HANDLE file = CreateFileW(journal, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return FALSE;
  journal_ = file;
  ownNames_.insert(Key(journal));
  ownNames_.insert(Key(CommittedPath().c_str()));
  WCHAR wideLabel[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, label, -1, wideLabel, MAX_PATH) || !HoldsNoField(wideLabel)) wideLabel[0] = 0;
  if (Record(std::u16string(1, kLabel) + kField + wideLabel)) return TRUE;
  Close();
  DeleteFileW(journal);
  return FALSE;
}

BOOL CStagedFiles::Record(const std::u16string& line) {
  if (journal_ == nullptr) return FALSE;
  const std::u16string text = line + kEnd;
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  DWORD done = 0;
  return WriteFile(journal_, text.data(), bytes, &done, nullptr) && done == bytes;
}

BOOL CStagedFiles::RecordAndFlush(const std::u16string& line) {
  return Record(line) && FlushFileBuffers(journal_);
}

BOOL CStagedFiles::Flush() const { return FlushStorage(journalPath_.c_str()); }

CStagedFiles::Entry* CStagedFiles::Find(LPCWSTR target) {
  const auto it = byTarget_.find(Key(target));
  return it == byTarget_.end() ? nullptr : &entries_[it->second];
}

const CStagedFiles::Entry* CStagedFiles::Find(LPCWSTR target) const {
  const auto it = byTarget_.find(Key(target));
  return it == byTarget_.end() ? nullptr : &entries_[it->second];
}

CStagedFiles::Entry& CStagedFiles::Add(Kind kind, LPCWSTR target) {
  byTarget_[Key(target)] = entries_.size();
  Entry& entry = entries_.emplace_back();
  entry.kind = kind;
  entry.target = target;
  return entry;
}

BOOL CStagedFiles::FreeNameBeside(const std::u16string& target, std::u16string& out) {
  const std::size_t slash = target.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : target.substr(0, slash + 1);
  std::vector<std::u16string>& free = freeNames_[Key(folder.c_str())];
  if (free.empty()) {
    // A block of names no file holds, named in the journal, and the journal on storage before
    // any of them is made: neither a kill nor a power cut (even one that keeps names made
    // after the record) can leave a file of the change that the journal doesn't name. Blocks
    // grow, so a package of n files costs about log2(n) flushes here.
    std::u16string record(1, kNames);
    const std::size_t wanted = blockSize_;
    blockSize_ = std::min(blockSize_ * 2, kLargestBlock);
    for (int tries = 0; free.size() < wanted && tries < 4096; ++tries) {
      WCHAR name[64];
      wsprintfW(name, u"~%S%u.tmp", tag_.c_str(), nextName_++);
      std::u16string candidate = folder + name;
      if (candidate.size() >= MAX_PATH) break;
      const std::u16string key = Key(candidate.c_str());
      if (ownNames_.count(key) || Exists(candidate)) continue;
      ownNames_.insert(key);
      record += kField;
      record += candidate;
      free.push_back(std::move(candidate));
    }
    if (free.empty() || !Record(record) || !PutJournalOnStorage()) {
      free.clear();
      return FALSE;
    }
    std::reverse(free.begin(), free.end());
  }
  out = std::move(free.back());
  free.pop_back();
  return TRUE;
}

BOOL CStagedFiles::PutJournalOnStorage() { return journal_ != nullptr && FlushFileBuffers(journal_); }

BOOL CStagedFiles::IsOwnFile(LPCWSTR path) const { return ownNames_.count(Key(path)) != 0; }

HANDLE CStagedFiles::CreateFor(LPCWSTR target) {
  if (!Active() || IsOwnFile(target) || !HoldsNoField(target)) return INVALID_HANDLE_VALUE;
  Entry* entry = Find(target);
  if (entry && entry->kind != Kind::kFile) return INVALID_HANDLE_VALUE;
  if (entry && entry->staged && !entry->temporary.empty()) {
    // The same target again: its bytes start afresh in the file it already has.
    ForceDelete(entry->temporary);
    entry->temporaryMade = true;
    return CreateFileW(entry->temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  }
  std::u16string temporary;
  if (!FreeNameBeside(target, temporary)) return INVALID_HANDLE_VALUE;
  if (!entry) entry = &Add(Kind::kFile, target);
  entry->temporary = temporary;
  entry->staged = true;
  entry->temporaryMade = true;
  return CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
}

BOOL CStagedFiles::StageCopy(LPCWSTR from, LPCWSTR target) {
  // The source may be the staged file of this very target, which a new staging would drop.
  const std::u16string source = from;
  HANDLE file = CreateFor(target);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return FALSE;
  CloseHandle(file);
  const Entry* entry = Find(target);
  return source != entry->temporary && CopyFileW(source.c_str(), entry->temporary.c_str(), FALSE);
}

BOOL CStagedFiles::StageRemoval(LPCWSTR target) {
  if (!Active() || !HoldsNoField(target)) return FALSE;
  const DWORD attributes = GetFileAttributesW(target);
  Entry* entry = Find(target);
  if (entry && entry->kind == Kind::kFile && entry->staged) return FALSE;
  if (attributes == INVALID_FILE_ATTRIBUTES) return TRUE;
  if (IsFolder(attributes)) return FALSE;
  if (!entry) entry = &Add(Kind::kRemoval, target);
  entry->kind = Kind::kRemoval;
  entry->staged = true;
  return TRUE;
}

void CStagedFiles::StageAttributes(LPCWSTR target, DWORD attributes) {
  Entry* entry = Find(target);
  if (!entry) entry = &Add(Kind::kAttributes, target);
  entry->attributesGiven = true;
  entry->attributes = attributes;
}

BOOL CStagedFiles::CreateFolder(LPCWSTR path) {
  const DWORD attributes = GetFileAttributesW(path);
  // A file in the folder's place is somebody else's: it stays, and no folder is made.
  if (attributes != INVALID_FILE_ATTRIBUTES) return TRUE;
  if (!Active() || !HoldsNoField(path)) return FALSE;
  if (!Record(std::u16string(1, kFolder) + kField + path) || !PutJournalOnStorage()) return FALSE;
  folders_.emplace_back(path);
  return CreateDirectoryW(path, nullptr) || IsFolder(GetFileAttributesW(path));
}

BOOL CStagedFiles::Discard(LPCWSTR path) {
  if (!Active() || !HoldsNoField(path) || !Record(std::u16string(1, kDiscard) + kField + path)) return FALSE;
  discarded_.emplace_back(path);
  return TRUE;
}

void CStagedFiles::Unstage(LPCWSTR target) {
  Entry* entry = Find(target);
  if (!entry || entry->kind != Kind::kFile || !entry->staged) return;
  entry->staged = false;
  entry->held = false;
  ForceDelete(entry->temporary);
}

BOOL CStagedFiles::HoldLast(LPCWSTR target) {
  Entry* entry = Find(target);
  if (!entry || entry->kind != Kind::kFile || !entry->staged) return FALSE;
  entry->held = true;
  return TRUE;
}

BOOL CStagedFiles::IsHeld(LPCWSTR target) const {
  const Entry* entry = Find(target);
  return entry && entry->kind == Kind::kFile && entry->staged && entry->held;
}

LPCWSTR CStagedFiles::StagedPath(LPCWSTR target) const {
  const Entry* entry = Find(target);
  return entry && entry->kind == Kind::kFile && entry->staged ? entry->temporary.c_str() : nullptr;
}

BOOL CStagedFiles::WillExist(LPCWSTR target) const {
  const Entry* entry = Find(target);
  if (entry && entry->staged && entry->kind == Kind::kFile) return TRUE;
  if (entry && entry->staged && entry->kind == Kind::kRemoval) return FALSE;
  const DWORD attributes = GetFileAttributesW(target);
  return attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes);
}

BOOL CStagedFiles::Place() {
  if (!Active()) return FALSE;
  // Each target's old file is kept, and named in the journal before it is made.
  for (Entry& entry : entries_) {
    if (!entry.staged) continue;
    const DWORD attributes = GetFileAttributesW(entry.target.c_str());
    if (IsFolder(attributes)) return FALSE;
    entry.existed = attributes != INVALID_FILE_ATTRIBUTES;
    entry.oldAttributes = entry.existed ? attributes : 0;
    if (entry.kind == Kind::kAttributes) {
      // Attributes alone, on a file that isn't there, change nothing.
      if (!entry.existed) {
        entry.staged = false;
        continue;
      }
      if (!Record(std::u16string(1, u'A') + kField + Hex(attributes) + kField + Hex(entry.attributes) + kField +
                  entry.target))
        return FALSE;
      continue;
    }
    if (entry.existed && !FreeNameBeside(entry.target, entry.backup)) return FALSE;
    const std::u16string line =
        entry.kind == Kind::kRemoval
            ? std::u16string(1, u'R') + kField + entry.target + kField + entry.backup
            : std::u16string(1, u'F') + kField + (entry.existed ? u"1" : u"0") + kField + (entry.held ? u"1" : u"0") +
                  kField + entry.target + kField + entry.temporary + kField + entry.backup;
    if (!Record(line)) return FALSE;
    entry.backupMade = entry.existed;
    if (entry.existed && !CopyFileW(entry.target.c_str(), entry.backup.c_str(), TRUE)) return FALSE;
    if (entry.kind == Kind::kFile && entry.attributesGiven &&
        !SetFileAttributesW(entry.temporary.c_str(), entry.attributes))
      return FALSE;
  }
  // Every new file, every backup and the journal are on storage before the first swap, and
  // the journal says so: from here a rollback puts the backups back.
  if (!Flush() || !RecordAndFlush(std::u16string(1, kPlacing))) return FALSE;
  placing_ = true;
  for (Entry& entry : entries_) {
    if (!entry.staged || entry.held) continue;
    if (!Swap(entry, MOVEFILE_REPLACE_EXISTING)) return FALSE;
  }
  // The version is claimed only once everything it claims is on storage.
  if (!Flush()) return FALSE;
  for (Entry& entry : entries_) {
    if (!entry.staged || !entry.held) continue;
    if (!Swap(entry, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return FALSE;
  }
  return TRUE;
}

BOOL CStagedFiles::Swap(Entry& entry, DWORD moveFlags) {
  // Each call acts whole or not at all, so a call that failed changed nothing; but a
  // read-only mark cleared for a swap that then failed goes back at once.
  BOOL done = FALSE;
  switch (entry.kind) {
    case Kind::kFile: {
      const bool cleared = entry.existed && (entry.oldAttributes & FILE_ATTRIBUTE_READONLY) &&
                           SetFileAttributesW(entry.target.c_str(), kPlainAttributes);
      done = MoveFileExW(entry.temporary.c_str(), entry.target.c_str(), moveFlags);
      if (done) entry.temporaryMade = false;
      if (!done && cleared) SetFileAttributesW(entry.target.c_str(), entry.oldAttributes);
      break;
    }
    case Kind::kRemoval:
      done = ForceDelete(entry.target);
      break;
    case Kind::kAttributes:
      done = SetFileAttributesW(entry.target.c_str(), entry.attributes);
      break;
  }
  entry.changed = done || entry.kind == Kind::kRemoval;
  return done;
}

BOOL CStagedFiles::AwaitConfirmation() { return RecordAndFlush(std::u16string(1, kAwaiting)); }

void CStagedFiles::DeleteOwnFiles() {
  if (recovered_) {
    for (const Entry& entry : entries_) {
      if (!entry.temporary.empty()) ForceDelete(entry.temporary);
      if (!entry.backup.empty()) ForceDelete(entry.backup);
    }
    for (const auto& name : ownNames_) {
      if (name != Key(journalPath_.c_str()) && name != Key(CommittedPath().c_str())) ForceDelete(name);
    }
  } else {
    // A name taken but never made holds nothing of the change: a file there is somebody else's.
    // A delete that fails is tried once more (a call may fail once), as a recovered change
    // tries each own name twice, under its entry's name and under the journal's.
    for (const Entry& entry : entries_) {
      if (entry.temporaryMade) ForceDelete(entry.temporary) || ForceDelete(entry.temporary);
      if (entry.backupMade) ForceDelete(entry.backup) || ForceDelete(entry.backup);
    }
  }
  for (const std::u16string& path : discarded_) ForceDelete(path);
}

std::u16string CStagedFiles::CommittedPath() const { return journalPath_ + u"-done"; }

// The rename that commits replaces the journal in one step, so the committed name alone is a
// commit; beside a journal it is one an earlier change failed to delete, and the journal holds.
bool CStagedFiles::CommittedOnStorage() const { return Exists(CommittedPath()) && !Exists(journalPath_); }

BOOL CStagedFiles::Commit() {
  if (!Active()) return FALSE;
  // The commit is the journal's new name, on storage: it needs no room, so a full storage can't
  // stop a change that is in place from committing.
  Close();
  if (!CommittedOnStorage() && !MoveFileExW(journalPath_.c_str(), CommittedPath().c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    journal_ = CreateFileW(journalPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (journal_ == INVALID_HANDLE_VALUE) journal_ = nullptr;
    if (journal_ != nullptr) SetFilePointer(journal_, 0, nullptr, FILE_END);
    return FALSE;
  }
  DeleteOwnFiles();
  End();
  return TRUE;
}

void CStagedFiles::End() {
  Close();
  DeleteFileW(journalPath_.c_str());
  DeleteFileW(CommittedPath().c_str());
  Reset();
}

void CStagedFiles::Reset() {
  entries_.clear();
  byTarget_.clear();
  ownNames_.clear();
  freeNames_.clear();
  folders_.clear();
  discarded_.clear();
  recovered_ = false;
  placing_ = false;
  nextName_ = 1;
  blockSize_ = kFirstBlock;
}

BOOL CStagedFiles::Restore(const Entry& entry) {
  if (!entry.staged || !entry.changed) return TRUE;
  switch (entry.kind) {
    case Kind::kFile:
      if (!entry.existed) return ForceDelete(entry.target);
      [[fallthrough]];
    case Kind::kRemoval:
      // A backup that is gone was put back already.
      if (!Exists(entry.backup)) return TRUE;
      ClearReadOnly(entry.target);
      return MoveFileExW(entry.backup.c_str(), entry.target.c_str(), MOVEFILE_REPLACE_EXISTING);
    case Kind::kAttributes:
      return SetFileAttributesW(entry.target.c_str(), entry.oldAttributes);
  }
  return FALSE;
}

BOOL CStagedFiles::RollBack() {
  // A change that never began (its journal could not be made) has nothing to undo.
  if (!Active()) return journalPath_.empty() || !Exists(journalPath_);
  BOOL restored = TRUE;
  if (placing_) {
    // The claim goes back first, then every other file. The journal stays until all of it is
    // on storage: a power cut that takes any part of the restores leaves the journal, and the
    // next run rolls back again.
    for (const Entry& entry : entries_) {
      if (entry.held && !Restore(entry)) restored = FALSE;
    }
    if (!restored) return FALSE;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (!it->held && !Restore(*it)) restored = FALSE;
    }
    if (!restored || !Flush()) return FALSE;
  }
  DeleteOwnFiles();
  // A folder the change made goes with it; one that holds files of somebody else's stays.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  End();
  return TRUE;
}

CStagedFiles::Found CStagedFiles::Recover(LPCWSTR journal, char* label) {
  Close();
  Reset();
  journalPath_ = journal;
  if (label) label[0] = '\0';
  // A journal that took its committed name is a committed change, to be finished.
  const std::u16string committedPath = CommittedPath();
  const bool committedName = CommittedOnStorage();
  if (!committedName && !Exists(journalPath_)) return Found::kNone;
  recovered_ = true;
  const LPCWSTR readFrom = committedName ? committedPath.c_str() : journal;
  std::u16string text;
  HANDLE file = CreateFileW(readFrom, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE && file != nullptr) {
    std::string bytes;
    char chunk[kReadChunk];
    DWORD read = 0;
    while (ReadFile(file, chunk, kReadChunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    CloseHandle(file);
    text.resize(bytes.size() / sizeof(char16_t));
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  }
  ownNames_.insert(Key(journal));
  ownNames_.insert(Key(committedPath.c_str()));
  bool awaiting = false;
  // A record cut short by the interruption has no line end, and is not read.
  for (std::size_t start = 0, end; (end = text.find(kEnd, start)) != std::u16string::npos; start = end + 1) {
    const std::vector<std::u16string_view> fields = Fields(std::u16string_view(text).substr(start, end - start));
    const std::u16string_view kind = fields[0];
    auto field = [&](std::size_t i) { return std::u16string(i < fields.size() ? fields[i] : std::u16string_view()); };
    if (kind == u"L" && label) {
      WideCharToMultiByte(CP_ACP, 0, field(1).c_str(), -1, label, MAX_PATH, nullptr, nullptr);
    } else if (kind == u"N") {
      for (std::size_t i = 1; i < fields.size(); ++i) ownNames_.insert(Key(field(i).c_str()));
    } else if (kind == u"D") {
      folders_.push_back(field(1));
    } else if (kind == u"X") {
      discarded_.push_back(field(1));
    } else if (kind == u"F" && fields.size() >= 6) {
      Entry& entry = Add(Kind::kFile, field(3).c_str());
      entry.changed = true;
      entry.existed = fields[1] == u"1";
      entry.held = fields[2] == u"1";
      entry.temporary = field(4);
      entry.backup = field(5);
    } else if (kind == u"R" && fields.size() >= 3) {
      Entry& entry = Add(Kind::kRemoval, field(1).c_str());
      entry.changed = true;
      entry.existed = true;
      entry.backup = field(2);
    } else if (kind == u"A" && fields.size() >= 4) {
      Entry& entry = Add(Kind::kAttributes, field(3).c_str());
      entry.changed = true;
      entry.existed = true;
      entry.oldAttributes = FromHex(fields[1]);
      entry.attributes = FromHex(fields[2]);
    } else if (kind == u"P") {
      placing_ = true;
    } else if (kind == u"W") {
      awaiting = true;
    }
  }
  for (const Entry& entry : entries_) {
    if (!entry.temporary.empty()) ownNames_.insert(Key(entry.temporary.c_str()));
    if (!entry.backup.empty()) ownNames_.insert(Key(entry.backup.c_str()));
  }
  journal_ = CreateFileW(readFrom, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (journal_ == INVALID_HANDLE_VALUE) journal_ = nullptr;
  if (journal_ != nullptr) SetFilePointer(journal_, 0, nullptr, FILE_END);
  if (journal_ == nullptr) {
    // A journal that can't be written to still names what is to be undone; it goes once that
    // is done.
    journal_ = CreateFileW(readFrom, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (journal_ == INVALID_HANDLE_VALUE) journal_ = nullptr;
  }
  if (committedName) return Found::kCommitted;
  if (awaiting && placing_) return Found::kAwaiting;
  return Found::kUnfinished;
}
