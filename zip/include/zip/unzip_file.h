// The zip reader: single-disk archives whose entries are stored or deflated, each entry's
// CRC-32 tested when an entry read to its end is closed. Problems in the archive are shown to
// the user ("Extract error") where they are found, and the operation carries on; only
// OpenArchive tells its caller that something went wrong.
#pragma once

#include "ce/types.h"
#include "zip/archive_file.h"
#include "zip/zip_entry_info.h"
#include "zip/zip_read_state.h"
#include "zip/zu_base_file.h"

class CUnzipFile : public CZUBaseFile {
 public:
  CUnzipFile();
  // Releases an open entry and the one made ahead, and closes the file.
  ~CUnzipFile() override;

  // Opens the zip file and reads its end record; on TRUE the first entry is current (none when
  // the archive lists no entries). FALSE without a message when the file cannot be opened.
  BOOL OpenArchive(LPCWSTR path);
  void FirstEntry();
  // Reads the current entry's central header again into `info` and, when `name` is given, its
  // name: terminated when it is shorter than `nameSize`, otherwise cut to `nameSize` bytes and
  // left unterminated. FALSE (record and buffer untouched) when no entry is current or its
  // central header cannot be read.
  BOOL GetEntryInfo(ZipEntryInfo* info, char* name, DWORD nameSize);
  void OpenEntry();
  // Up to `length` next bytes of the open entry; fewer only at the entry's end or when its
  // data are damaged, after which every read gives 0.
  DWORD ReadEntry(void* buffer, DWORD length);
  BOOL NextEntry();
  void CloseEntry();
  void CloseArchive();
  BOOL IsArchiveClosed();

  // TRUE once OpenArchive has made an entry current (FALSE for an archive without entries).
  BOOL HasCurrentEntry() const { return currentEntryFlag; }
  // TRUE when the open entry has been delivered to its declared size with the CRC-32 its
  // header gives; the test that CloseEntry shows a message for, asked before the close.
  BOOL IsEntryIntact() const;

 private:
  DWORD FindEndRecord();
  BOOL ReadCentralHeader(ZipEntryInfo* record, DWORD* localOffset);
  // The central header at `position` without a message: FALSE when its signature is wrong.
  BOOL DecodeCentralHeader(DWORD position, ZipEntryInfo* record, DWORD* localOffset);
  DWORD NextCentralHeaderPosition() const;
  // The length of what follows the current entry's local header's fixed part (its name and
  // extra field); 0, shown, when the local header disagrees with the central header.
  DWORD CheckLocalHeader();
  // The same check of the local header at `localOffset` against `entry`, without a message:
  // FALSE when they disagree.
  BOOL DecodeLocalHeader(DWORD localOffset, const ZipEntryInfo& entry, DWORD* variablePart);
  // A record's `size` fixed bytes from the archive's place, whose fields are then taken apart.
  void ReadRecord(BYTE* record, DWORD size);
  static void ReportZipError();
  static void ReportZlibResult(int result);

  // What making a read state gave.
  enum class ReadStateResult { kMade, kNoMemory, kUnsupportedMethod };
  ReadStateResult MakeReadState(const ZipEntrySource& source, ZipReadState** made);
  // Stops the state's thread, ends its decompressors and gives back its memory.
  void FreeReadState(ZipReadState* state);
  void ReleaseReadState();
  // The entry after the open one, when it is large: its read state is made now and its thread
  // starts producing while the caller still writes out the open entry. Nothing is shown for it
  // here: a state is only taken over by the OpenEntry of an entry with the same source, to
  // which it is the same as one made then.
  void PrepareNextEntry();
  ZipReadState* TakePreparedState(const ZipEntrySource& source);
  void DropPreparedState();
  void Refill(ZipReadState& state);
  void ProduceStored(ZipReadState& state, ZipBlock& block);
  // zip_inflate.cc: ISA-L while the stream goes well, else zlib from the entry's first byte.
  void ProduceDeflated(ZipReadState& state, ZipBlock& block);
  // Fills `wanted` bytes of the block with ISA-L: FALSE when it cannot (the stream is damaged,
  // ends or runs out of input first), `block.length` then holding what it made.
  BOOL InflateWithIsal(ZipReadState& state, ZipBlock& block, DWORD wanted);
  // Starts zlib on the entry's first compressed byte and passes over the bytes produced so
  // far: Z_OK when zlib gives those same bytes, else the result that ends the data.
  int StartZlib(ZipReadState& state);
  // Up to `wanted` bytes into `out` with zlib; the last inflate result (Z_OK when full).
  int InflateWithZlib(ZipReadState& state, BYTE* out, DWORD wanted, DWORD* made);
  // Makes a block with its CRC-32, and flags the last one.
  void ProduceBlock(ZipReadState& state, ZipBlock& block);
  // Makes the block in the producer's slot and moves the producer on to the next slot.
  void ProduceNextBlock(ZipReadState& state);
  void TakeBlock(ZipReadState& state);

  // The thread that produces a large entry's blocks ahead (zip_producer.cc).
  static DWORD ProducerThread(LPVOID state);
  // Starts it; without a thread (none could be made) the caller's thread makes the blocks.
  void StartProducer(ZipReadState& state);
  static void StopProducer(ZipReadState& state);
  void WaitForBlock(ZipReadState& state);
  void ReleaseBlock(ZipReadState& state);

  ArchiveFile file;
  DWORD entryCount = 0;
  DWORD commentLength = 0;
  DWORD prefixLength = 0;
  DWORD entryNumber = 0;
  DWORD centralHeaderPosition = 0;
  BOOL currentEntryFlag = FALSE;
  DWORD endRecordPosition = 0;
  DWORD centralDirectorySize = 0;
  DWORD centralDirectoryOffset = 0;
  ZipEntryInfo currentEntry = {};
  DWORD localHeaderOffset = 0;
  ZipReadState* readState = nullptr;
  ZipReadState* preparedState = nullptr;  // the next entry's, made ahead
  inflate_state* spareInflater = nullptr;  // kept from an entry closed, for the next one
};
