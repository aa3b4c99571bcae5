// The extraction of a zip package into the folder that holds the package file, replacing
// files of the same name through a backup name, with the entry's name in the status text and
// its progress on the progress bar.
#pragma once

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
  // entries stay written.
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
  BOOL ExtractEntries();
  BOOL ExtractEntry();
  void ShowStatus(HWND window, LPCWSTR text);
  void FillProgressBar();
};
