// The state of the one entry open for reading.
#pragma once

#include <zlib.h>

#include "ce/types.h"

// Compressed bytes are read from the archive in blocks of this size, each after its own
// absolute seek (header reads share the handle).
constexpr DWORD kZipInputBlock = 16384;
// Blocks read in a row before inflate runs: zlib copies up to 32 KB of its output into its
// window at the end of every call, so each call should consume much more than one block.
constexpr DWORD kZipInputBlocks = 8;
// Deflated entries are inflated ahead into a buffer of this size and handed out in the
// caller's slices: zlib's fast path needs at least 258 bytes of output space, and a large
// buffer keeps the copies into its 32 KB window rare.
constexpr DWORD kZipOutputBlock = 262144;

struct ZipReadState {
  BYTE* input;               // kZipInputBlock × kZipInputBlocks bytes
  z_stream stream;           // next_in/avail_in: the unread part of `input`
  DWORD position;            // offset (without the prefix) of the next compressed bytes
  BOOL decompressorStarted;
  DWORD runningCrc;          // CRC-32 of every byte produced, which is every byte delivered
                             // by the time `uncompressedLeft` reaches 0
  DWORD expectedCrc;
  DWORD compressedLeft;      // compressed bytes not yet read from the archive
  DWORD uncompressedLeft;    // bytes not yet delivered to the caller
  DWORD method;
  DWORD prefixLength;

  // Bytes produced and not yet delivered: `ready` bytes from `readyAt` (inside `input` for a
  // stored entry, inside `output` for a deflated one).
  BYTE* output;              // kZipOutputBlock bytes; deflated entries only
  const BYTE* readyAt;
  DWORD ready;
  DWORD unproduced;          // bytes of the declared size not yet produced
  // Set once no byte can follow: the deflate stream ended, or an error ended the entry's data.
  BOOL ended;
  // The error that ended the data, shown when the bytes produced before it have been
  // delivered and the caller asks for more; 0 when none is due.
  BOOL errorDue;
  int errorResult;           // the zlib result to show; Z_OK for a stored entry's missing bytes
  BOOL damaged;              // an error ended the entry's data
};
