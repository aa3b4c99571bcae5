// A large entry after the open one is started early: while the caller still writes out the
// open entry, the next entry's own thread is already producing its first blocks, so that no
// large entry starts from an empty pipeline. At most two entries are produced at once.
//
// Nothing here is seen by the caller. The next entry's headers are read without a message and
// without moving the caller's place in the archive; an entry whose headers are not sound is
// simply not prepared. The state made ahead is taken over only by an OpenEntry whose entry has
// the same source (data offset, method and sizes): the blocks it made are then the ones that
// OpenEntry would have made itself, each carrying what the reader is to show. Any other
// OpenEntry, and closing the archive, drops it.
#include "zip/unzip_file.h"
#include "zip_layout.h"

void CUnzipFile::PrepareNextEntry() {
  if (preparedState != nullptr || entryNumber + 1 >= entryCount) return;
  const DWORD callersPlace = file.Tell();
  ZipEntryInfo next = {};
  DWORD nextLocalOffset = 0;
  DWORD variablePart = 0;
  // A smaller entry is made when it is opened: starting a thread would cost more.
  const BOOL sound = DecodeCentralHeader(NextCentralHeaderPosition(), &next, &nextLocalOffset) &&
                     next.uncompressedSize >= kZipAheadThreshold &&
                     DecodeLocalHeader(nextLocalOffset, next, &variablePart);
  file.Seek(callersPlace);
  if (!sound) return;
  ZipReadState* state = nullptr;
  if (MakeReadState(EntrySource(next, nextLocalOffset, variablePart), &state) !=
      ReadStateResult::kMade)
    return;
  StartProducer(*state);
  // Made on the caller's thread it would gain nothing; OpenEntry makes it in its own time.
  if (state->producer == nullptr) {
    FreeReadState(state);
    return;
  }
  preparedState = state;
}

ZipReadState* CUnzipFile::TakePreparedState(const ZipEntrySource& source) {
  ZipReadState* state = preparedState;
  if (state == nullptr) return nullptr;
  if (state->source == source) {
    preparedState = nullptr;
    return state;
  }
  DropPreparedState();
  return nullptr;
}

void CUnzipFile::DropPreparedState() {
  ZipReadState* state = preparedState;
  if (state == nullptr) return;
  preparedState = nullptr;
  FreeReadState(state);
}
