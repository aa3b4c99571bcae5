// Reading one entry: stored bytes are handed out from the input block, deflated ones are
// inflated ahead into the output block; either way the caller gets its slices and the
// running CRC-32 covers every byte produced.
#include <cstring>

#include "zip/unzip_file.h"
#include "zip/zip_heap.h"

namespace {

constexpr DWORD kLocalHeaderFixedSize = 30;

DWORD Smaller(DWORD a, DWORD b) { return a < b ? a : b; }

}  // namespace

void CUnzipFile::ReleaseReadState() {
  if (readState == nullptr) return;
  ZipHeapGive(readState->input);
  ZipHeapGive(readState->output);
  ZipHeapGive(readState);
  readState = nullptr;
}

void CUnzipFile::OpenEntry() {
  if (!currentEntryFlag) {
    ReportZipError();
    return;
  }
  if (readState != nullptr) CloseEntry();
  DWORD variablePart = CheckLocalHeader();

  ZipReadState* state = static_cast<ZipReadState*>(ZipHeapTake(sizeof(ZipReadState)));
  if (state != nullptr) {
    std::memset(state, 0, sizeof(ZipReadState));
    state->input = static_cast<BYTE*>(ZipHeapTake(kZipInputBlock * kZipInputBlocks));
    if (currentEntry.method == 8) state->output = static_cast<BYTE*>(ZipHeapTake(kZipOutputBlock));
  }
  readState = state;
  if (state == nullptr || state->input == nullptr ||
      (currentEntry.method == 8 && state->output == nullptr)) {
    // An exhausted heap leaves the entry unopened; reading it then shows the reader's message.
    ReleaseReadState();
    ReportZipError();
    return;
  }
  if (currentEntry.method != 0 && currentEntry.method != 8) {
    // Nothing valid to read: the entry stays unopened rather than half-prepared.
    ReleaseReadState();
    ReportZipError();
    return;
  }
  state->expectedCrc = currentEntry.crc32;
  state->method = currentEntry.method;
  state->prefixLength = prefixLength;
  if (state->method == 8) {
    state->stream.zalloc = &CZUBaseFile::TrackedAlloc;
    state->stream.zfree = &CZUBaseFile::TrackedFree;
    state->stream.opaque = tracking ? &blocks : nullptr;
    int result = inflateInit2_(&state->stream, -15, "1.1.3", static_cast<int>(sizeof(z_stream)));
    if (result == Z_OK) {
      state->decompressorStarted = TRUE;
    } else {
      ReportZlibResult(result);
    }
  }
  state->compressedLeft = currentEntry.compressedSize;
  state->uncompressedLeft = currentEntry.uncompressedSize;
  state->unproduced = currentEntry.uncompressedSize;
  state->position = localHeaderOffset + kLocalHeaderFixedSize + variablePart;
  state->stream.avail_in = 0;
}

void CUnzipFile::Refill(ZipReadState& state) {
  if (state.stream.avail_in != 0 || state.compressedLeft == 0) return;
  // The input blocks are contiguous in the archive: one seek and one read fill them all.
  const DWORD wanted = Smaller(kZipInputBlocks * kZipInputBlock, state.compressedLeft);
  file.Seek(state.position + state.prefixLength);
  const DWORD got = file.Read(state.input, wanted);
  state.position += wanted;
  // Input the file cannot give in full means the archive ends inside the entry: what was read
  // is all there will be.
  state.compressedLeft = got < wanted ? 0 : state.compressedLeft - wanted;
  state.stream.next_in = state.input;
  state.stream.avail_in = got;
}

void CUnzipFile::ProduceStored(ZipReadState& state) {
  Refill(state);
  DWORD k = Smaller(state.stream.avail_in, state.unproduced);
  if (k == 0) {
    // The stored bytes ran out before the declared size.
    state.ended = TRUE;
    state.damaged = TRUE;
    state.errorDue = TRUE;
    state.errorResult = Z_DATA_ERROR;
    return;
  }
  state.readyAt = state.stream.next_in;
  state.ready = k;
  state.runningCrc = crc32(state.runningCrc, state.readyAt, k);
  state.stream.next_in += k;
  state.stream.avail_in -= k;
  state.stream.total_out += k;
  state.unproduced -= k;
}

void CUnzipFile::ProduceDeflated(ZipReadState& state) {
  z_stream& stream = state.stream;
  stream.next_out = state.output;
  stream.avail_out = Smaller(kZipOutputBlock, state.unproduced);
  while (stream.avail_out > 0) {
    Refill(state);
    int result = state.decompressorStarted ? inflate(&stream, Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    if (result == Z_STREAM_END) {
      state.ended = TRUE;
      break;
    }
    if (result != Z_OK) {
      // An error ends the entry's data; it is shown once the bytes before it are delivered.
      state.ended = TRUE;
      state.damaged = TRUE;
      state.errorDue = result != Z_NEED_DICT;
      state.errorResult = result;
      break;
    }
  }
  DWORD produced = static_cast<DWORD>(stream.next_out - state.output);
  state.readyAt = state.output;
  state.ready = produced;
  state.runningCrc = crc32(state.runningCrc, state.output, produced);
  state.unproduced -= produced;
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
      if (state.method == 0) {
        ProduceStored(state);
      } else {
        ProduceDeflated(state);
      }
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
  if (readState->decompressorStarted) inflateEnd(&readState->stream);
  ReleaseReadState();
}
