// The mark of an unfinished installation: a small file in the application's working folder,
// written (and put on storage) by an installer before it touches the first file, and removed
// by the update run once the installation has succeeded (the new local.ini has claimed the
// version) and its package is deleted. A mark found by a later run says that the
// application's files may be a mix of two versions, each file whole.
#pragma once

#include "ce/types.h"

// The mark's file name in the working folder.
constexpr char kInstallMarkName[] = "upgrade.mrk";

// Writes the mark, naming `version` for whoever reads the folder; TRUE once it is on storage.
BOOL WriteInstallMark(LPCSTR folder, LPCSTR version);
// TRUE when the folder holds a mark, whatever it says: a damaged mark is a mark.
BOOL InstallMarkPresent(LPCSTR folder);
// Removes the mark: the installation is complete.
void RemoveInstallMark(LPCSTR folder);
