// The state of the one entry open for reading.
#pragma once

#include <zlib.h>

#include <atomic>

#include "ce/types.h"
#include "zip/zip_helper_thread.h"

// Compressed bytes are read from the archive in blocks of this size, each after its own
// absolute seek (header reads share the handle).
constexpr DWORD kZipInputBlock = 16384;
// Blocks read in a row before inflate runs: zlib copies up to 32 KB of its output into its
// window at the end of every call, so each call should consume much more than one block.
constexpr DWORD kZipInputBlocks = 8;
// An entry's bytes are produced ahead in blocks of up to this size (read for a stored entry,
// inflated for a deflated one) and handed out in the caller's slices: zlib's fast path needs
// at least 258 bytes of output space, and a large block keeps the copies into its 32 KB
// window rare.
constexpr DWORD kZipOutputBlock = 131072;
// Entries of at least this many bytes are produced on a second thread while the caller
// writes out the blocks before, in blocks of kZipOutputBlock. A smaller one is made in one
// block, the whole entry at once: on the caller's thread when it is opened, or ahead by the
// archive's worker when it follows the open entry.
constexpr DWORD kZipAheadThreshold = 1u << 20;
// Entries below this size are made whole, in one block (and their compressed bytes read in
// one read), on whichever thread makes them; larger ones in blocks of kZipOutputBlock, so
// that memory stays a few megabytes whatever an entry's size. A larger limit would let
// libdeflate inflate a package's large libraries too (faster, but 75 MB of memory for a
// package with libraries of 30 MB): the handset's memory sets it.
constexpr DWORD kZipWholeEntryLimit = 1u << 20;
// The limit in force: kZipWholeEntryLimit, unless a test set another with
// SetZipWholeEntryLimit (0 restores it), so that entries made in blocks need not be large.
DWORD ZipWholeEntryLimit();
void SetZipWholeEntryLimit(DWORD bytes);
// A smaller entry after the open one is made ahead by the archive's worker only when it holds
// at least this many compressed bytes: a smaller one costs the caller's thread less to make
// than to hand over.
constexpr DWORD kZipWorkerMinimum = 32768;
// Blocks made ahead and not yet taken, at most: what the second thread may run ahead by.
// The entry after the open one is started this far ahead too (see PrepareNextEntry).
constexpr DWORD kZipAheadSlots = 8;

class CUnzipFile;
struct ZipReadState;

// The CRC-32 of zip entries (zlib's crc32: the same values), `crc` being that of the bytes
// before `data`.
DWORD ZipCrc32(DWORD crc, const BYTE* data, DWORD length);

// Where an entry's bytes come from and how many there are: two read states made from the same
// source produce the same bytes.
struct ZipEntrySource {
  DWORD dataStart;           // offset (without the prefix) of the entry's first data byte
  DWORD method;
  DWORD compressedSize;
  DWORD uncompressedSize;
  bool operator==(const ZipEntrySource&) const = default;
};

// One block of an entry's bytes, made by the producing side and taken by the reading side.
struct ZipBlock {
  BYTE* data;          // kZipOutputBlock bytes
  DWORD length;
  DWORD crcAfter;      // the running CRC-32 after this block, when `crcMade`
  BOOL crcMade;        // the producer computed it (else the reader does, when it takes it)
  // Set on the block after which no byte follows: the data ended (declared size reached,
  // deflate stream ended) or an error ended them.
  BOOL last;
  BOOL damaged;        // an error ended the entry's data
  BOOL errorDue;       // ...and is to be shown once the bytes before it are delivered
  int errorResult;     // the zlib result to show; Z_DATA_ERROR for a stored entry's missing bytes
};

// The second thread's side of the hand-over (see zip_read_ahead.cc): it wakes the reader
// after each block it makes, and is woken after each block the reader is done with.
struct ZipReadAhead : ZipHelperThread {
  ZipReadState* state;
  std::atomic<DWORD> made;   // blocks made and not yet released by the reader
};

// The archive's worker thread, which makes the first block of the entry after the open one
// while the caller writes out the open entry (see prepared_entry.cc). It sleeps until a job is
// posted, and wakes the reader after each job.
struct ZipPrepareWorker : ZipHelperThread {
  std::atomic<ZipReadState*> job;  // the state whose first block is being made; null when none
};

struct ZipReadState {
  ZipEntrySource source;     // set when the state is made, then only read
  // --- the producing side: the second thread while one runs, else the caller's
  BYTE* input;               // up to kZipInputBlock × kZipInputBlocks bytes; deflated only
  DWORD inputSize;
  z_stream stream;           // next_in/avail_in: the unread part of `input`
  DWORD position;            // offset (without the prefix) of the next compressed bytes
  BOOL decompressorStarted;
  DWORD compressedLeft;      // compressed bytes not yet read from the archive
  DWORD unproduced;          // bytes of the declared size not yet produced
  DWORD producerCrc;         // CRC-32 of the bytes produced (stored entries)
  BOOL producerEnded;        // the last block has been made
  DWORD prefixLength;

  // --- shared: the blocks, in a ring; slot i+1 follows slot i
  ZipBlock slots[kZipAheadSlots];
  DWORD slotCount;           // kZipAheadSlots with a second thread, else 1
  DWORD blockSize;           // bytes each slot holds: kZipOutputBlock, or the entry's size
  DWORD producerSlot;        // where the next block is made
  DWORD readerSlot;          // the block being handed out
  ZipReadAhead* ahead;       // null while the caller's thread produces
  DWORD madeHere;            // without a second thread: blocks made and not yet released

  // --- the reading side
  DWORD expectedCrc;
  DWORD runningCrc;          // CRC-32 of every byte produced up to the block being handed
                             // out, which is every byte delivered once `uncompressedLeft`
                             // reaches 0
  DWORD uncompressedLeft;    // bytes not yet delivered to the caller
  BOOL holdingBlock;         // `readerSlot` is taken and being handed out
  const BYTE* readyAt;       // its bytes not yet delivered
  DWORD ready;
  // Set once no byte can follow the ready ones.
  BOOL ended;
  BOOL errorDue;             // the error that ended the data, still to be shown
  int errorResult;
  BOOL damaged;
};
