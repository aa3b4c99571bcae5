// Signatures and fixed sizes of the archive's records.
#pragma once

#include "ce/types.h"
#include "zip/zip_entry_info.h"
#include "zip/zip_read_state.h"

constexpr DWORD kCentralHeaderSignature = 0x02014b50;
constexpr DWORD kLocalHeaderSignature = 0x04034b50;
constexpr DWORD kCentralHeaderSize = 46;
constexpr DWORD kLocalHeaderFixedSize = 30;

// Where the data of `entry` lie, whose local header at `localOffset` is followed by
// `variablePart` bytes of name and extra field.
inline ZipEntrySource EntrySource(const ZipEntryInfo& entry, DWORD localOffset,
                                  DWORD variablePart) {
  return {localOffset + kLocalHeaderFixedSize + variablePart, entry.method, entry.compressedSize,
          entry.uncompressedSize, entry.crc32};
}
