// The state of the one entry open for reading.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <mutex>

#include "ce/types.h"

struct inflate_state;
class CUnzipFile;

// Compressed bytes are read from the archive up to this many at a time, each read one seek and
// one read under the archive file's lock; an entry with fewer is read in one read.
constexpr DWORD kZipInputBlock = 131072;
// An entry's bytes are produced in blocks of up to this size (read for a stored entry,
// inflated for a deflated one) and handed out in the caller's slices; a smaller entry is one
// block of its own size.
constexpr DWORD kZipOutputBlock = 131072;
// Entries of at least this many bytes are produced by a thread of their own while the caller
// writes out the blocks before; a smaller entry is made on the caller's thread when it is
// read, where making it costs less than starting a thread.
constexpr DWORD kZipAheadThreshold = 262144;
// Blocks a producing thread may make ahead and not yet taken.
constexpr DWORD kZipAheadSlots = 4;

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
  DWORD crc;                 // the CRC-32 the central header gives
  bool operator==(const ZipEntrySource&) const = default;
};

// One block of an entry's bytes, made by the producing side and taken by the reading side.
struct ZipBlock {
  BYTE* data;          // blockSize bytes
  DWORD length;
  DWORD crcAfter;      // the CRC-32 of the entry's bytes up to the end of this block
  // Set on the block after which no byte follows: the data ended (declared size reached,
  // deflate stream ended) or an error ended them.
  BOOL last;
  BOOL damaged;        // an error ended the entry's data
  BOOL errorDue;       // ...and is to be shown once the bytes before it are delivered
  int errorResult;     // the zlib result to show; Z_DATA_ERROR for a stored entry's missing bytes
};

// The thread that produces a large entry's blocks (zip_producer.cc) and its hand-over with
// the reader: `made` counts the blocks made and not yet released by the reader, under `lock`;
// each side waits on `changed` for the other.
struct ZipProducer {
  CUnzipFile* reader = nullptr;
  HANDLE thread = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  DWORD made = 0;
  bool stop = false;
  bool resting = false;  // the thread waits for half the slots to be released
};

struct ZipReadState {
  ZipEntrySource source;     // set when the state is made, then only read
  DWORD prefixLength;
  // --- the producing side: the entry's thread while one runs, else the caller's
  BYTE* input;               // up to kZipInputBlock compressed bytes; deflated only
  DWORD inputSize;
  const BYTE* inputAt;       // the unread part of `input`
  DWORD inputLeft;
  inflate_state* inflater;   // deflated only, until a stream it cannot take passes to zlib
  z_stream stream;           // zlib's, once started (see ProduceWithZlib)
  BOOL zlibStarted;
  DWORD position;            // offset (without the prefix) of the next compressed bytes
  DWORD compressedLeft;      // compressed bytes not yet read from the archive
  DWORD unproduced;          // bytes of the declared size not yet produced
  DWORD producerCrc;         // CRC-32 of the bytes produced
  BOOL producerEnded;        // the last block has been made

  // --- shared: the blocks, in a ring; slot i+1 follows slot i
  ZipBlock slots[kZipAheadSlots];
  DWORD slotCount;           // kZipAheadSlots with a producing thread, else 1
  DWORD blockSize;           // bytes each slot holds
  DWORD producerSlot;        // where the next block is made
  DWORD readerSlot;          // the block being handed out
  ZipProducer* producer;     // null while the caller's thread produces
  DWORD madeHere;            // without a producing thread: blocks made and not yet released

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
