// The extraction of a zip package into the folder that holds the package file, with the
// entry's name in the status text and its progress on the progress bar. Each file is written
// whole under its temporary name (the backup name: the last character replaced by "_"; the
// name with "_" appended when another entry's file holds that one); once
// the entries are written, one flush puts them all on storage, and only then is each swapped
// for the file it replaces: a file of the package's folder is at every instant the old one or
// the new one, never missing or partly written, even across a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "ce/types.h"
#include "zip/unzip_file.h"

class CPackageExtractor {
 public:
  CPackageExtractor();
  // Closes an output file left open.
  ~CPackageExtractor();
  CPackageExtractor(const CPackageExtractor&) = delete;
  CPackageExtractor& operator=(const CPackageExtractor&) = delete;

  // TRUE when every entry was written in full. FALSE when the package cannot be opened as a
  // zip archive, its folder cannot be determined, an entry cannot be read, or a target file
  // cannot be created or written in full (the replaced file then keeps its place); earlier
  // entries stay written. A written file that cannot take its target's name ("CreateFile
  // Error") stops the swaps there: it and the files after it keep their old contents.
  BOOL ExtractPackage(LPCSTR path);

  // The entry whose name matches `heldName` (case-insensitively; null for none) is written
  // whole under its temporary name and left there: the installer puts it in place with
  // PlaceHeldEntry once everything else is installed (a local.ini, which claims the version).
  LPCSTR heldName = nullptr;
  // Swaps the held entry, if the last extraction wrote one, for the file of its name. TRUE
  // when it is in place or there was none.
  BOOL PlaceHeldEntry();

  static BOOL FileExists(LPCWSTR path);
  // The folder part of `path`, up to and including its last backslash, into `out` (260 bytes,
  // cleared by the caller). FALSE when the path holds no backslash.
  static BOOL FolderOfPath(char* out, LPCSTR path);

  char packagePath[MAX_PATH] = {};
  HWND hProgress = nullptr;  // the progress dialog's bar; null for none
  HWND hStatus = nullptr;    // the progress dialog's status text; null for none
  CUnzipFile reader;
  HANDLE hOutput = nullptr;  // the file being written
  WCHAR heldTemporary[MAX_PATH] = {};  // where the held entry waits; empty when none was written
  WCHAR heldTarget[MAX_PATH] = {};
  // The entries written under their temporary names and not swapped in yet, in the package's
  // order: each the kind of its temporary name ('1' the backup name, '2' the second) and its
  // target, ended by a NUL.
  std::u16string writtenTargets;
  // Hashes of their targets' and temporary files' names, letters A-Z in lower case.
  std::unordered_set<std::uint64_t> namesInPlay;
  // TRUE when files took their names since the last flush.
  BOOL namesToFlush = FALSE;

 private:
  // Creates the file `temporary` for writing, over whatever an interrupted extraction left
  // there; INVALID_HANDLE_VALUE when it cannot be made.
  static HANDLE OpenTemporaryFile(LPCWSTR temporary);
  // Puts the whole file `temporary` in the place of `target` in one step.
  // `flags` are MoveFileExW's besides MOVEFILE_REPLACE_EXISTING.
  static BOOL SwapIntoPlace(LPCWSTR temporary, LPCWSTR target, DWORD flags);
  // Flushes the written entries (the held one included) to storage and swaps each but the
  // held one into place; `last` (the end of the package) flushes the new names too, those of
  // earlier calls included. On a failure the entries not swapped are deleted. `anyPath` names
  // a file of the package's storage.
  BOOL PlaceWrittenEntries(LPCWSTR anyPath, BOOL last);
  // TRUE when `name` is the target or the temporary file of an entry written and not placed
  // (namesInPlay), or the held entry's temporary file.
  BOOL InPlay(LPCWSTR name) const;
  // Places what was written so far, so that `name`, a name one of those entries holds, can be
  // used again; FALSE (with "CreateFile Error" when the held entry's temporary file is `name`,
  // which is never given up before it is placed) when it can't be.
  BOOL PlaceWrittenBefore(LPCWSTR name);
  // A file of the package's storage while entries are written: the first one's target.
  LPCWSTR FirstWrittenTarget() const;
  // TRUE when `name` is the held entry's temporary file.
  BOOL HeldUses(LPCWSTR name) const;
  BOOL ExtractEntries();
  BOOL ExtractEntry();
  void ShowStatus(HWND window, LPCWSTR text);
  void FillProgressBar();
};
