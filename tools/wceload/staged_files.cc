/*
 * Swaps an installation's files in so that they can all be taken back. Plan or Restore fills the
 * two lists that the other steps read; Stage then runs once for each entry, PlaceAll once after
 * the last of them, and Commit or RollBack ends the work. Until PlaceAll no target's own name is
 * written to, so a failure while staging costs only temporary names, backups and new folders.
 * RollBack is told nothing of how far the others got: it judges each entry by what its names hold
 * now.
 */
#include "staged_files.h"

#include <set>

#include "ce/case_fold.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/text.h"

namespace wceload {

namespace {

constexpr char16_t kTemporarySuffix[] = u".~new";
constexpr char16_t kBackupSuffix[] = u".~old";
// SetFileAttributesW replaces the whole set, so giving a file these two also clears its read-only
// mark.
constexpr DWORD kWritable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;

LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
bool Exists(const std::u16string& path) { return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES; }
std::string Utf8(const std::u16string& s) { return ce::Utf16ToUtf8(s); }

std::string CallError(const char* what, const std::u16string& path) {
  return std::string(what) + " " + Utf8(path) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// Removes a file the installation made, read-only or not.
void Remove(const std::u16string& path) {
  // A name that was never made or is already gone is no error, which lets RollBack go over every
  // entry and be run again.
  if (!Exists(path)) return;
  // DeleteFileW refuses a read-only file, and the backup of a read-only file is read-only too,
  // since CopyFileW copies attributes.
  SetFileAttributesW(W(path), kWritable);
  DeleteFileW(W(path));
}

// The size and 64-bit FNV-1a digest of a device file; false when it can't be read.
bool Digest(const std::u16string& path, std::uint64_t& size, std::uint64_t& digest) {
  HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size = 0;
  digest = 0xcbf29ce484222325ull;
  unsigned char buffer[65536];
  DWORD read = 0;
  bool ok = true;
  // The end of the file is a read that succeeds with 0 bytes; a failed read leaves ok false, so
  // the digest of a part is not taken for the whole. An empty file gives size 0 and the starting
  // value.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE) && read > 0) {
    for (DWORD i = 0; i < read; ++i) digest = (digest ^ buffer[i]) * 0x100000001b3ull;
    size += read;
  }
  CloseHandle(file);
  return ok;
}

bool HoldsOld(const std::u16string& path, const StagedEntry& entry) {
  std::uint64_t size = 0, digest = 0;
  // A file that is missing or can't be read counts as not holding the old bytes.
  return Digest(path, size, digest) && size == entry.oldSize && digest == entry.oldDigest;
}

bool WriteWhole(const std::u16string& path, const std::string& bytes, std::string& error) {
  HANDLE file = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = CallError("creating", path);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // At most 1 MiB goes in one call: 2.5 MiB are written as 1, 1 and 0.5. Empty bytes make no
    // call and leave an empty file.
    const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, slice, &written, nullptr) && written == slice;
    done += written;
  }
  // The text is made before CloseHandle, which could replace the error number that CallError
  // reads.
  if (!ok) error = CallError("writing", path);
  CloseHandle(file);
  return ok;
}

}  // namespace

bool StagedFiles::Plan(const std::vector<std::u16string>& targets, std::string& error) {
  entries_.clear();
  folders_.clear();
  std::set<std::u16string> folded;
  // All targets are folded before the loop, so an entry is checked against later targets as well
  // as earlier ones.
  for (const std::u16string& target : targets) folded.insert(ce::FoldCase(target));
  std::set<std::u16string> folderSeen;
  for (const std::u16string& target : targets) {
    StagedEntry entry{target, target + kTemporarySuffix, target + kBackupSuffix, false};
    // Both suffixes have five characters, so this covers the temporary name too. MAX_PATH (260)
    // counts the terminator: a target of 254 characters gives 259 and passes, one of 255 is
    // refused.
    if (entry.backup.size() >= MAX_PATH) {
      error = Utf8(target) + " is too long to be staged beside itself";
      return false;
    }
    if (folded.count(ce::FoldCase(entry.temporary)) || folded.count(ce::FoldCase(entry.backup))) {
      error = Utf8(target) + ": its staging names are other files of the package";
      return false;
    }
    const DWORD attributes = GetFileAttributesW(W(target));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = Utf8(target) + " is a folder on the handset";
      return false;
    }
    entry.replacesOld = attributes != INVALID_FILE_ATTRIBUTES;
    if (entry.replacesOld && !Digest(target, entry.oldSize, entry.oldDigest)) {
      error = CallError("reading the old", target);
      return false;
    }
    // The folders on the way, outermost first, that don't exist yet.
    for (std::size_t at = target.find(u'\\', 1); at != std::u16string::npos; at = target.find(u'\\', at + 1)) {
      // The search starts past the leading backslash: "\Windows\a\b.txt" gives "\Windows", then
      // "\Windows\a", and never the file itself.
      const std::u16string folder = target.substr(0, at);
      if (!folderSeen.insert(ce::FoldCase(folder)).second) continue;
      const DWORD a = GetFileAttributesW(W(folder));
      if (a == INVALID_FILE_ATTRIBUTES) {
        folders_.push_back(folder);
      } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        error = Utf8(folder) + " is a file on the handset, not a folder";
        return false;
      }
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}

void StagedFiles::Restore(std::vector<StagedEntry> entries, std::vector<std::u16string> folders) {
  entries_ = std::move(entries);
  folders_ = std::move(folders);
}

bool StagedFiles::Stage(std::size_t index, const std::string& bytes, std::string& error) {
  const StagedEntry& entry = entries_.at(index);
  for (const std::u16string& folder : folders_) {
    // The added backslash keeps "\app" from matching "\apps\x.txt". An earlier entry may have made
    // the folder already.
    if (entry.target.compare(0, folder.size() + 1, folder + u"\\") != 0 || Exists(folder)) continue;
    if (!CreateDirectoryW(W(folder), nullptr)) {
      error = CallError("creating the folder", folder);
      return false;
    }
  }
  if (!WriteWhole(entry.temporary, bytes, error)) return false;
  if (entry.replacesOld && !CopyFileW(W(entry.target), W(entry.backup), FALSE)) {
    error = CallError("keeping a copy of", entry.target);
    return false;
  }
  return true;
}

bool StagedFiles::PlaceAll(std::string& error) {
  if (!FlushStorage(u"\\")) {
    error = "putting the staged files on storage failed (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  for (const StagedEntry& entry : entries_) {
    // A read-only old file would refuse the swap; its copy keeps it.
    if (entry.replacesOld) SetFileAttributesW(W(entry.target), kWritable);
    if (!MoveFileExW(W(entry.temporary), W(entry.target), MOVEFILE_REPLACE_EXISTING)) {
      error = CallError("placing", entry.target);
      return false;
    }
  }
  return true;
}

void StagedFiles::RollBack() const {
  for (const StagedEntry& entry : entries_) {
    if (!entry.replacesOld) {
      Remove(entry.target);
    } else if (!HoldsOld(entry.target, entry) && HoldsOld(entry.backup, entry)) {
      // Swapped: the backup, whole, takes its name back in one step.
      SetFileAttributesW(W(entry.target), kWritable);
      MoveFileExW(W(entry.backup), W(entry.target), MOVEFILE_REPLACE_EXISTING);
    }
    Remove(entry.temporary);
    Remove(entry.backup);
  }
  // Innermost first, because RemoveDirectoryW takes only an empty folder; one that has since
  // received something else stays.
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    if (Exists(*folder)) RemoveDirectoryW(W(*folder));
  }
}

void StagedFiles::Commit() const {
  for (const StagedEntry& entry : entries_) Remove(entry.backup);
}

}  // namespace wceload
