// The handset's C run-time file functions on 8-bit paths in the device's ANSI code page.
// They give a standard FILE*, so fgets, fread, feof and fclose are the C library's own.
#pragma once

#include <cstdio>

namespace ce {

// Opens a device file. Mode "r" (and any mode without "b") is text mode: CR LF reads as LF
// and LF writes as CR LF, as the handset's C run-time gives it. Write modes refuse read-only
// files (EACCES). Null on failure, with errno set.
std::FILE* fopen(const char* ansiPath, const char* mode);

}  // namespace ce
