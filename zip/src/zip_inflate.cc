// Inflating a deflated entry's blocks. ISA-L inflates every stream, at about twice zlib's
// speed, as long as it goes well. A stream it cannot take to the end of a block (damaged,
// ending before the declared size, cut by the archive's end), or whose bytes do not give the
// entry's CRC-32, passes to zlib, which inflates the entry again from its first compressed
// byte: the bytes already produced are inflated once more and passed over, and from there
// every byte, result and message is zlib's.
#include <isa-l/igzip_lib.h>

#include "zip/unzip_file.h"
#include "zip/zip_heap.h"
#include "zip/zu_base_file.h"

namespace {

DWORD Smaller(DWORD a, DWORD b) { return a < b ? a : b; }

}  // namespace

BOOL CUnzipFile::InflateWithIsal(ZipReadState& state, ZipBlock& block, DWORD wanted) {
  inflate_state& inflater = *state.inflater;
  inflater.next_out = block.data;
  inflater.avail_out = wanted;
  for (;;) {
    Refill(state);
    inflater.next_in = const_cast<BYTE*>(state.inputAt);
    inflater.avail_in = state.inputLeft;
    const DWORD spaceBefore = inflater.avail_out;
    const int result = isal_inflate(&inflater);
    const DWORD consumed = state.inputLeft - inflater.avail_in;
    state.inputAt += consumed;
    state.inputLeft = inflater.avail_in;
    block.length = wanted - inflater.avail_out;
    if (result != ISAL_DECOMP_OK) return FALSE;
    if (inflater.avail_out == 0) return TRUE;
    // The stream ended before the block was full, or the input ran out.
    if (inflater.block_state == ISAL_BLOCK_FINISH) return FALSE;
    if (consumed == 0 && inflater.avail_out == spaceBefore) return FALSE;
  }
}

int CUnzipFile::InflateWithZlib(ZipReadState& state, BYTE* out, DWORD wanted, DWORD* made) {
  z_stream& stream = state.stream;
  stream.next_out = out;
  stream.avail_out = wanted;
  int result = Z_OK;
  while (stream.avail_out > 0 && result == Z_OK) {
    Refill(state);
    stream.next_in = const_cast<BYTE*>(state.inputAt);
    stream.avail_in = state.inputLeft;
    result = inflate(&stream, Z_SYNC_FLUSH);
    state.inputAt = stream.next_in;
    state.inputLeft = stream.avail_in;
  }
  *made = wanted - stream.avail_out;
  return result;
}

int CUnzipFile::StartZlib(ZipReadState& state) {
  const DWORD produced = state.source.uncompressedSize - state.unproduced;
  ZipHeapGive(state.inflater);
  state.inflater = nullptr;
  state.position = state.source.dataStart;
  state.compressedLeft = state.source.compressedSize;
  state.inputLeft = 0;
  state.stream.zalloc = &CZUBaseFile::TrackedAlloc;
  state.stream.zfree = &CZUBaseFile::TrackedFree;
  state.stream.opaque = tracking ? &blocks : nullptr;
  int result = inflateInit2_(&state.stream, -15, "1.1.3", static_cast<int>(sizeof(z_stream)));
  state.zlibStarted = result == Z_OK;
  // The bytes already produced, inflated again and passed over in the first slot's room; they
  // are ISA-L's, and are zlib's too for any stream zlib takes that far.
  BYTE* scratch = state.slots[state.producerSlot].data;
  DWORD passed = 0;
  DWORD crc = 0;
  while (result == Z_OK && passed < produced) {
    DWORD made = 0;
    result = InflateWithZlib(state, scratch, Smaller(state.blockSize, produced - passed), &made);
    crc = ZipCrc32(crc, scratch, made);
    passed += made;
  }
  // zlib refuses, or ends, before the bytes already handed out: it would have ended the data
  // there.
  if (passed < produced) return result == Z_OK || result == Z_STREAM_END ? Z_DATA_ERROR : result;
  if (crc != state.producerCrc) return Z_DATA_ERROR;
  return Z_OK;
}

void CUnzipFile::ProduceDeflated(ZipReadState& state, ZipBlock& block) {
  const DWORD wanted = Smaller(state.blockSize, state.unproduced);
  if (wanted == 0) return;
  if (state.inflater != nullptr) {
    // The last block is taken from ISA-L only when the entry's bytes give its CRC-32: ISA-L
    // takes some damaged streams further than zlib, and those then go to zlib too.
    if (InflateWithIsal(state, block, wanted) &&
        (wanted < state.unproduced ||
         ZipCrc32(state.producerCrc, block.data, wanted) == state.source.crc)) {
      state.unproduced -= wanted;
      return;
    }
    const int started = StartZlib(state);
    if (started != Z_OK) {
      block.length = 0;
      block.last = TRUE;
      block.damaged = TRUE;
      block.errorDue = TRUE;
      block.errorResult = started;
      return;
    }
  }
  DWORD made = 0;
  const int result = InflateWithZlib(state, block.data, wanted, &made);
  block.length = made;
  state.unproduced -= made;
  if (result == Z_STREAM_END) {
    block.last = TRUE;
    // A stream that ends before the declared size is damaged as one cut short is: the entry
    // can never be written in full, and the user is told so.
    if (state.unproduced > 0) {
      block.damaged = TRUE;
      block.errorDue = TRUE;
      block.errorResult = Z_DATA_ERROR;
    }
  } else if (result != Z_OK) {
    // An error ends the entry's data; it is shown once the bytes before it are delivered.
    block.last = TRUE;
    block.damaged = TRUE;
    block.errorDue = result != Z_NEED_DICT;
    block.errorResult = result;
  }
}
