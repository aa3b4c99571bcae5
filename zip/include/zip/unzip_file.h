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
  DWORD ReadUInt16();
  DWORD ReadUInt32();
  static void ReportZipError();
  static void ReportZlibResult(int result);

  // What making a read state gave: kMade with the decompressor's start in `inflateResult`.
  enum class ReadStateResult { kMade, kNoMemory, kUnsupportedMethod };
  ReadStateResult MakeReadState(const ZipEntrySource& source, ZipReadState** made,
                                int* inflateResult);
  // Stops the state's second thread, ends its decompressor and gives back its memory.
  static void FreeReadState(ZipReadState* state);
  void ReleaseReadState();
  // The entry after the open one: its read state is made now, and its bytes start being made
  // on another thread (its own second thread when it is large, else the archive's worker, for
  // its first block) while the caller still writes out the open entry's. Nothing is shown for
  // it here: a state is only taken over by the OpenEntry of an entry with the same source, to
  // which it is the same as one made then.
  void PrepareNextEntry();
  ZipReadState* TakePreparedState(const ZipEntrySource& source);
  void DropPreparedState();
  void Refill(ZipReadState& state);
  void ProduceStored(ZipReadState& state, ZipBlock& block);
  void ProduceDeflated(ZipReadState& state, ZipBlock& block);
  // Makes a small entry's whole block with libdeflate: FALSE, nothing produced, when it can't
  // or the stream is not exactly the entry's declared size.
  BOOL InflateWhole(ZipReadState& state, ZipBlock& block);
  void ProduceBlock(ZipReadState& state, ZipBlock& block);
  // Makes the block in the producer's slot and moves the producer on to the next slot.
  void ProduceNextBlock(ZipReadState& state);
  // The same, counted as made without a second thread, as the reader's own thread makes it
  // when no second thread runs.
  void ProduceBlockHere(ZipReadState& state);
  void TakeBlock(ZipReadState& state);

  // The archive's worker (prepared_entry.cc): started at the first small entry made ahead,
  // ended with the archive.
  static DWORD PrepareWorkerThread(LPVOID worker);
  BOOL PostFirstBlock(ZipReadState& state);
  void WaitForFirstBlock();
  void StopPrepareWorker();

  // The second thread that makes a large entry's blocks ahead (zip_read_ahead.cc).
  static DWORD ReadAheadThread(LPVOID ahead);
  void StartReadAhead(ZipReadState& state);
  static void StopReadAhead(ZipReadState& state);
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
  ZipPrepareWorker* prepareWorker = nullptr;
  BOOL prepareWorkerFailed = FALSE;        // it could not be started: not tried again
};
