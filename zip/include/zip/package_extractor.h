// The extraction of a zip package into the folder that holds the package file, with the
// entry's name in the status text and its progress on the progress bar. Each entry is written
// whole as a staged file of a transaction (zip/staged_files.h): nothing live changes while the
// package is read, and the files take their places together, or not at all, when the
// transaction is placed.
#pragma once

#include "ce/types.h"
#include "zip/staged_files.h"
#include "zip/unzip_file.h"

class CPackageExtractor {
 public:
  CPackageExtractor();
  // Closes an output file left open.
  ~CPackageExtractor();
  CPackageExtractor(const CPackageExtractor&) = delete;
  CPackageExtractor& operator=(const CPackageExtractor&) = delete;

  // Writes every entry of the package at `path` as the staged file of its target in the
  // package's folder. TRUE when every entry was written in full. FALSE when the package cannot
  // be opened as a zip archive, its folder cannot be determined, an entry cannot be read, or a
  // target cannot be staged or written in full ("CreateFile Error" for a target that can't be
  // made: a name that leaves the folder, a folder that doesn't exist, a transaction's own
  // name). Nothing live is touched either way; the caller places or rolls back `files`.
  BOOL ExtractPackage(LPCSTR path, CStagedFiles& files);
  // The package as one change of its own, its journal beside the package: every entry in
  // place, or (FALSE) every file as it was. A change of an earlier call left unfinished is
  // finished or undone first.
  BOOL ExtractPackage(LPCSTR path);

  static BOOL FileExists(LPCWSTR path);
  // The folder part of `path`, up to and including its last backslash, into `out` (260 bytes,
  // cleared by the caller). FALSE when the path holds no backslash.
  static BOOL FolderOfPath(char* out, LPCSTR path);

  char packagePath[MAX_PATH] = {};
  HWND hProgress = nullptr;  // the progress dialog's bar; null for none
  HWND hStatus = nullptr;    // the progress dialog's status text; null for none
  CUnzipFile reader;
  HANDLE hOutput = nullptr;  // the file being written

 private:
  BOOL ExtractEntries(CStagedFiles& files);
  BOOL ExtractEntry(CStagedFiles& files);
  void ShowStatus(HWND window, LPCWSTR text);
  void FillProgressBar();
};
