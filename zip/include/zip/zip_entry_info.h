// One entry's central directory header fields, in the order in which they stand in the
// archive; 16-bit fields are widened to 32 bits.
#pragma once

#include "ce/types.h"

struct ZipEntryInfo {
  DWORD versionMadeBy;
  DWORD versionNeeded;
  DWORD flags;
  DWORD method;             // 0 stored, 8 deflated
  DWORD dateTime;           // MS-DOS time in the low half, date in the high half; never converted
  DWORD crc32;
  DWORD compressedSize;
  DWORD uncompressedSize;
  DWORD fileNameLength;
  DWORD extraFieldLength;
  DWORD fileCommentLength;
  DWORD diskNumberStart;
  DWORD internalAttributes;
  DWORD externalAttributes;
};
