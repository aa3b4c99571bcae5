// Reading one entry: its bytes are produced in blocks (read for a stored entry, inflated for a
// deflated one) and the caller gets its slices of each block in turn. A large entry's blocks
// are produced on a second thread while the caller writes out the ones before
// (zip_read_ahead.cc); the bytes, the CRC-32 and the point where an error is shown are the
// same either way.
#include <libdeflate.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "zip/unzip_file.h"
#include "zip/zip_heap.h"
#include "zip_layout.h"

namespace {

DWORD Smaller(DWORD a, DWORD b) { return a < b ? a : b; }

// libdeflate takes its memory from the zip heap too, so that an exhausted heap reaches it.
void UseZipHeapForLibdeflate() {
  static std::once_flag once;
  std::call_once(once, [] { libdeflate_set_memory_allocator(&ZipHeapTake, &ZipHeapGive); });
}

}  // namespace

namespace {
std::atomic<DWORD> g_wholeEntryLimit{kZipWholeEntryLimit};
}  // namespace

DWORD ZipWholeEntryLimit() { return g_wholeEntryLimit.load(std::memory_order_relaxed); }

void SetZipWholeEntryLimit(DWORD bytes) {
  g_wholeEntryLimit.store(bytes == 0 ? kZipWholeEntryLimit : bytes);
}

DWORD ZipCrc32(DWORD crc, const BYTE* data, DWORD length) {
  // libdeflate's CRC-32 uses the processor's carry-less multiply: several times zlib's speed.
  return libdeflate_crc32(crc, data, length);
}

void CUnzipFile::FreeReadState(ZipReadState* state) {
  StopReadAhead(*state);
  if (state->decompressorStarted) inflateEnd(&state->stream);
  ZipHeapGive(state->input);
  for (ZipBlock& slot : state->slots) ZipHeapGive(slot.data);
  ZipHeapGive(state);
}

void CUnzipFile::ReleaseReadState() {
  if (readState == nullptr) return;
  FreeReadState(readState);
  readState = nullptr;
}

CUnzipFile::ReadStateResult CUnzipFile::MakeReadState(const ZipEntrySource& source,
                                                      ZipReadState** made, int* inflateResult) {
  *made = nullptr;
  *inflateResult = Z_OK;
  ZipReadState* state = static_cast<ZipReadState*>(ZipHeapTake(sizeof(ZipReadState)));
  BOOL allocated = state != nullptr;
  if (allocated) {
    std::memset(state, 0, sizeof(ZipReadState));
    // A stored entry gains nothing from being read whole: from 1 MB on it is read in blocks
    // that stay in the processor's cache between the read and the copy out.
    const BOOL whole = source.uncompressedSize <
                       (source.method == 0 ? kZipAheadThreshold : ZipWholeEntryLimit());
    state->blockSize = source.uncompressedSize == 0 ? 1
                       : whole                      ? source.uncompressedSize
                                                    : kZipOutputBlock;
    state->slotCount = whole ? 1 : kZipAheadSlots;
    for (DWORD i = 0; i < state->slotCount && allocated; ++i) {
      state->slots[i].data = static_cast<BYTE*>(ZipHeapTake(state->blockSize));
      allocated = state->slots[i].data != nullptr;
    }
    if (allocated && source.method == 8) {
      // An entry made whole has its compressed bytes read whole too, when they are no more
      // than the limit.
      const BOOL wholeInput = whole && source.compressedSize <= ZipWholeEntryLimit();
      state->inputSize =
          source.compressedSize == 0 ? 1
          : wholeInput               ? source.compressedSize
                                     : Smaller(kZipInputBlock * kZipInputBlocks,
                                               source.compressedSize);
      state->input = static_cast<BYTE*>(ZipHeapTake(state->inputSize));
      allocated = state->input != nullptr;
    }
  }
  if (!allocated) {
    if (state != nullptr) FreeReadState(state);
    return ReadStateResult::kNoMemory;
  }
  if (source.method != 0 && source.method != 8) {
    FreeReadState(state);
    return ReadStateResult::kUnsupportedMethod;
  }
  state->source = source;
  state->prefixLength = prefixLength;
  if (source.method == 8) {
    state->stream.zalloc = &CZUBaseFile::TrackedAlloc;
    state->stream.zfree = &CZUBaseFile::TrackedFree;
    state->stream.opaque = tracking ? &blocks : nullptr;
    *inflateResult =
        inflateInit2_(&state->stream, -15, "1.1.3", static_cast<int>(sizeof(z_stream)));
    state->decompressorStarted = *inflateResult == Z_OK;
  }
  state->compressedLeft = source.compressedSize;
  state->uncompressedLeft = source.uncompressedSize;
  state->unproduced = source.uncompressedSize;
  state->position = source.dataStart;
  state->stream.avail_in = 0;
  *made = state;
  return ReadStateResult::kMade;
}

void CUnzipFile::OpenEntry() {
  if (!currentEntryFlag) {
    ReportZipError();
    return;
  }
  if (readState != nullptr) CloseEntry();
  const DWORD variablePart = CheckLocalHeader();
  const ZipEntrySource source = EntrySource(currentEntry, localHeaderOffset, variablePart);
  readState = TakePreparedState(source);
  if (readState == nullptr) {
    int inflateResult = Z_OK;
    switch (MakeReadState(source, &readState, &inflateResult)) {
      case ReadStateResult::kNoMemory:
        // An exhausted heap leaves the entry unopened; reading it then shows the reader's
        // message.
        ReportZipError();
        return;
      case ReadStateResult::kUnsupportedMethod:
        // Nothing valid to read: the entry stays unopened rather than half-prepared.
        ReportZipError();
        return;
      case ReadStateResult::kMade:
        break;
    }
    if (inflateResult != Z_OK) ReportZlibResult(inflateResult);
    if (source.uncompressedSize >= kZipAheadThreshold) StartReadAhead(*readState);
  }
  readState->expectedCrc = currentEntry.crc32;
  PrepareNextEntry();
}

void CUnzipFile::Refill(ZipReadState& state) {
  if (state.stream.avail_in != 0 || state.compressedLeft == 0) return;
  // The input blocks are contiguous in the archive: one read fills them all.
  const DWORD wanted = Smaller(state.inputSize, state.compressedLeft);
  const DWORD got = file.ReadAt(state.position + state.prefixLength, state.input, wanted);
  state.position += wanted;
  // Input the file cannot give in full means the archive ends inside the entry: what was read
  // is all there will be.
  state.compressedLeft = got < wanted ? 0 : state.compressedLeft - wanted;
  state.stream.next_in = state.input;
  state.stream.avail_in = got;
}

// A stored entry's bytes go straight from the archive into the block. The CRC-32 is taken
// here, on the producing side: reading is the lighter half of a stored entry's work.
void CUnzipFile::ProduceStored(ZipReadState& state, ZipBlock& block) {
  const DWORD wanted = Smaller(Smaller(state.blockSize, state.unproduced), state.compressedLeft);
  DWORD got = 0;
  if (wanted > 0) {
    got = file.ReadAt(state.position + state.prefixLength, block.data, wanted);
    state.position += wanted;
    state.compressedLeft = got < wanted ? 0 : state.compressedLeft - wanted;
  }
  block.length = got;
  state.producerCrc = ZipCrc32(state.producerCrc, block.data, got);
  block.crcAfter = state.producerCrc;
  block.crcMade = TRUE;
  state.unproduced -= got;
  if (got == 0 && state.unproduced > 0) {
    // The stored bytes ran out before the declared size.
    block.last = TRUE;
    block.damaged = TRUE;
    block.errorDue = TRUE;
    block.errorResult = Z_DATA_ERROR;
  }
}

// A small entry made whole, its compressed bytes read whole: libdeflate inflates them in one
// call, at about twice zlib's speed. Only a stream that gives exactly the declared size is
// taken from it; any other (damaged, ending early or late, cut by the archive's end) is
// inflated by zlib from the same bytes, so every byte, result and message is zlib's.
BOOL CUnzipFile::InflateWhole(ZipReadState& state, ZipBlock& block) {
  const ZipEntrySource& source = state.source;
  if (state.slotCount != 1 || source.uncompressedSize == 0 || source.compressedSize == 0 ||
      state.blockSize != source.uncompressedSize || state.unproduced != source.uncompressedSize ||
      state.inputSize != source.compressedSize || !state.decompressorStarted)
    return FALSE;
  Refill(state);
  if (state.stream.avail_in != source.compressedSize) return FALSE;
  UseZipHeapForLibdeflate();
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return FALSE;
  const libdeflate_result result =
      libdeflate_deflate_decompress(decompressor, state.stream.next_in, state.stream.avail_in,
                                    block.data, state.blockSize, nullptr);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS) return FALSE;
  block.length = state.blockSize;
  state.unproduced = 0;
  state.stream.avail_in = 0;
  // Tested here, on the producing side, which has no more to do for this entry.
  state.producerCrc = ZipCrc32(state.producerCrc, block.data, block.length);
  block.crcAfter = state.producerCrc;
  block.crcMade = TRUE;
  return TRUE;
}

void CUnzipFile::ProduceDeflated(ZipReadState& state, ZipBlock& block) {
  if (InflateWhole(state, block)) return;
  z_stream& stream = state.stream;
  stream.next_out = block.data;
  stream.avail_out = Smaller(state.blockSize, state.unproduced);
  BOOL streamEnded = FALSE;
  while (stream.avail_out > 0) {
    Refill(state);
    int result = state.decompressorStarted ? inflate(&stream, Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    if (result == Z_STREAM_END) {
      block.last = TRUE;
      streamEnded = TRUE;
      break;
    }
    if (result != Z_OK) {
      // An error ends the entry's data; it is shown once the bytes before it are delivered.
      block.last = TRUE;
      block.damaged = TRUE;
      block.errorDue = result != Z_NEED_DICT;
      block.errorResult = result;
      break;
    }
  }
  block.length = static_cast<DWORD>(stream.next_out - block.data);
  state.unproduced -= block.length;
  if (streamEnded && state.unproduced > 0) {
    // A stream that ends before the declared size is damaged as one cut short is: the entry
    // can never be written in full, and the user is told so.
    block.damaged = TRUE;
    block.errorDue = TRUE;
    block.errorResult = Z_DATA_ERROR;
  }
}

void CUnzipFile::ProduceBlock(ZipReadState& state, ZipBlock& block) {
  block.length = 0;
  block.crcMade = FALSE;
  block.last = FALSE;
  block.damaged = FALSE;
  block.errorDue = FALSE;
  block.errorResult = Z_OK;
  if (state.source.method == 0) {
    ProduceStored(state, block);
  } else {
    ProduceDeflated(state, block);
  }
  // Nothing is produced past the declared size.
  if (state.unproduced == 0) block.last = TRUE;
  if (block.last) state.producerEnded = TRUE;
}

void CUnzipFile::ProduceNextBlock(ZipReadState& state) {
  ProduceBlock(state, state.slots[state.producerSlot]);
  state.producerSlot = (state.producerSlot + 1) % state.slotCount;
}

void CUnzipFile::ProduceBlockHere(ZipReadState& state) {
  ProduceNextBlock(state);
  ++state.madeHere;
}

// Takes the next block for handing out: made ahead by the second thread (waiting for it when
// it is behind), or made now.
void CUnzipFile::TakeBlock(ZipReadState& state) {
  if (state.holdingBlock) ReleaseBlock(state);
  if (state.ahead != nullptr) {
    WaitForBlock(state);
  } else if (state.madeHere == 0) {
    ProduceBlockHere(state);
  }
  const ZipBlock& block = state.slots[state.readerSlot];
  state.holdingBlock = TRUE;
  state.readyAt = block.data;
  state.ready = block.length;
  // Inflated bytes are tested here, on the reading side (inflating is the heavier half of a
  // deflated entry's work), unless the worker that made the block ahead tested them.
  state.runningCrc =
      block.crcMade ? block.crcAfter : ZipCrc32(state.runningCrc, block.data, block.length);
  if (block.last) {
    state.ended = TRUE;
    state.damaged = block.damaged;
    state.errorDue = block.errorDue;
    state.errorResult = block.errorResult;
  }
}

DWORD CUnzipFile::ReadEntry(void* buffer, DWORD length) {
  if (readState == nullptr) {
    ReportZipError();
    return 0;
  }
  if (buffer == nullptr || length == 0) return 0;
  ZipReadState& state = *readState;
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD wanted = Smaller(length, state.uncompressedLeft);
  DWORD count = 0;
  while (count < wanted) {
    if (state.ready == 0) {
      if (state.ended) {
        if (state.errorDue) {
          state.errorDue = FALSE;
          ReportZlibResult(state.errorResult);
        }
        break;
      }
      TakeBlock(state);
      continue;
    }
    DWORD k = Smaller(wanted - count, state.ready);
    std::memcpy(out + count, state.readyAt, k);
    state.readyAt += k;
    state.ready -= k;
    state.uncompressedLeft -= k;
    count += k;
  }
  return count;
}

BOOL CUnzipFile::IsEntryIntact() const {
  return readState != nullptr && !readState->damaged && readState->uncompressedLeft == 0 &&
         readState->runningCrc == readState->expectedCrc;
}

void CUnzipFile::CloseEntry() {
  if (readState == nullptr) return;
  // An entry not read to its end is not tested.
  if (readState->uncompressedLeft == 0 && readState->runningCrc != readState->expectedCrc) {
    ReportZipError();
  }
  ReleaseReadState();
}
