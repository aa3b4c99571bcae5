// Reading one entry: its bytes are produced in blocks (read for a stored entry, inflated for a
// deflated one, with their CRC-32) and the caller gets its slices of each block in turn. A large
// entry's blocks are produced by a thread of its own while the caller writes out the ones
// before (zip_producer.cc); the bytes, the CRC-32 and the point where an error is shown are the
// same either way.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstring>

#include "zip/unzip_file.h"
#include "zip/zip_heap.h"
#include "zip_layout.h"

namespace {

DWORD Smaller(DWORD a, DWORD b) { return a < b ? a : b; }

}  // namespace

DWORD ZipCrc32(DWORD crc, const BYTE* data, DWORD length) {
  // ISA-L's CRC-32 uses the processor's carry-less multiply: several times zlib's speed.
  return crc32_gzip_refl(crc, data, length);
}

void CUnzipFile::FreeReadState(ZipReadState* state) {
  StopProducer(*state);
  if (state->zlibStarted) inflateEnd(&state->stream);
  // One inflater is kept for the next entry: taking and giving back its 87 KB for each of
  // thousands of small entries would cost more than inflating them.
  if (spareInflater == nullptr) {
    spareInflater = state->inflater;
  } else {
    ZipHeapGive(state->inflater);
  }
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
                                                      ZipReadState** made) {
  *made = nullptr;
  ZipReadState* state = static_cast<ZipReadState*>(ZipHeapTake(sizeof(ZipReadState)));
  BOOL allocated = state != nullptr;
  if (allocated) {
    std::memset(state, 0, sizeof(ZipReadState));
    state->blockSize = source.uncompressedSize == 0 ? 1
                                                    : Smaller(kZipOutputBlock, source.uncompressedSize);
    state->slotCount = source.uncompressedSize >= kZipAheadThreshold ? kZipAheadSlots : 1;
    for (DWORD i = 0; i < state->slotCount && allocated; ++i) {
      state->slots[i].data = static_cast<BYTE*>(ZipHeapTake(state->blockSize));
      allocated = state->slots[i].data != nullptr;
    }
    if (allocated && source.method == 8) {
      state->inputSize =
          source.compressedSize == 0 ? 1 : Smaller(kZipInputBlock, source.compressedSize);
      state->input = static_cast<BYTE*>(ZipHeapTake(state->inputSize));
      state->inflater = spareInflater != nullptr
                            ? spareInflater
                            : static_cast<inflate_state*>(ZipHeapTake(sizeof(inflate_state)));
      spareInflater = nullptr;
      allocated = state->input != nullptr && state->inflater != nullptr;
      if (allocated) isal_inflate_init(state->inflater);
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
  state->compressedLeft = source.compressedSize;
  state->uncompressedLeft = source.uncompressedSize;
  state->unproduced = source.uncompressedSize;
  state->position = source.dataStart;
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
    // An exhausted heap, or a method this reader does not know, leaves the entry unopened:
    // reading it then shows the reader's message.
    if (MakeReadState(source, &readState) != ReadStateResult::kMade) {
      ReportZipError();
      return;
    }
    if (source.uncompressedSize >= kZipAheadThreshold) StartProducer(*readState);
  }
  readState->expectedCrc = source.crc;
  PrepareNextEntry();
}

void CUnzipFile::Refill(ZipReadState& state) {
  if (state.inputLeft != 0 || state.compressedLeft == 0) return;
  const DWORD wanted = Smaller(state.inputSize, state.compressedLeft);
  const DWORD got = file.ReadAt(state.position + state.prefixLength, state.input, wanted);
  state.position += wanted;
  // Input the file cannot give in full means the archive ends inside the entry: what was read
  // is all there will be.
  state.compressedLeft = got < wanted ? 0 : state.compressedLeft - wanted;
  state.inputAt = state.input;
  state.inputLeft = got;
}

// A stored entry's bytes go straight from the archive into the block.
void CUnzipFile::ProduceStored(ZipReadState& state, ZipBlock& block) {
  const DWORD wanted = Smaller(Smaller(state.blockSize, state.unproduced), state.compressedLeft);
  DWORD got = 0;
  if (wanted > 0) {
    got = file.ReadAt(state.position + state.prefixLength, block.data, wanted);
    state.position += wanted;
    state.compressedLeft = got < wanted ? 0 : state.compressedLeft - wanted;
  }
  block.length = got;
  state.unproduced -= got;
  if (got == 0 && state.unproduced > 0) {
    // The stored bytes ran out before the declared size.
    block.last = TRUE;
    block.damaged = TRUE;
    block.errorDue = TRUE;
    block.errorResult = Z_DATA_ERROR;
  }
}

void CUnzipFile::ProduceBlock(ZipReadState& state, ZipBlock& block) {
  block.length = 0;
  block.last = FALSE;
  block.damaged = FALSE;
  block.errorDue = FALSE;
  block.errorResult = Z_OK;
  if (state.source.method == 0) {
    ProduceStored(state, block);
  } else {
    ProduceDeflated(state, block);
  }
  // The CRC-32 is taken here, on the producing side only, while the block is in the cache.
  state.producerCrc = ZipCrc32(state.producerCrc, block.data, block.length);
  block.crcAfter = state.producerCrc;
  // Nothing is produced past the declared size.
  if (state.unproduced == 0) block.last = TRUE;
  if (block.last) state.producerEnded = TRUE;
}

void CUnzipFile::ProduceNextBlock(ZipReadState& state) {
  ProduceBlock(state, state.slots[state.producerSlot]);
  state.producerSlot = (state.producerSlot + 1) % state.slotCount;
}

// Takes the next block for handing out: made ahead by the entry's thread (waiting for it when
// it is behind), or made now.
void CUnzipFile::TakeBlock(ZipReadState& state) {
  if (state.holdingBlock) ReleaseBlock(state);
  if (state.producer != nullptr) {
    WaitForBlock(state);
  } else if (state.madeHere == 0) {
    ProduceNextBlock(state);
    ++state.madeHere;
  }
  const ZipBlock& block = state.slots[state.readerSlot];
  state.holdingBlock = TRUE;
  state.readyAt = block.data;
  state.ready = block.length;
  state.runningCrc = block.crcAfter;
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
