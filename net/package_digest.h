// The SHA-256 check of a downloaded package against the digest its update description gives.
#pragma once

#include "ce/types.h"

// TRUE only when `expectedHex` is exactly 64 hexadecimal digits (either case, nothing before,
// after or between them) and the SHA-256 of the file at `packagePath` (a device path in the
// ANSI code page) equals them. FALSE for another digest, a null or malformed expectation, or a
// file that can't be opened for reading or read to its end. The caller trims the text it read.
BOOL PackageDigestMatches(LPCSTR packagePath, LPCSTR expectedHex);
