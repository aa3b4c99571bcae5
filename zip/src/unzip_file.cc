// Opening an archive, finding its end record and walking its central directory.
#include "zip/unzip_file.h"

#include <cstring>

#include "ce/files.h"
#include "zip/zip_heap.h"

#include "zip_layout.h"

namespace {

// The end record stands within the last 65535 bytes: a comment can be no longer.
constexpr DWORD kEndRecordReach = 65535;
constexpr DWORD kSearchStep = 1024;
// Four bytes more than the step, so neighbouring windows overlap and a signature lying across
// their border is seen whole in one of them.
constexpr DWORD kSearchWindow = kSearchStep + 4;
constexpr DWORD kEndRecordSize = 22;

// Little-endian fields of a record read by ReadRecord.
DWORD Field16(const BYTE* at) { return at[0] + 256u * at[1]; }
DWORD Field32(const BYTE* at) { return Field16(at) + 65536u * Field16(at + 2); }

}  // namespace

CUnzipFile::CUnzipFile() { archiveFile = &file; }

CUnzipFile::~CUnzipFile() {
  // Both states go before the file, since stopping their producers ends the reads made through it.
  // The spare inflater goes after them because FreeReadState may park one there. Unlike
  // CloseArchive, this path runs no CRC-32 test and shows no message.
  ReleaseReadState();
  DropPreparedState();
  ZipHeapGive(spareInflater);
  if (file.handle != nullptr) file.Close();
}

void CUnzipFile::ReadRecord(BYTE* record, DWORD size) {
  // A byte past the end of the file reads as 0xFF, so a header cut short fails its own
  // signature or disk-number test instead of passing as zeros.
  const DWORD got = file.Read(record, size);
  std::memset(record + got, 0xFF, size - got);
}

DWORD CUnzipFile::FindEndRecord() {
  DWORD size = file.Size();
  DWORD span = size < kEndRecordReach ? size : kEndRecordReach;
  BYTE* window = static_cast<BYTE*>(ZipHeapTake(kSearchWindow));
  DWORD found = 0;
  if (window != nullptr) {
    DWORD back = 4;
    while (back < span && found == 0) {
      // The windows move from the end of the file towards its start. For a file of 3000 bytes,
      // `back` is 1028, 2052 and then 3000, so the windows start at 1972, 948 and 0.
      back = back + kSearchStep < span ? back + kSearchStep : span;
      DWORD start = size - back;
      DWORD count = size - start < kSearchWindow ? size - start : kSearchWindow;
      file.Seek(start);
      count = file.Read(window, count);
      // Starts at the last place where four bytes fit (1024 for a window of 1028) and goes down,
      // so the signature nearest the end of the file wins. A read of fewer than four bytes skips
      // the loop, as the unsigned subtraction would wrap.
      for (DWORD i = count >= 4 ? count - 4 + 1 : 0; i-- > 0;) {
        if (window[i] == 0x50 && window[i + 1] == 0x4B && window[i + 2] == 0x05 &&
            window[i + 3] == 0x06) {
          found = start + i;
          break;
        }
      }
    }
    ZipHeapGive(window);
  }
  if (found == 0) ReportZipError();
  return found;
}

BOOL CUnzipFile::OpenArchive(LPCWSTR path) {
  // Whatever is still open from an earlier archive is closed first, so that its entry is tested
  // and its threads are stopped before the handle is replaced.
  CloseArchive();
  currentEntryFlag = FALSE;
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_WRITE, OPEN_EXISTING)) return FALSE;

  DWORD position = FindEndRecord();
  file.Seek(position);
  BYTE record[kEndRecordSize];
  ReadRecord(record, kEndRecordSize);  // its signature was found by the search
  DWORD thisDisk = Field16(record + 4);
  DWORD directoryDisk = Field16(record + 6);
  entryCount = Field16(record + 8);
  DWORD totalEntries = Field16(record + 10);
  if (totalEntries != entryCount || thisDisk != 0 || directoryDisk != 0) {
    file.Close();
    ReportZipError();
    return FALSE;
  }
  centralDirectorySize = Field32(record + 12);
  centralDirectoryOffset = Field32(record + 16);
  commentLength = Field16(record + 20);
  // Summed wide: a directory whose offset and size wrap around 32 bits ends past the record.
  unsigned long long directoryEnd =
      static_cast<unsigned long long>(centralDirectoryOffset) + centralDirectorySize;
  if (position < directoryEnd) {
    file.Close();
    ReportZipError();
    return FALSE;
  }
  // The directory must end where the end record begins, so any gap is data standing before the
  // archive. With the record at 5000, a directory offset of 4000 and a size of 700, the prefix is
  // 300 and the first header is read at 4300. The test above ensures that the cast loses nothing.
  prefixLength = position - static_cast<DWORD>(directoryEnd);
  endRecordPosition = position;
  FirstEntry();
  return TRUE;
}

void CUnzipFile::FirstEntry() {
  centralHeaderPosition = centralDirectoryOffset;
  entryNumber = 0;
  // An archive without entries has no central header to read: its directory may be empty
  // and the end record stands where the first header would.
  if (entryCount == 0) {
    currentEntryFlag = FALSE;
    return;
  }
  ReadCentralHeader(&currentEntry, &localHeaderOffset);
  // The flag says that there is a current entry, not that its header was sound. GetEntryInfo reads
  // the header again and returns FALSE for a bad one.
  currentEntryFlag = TRUE;
}

BOOL CUnzipFile::NextEntry() {
  if (!currentEntryFlag) return FALSE;
  if (entryNumber + 1 >= entryCount) return FALSE;
  // Must come before ReadCentralHeader, which overwrites the lengths in currentEntry that this
  // position is computed from.
  centralHeaderPosition = NextCentralHeaderPosition();
  entryNumber += 1;
  ReadCentralHeader(&currentEntry, &localHeaderOffset);
  currentEntryFlag = TRUE;
  return TRUE;
}

// Headers stand back to back, each followed by its name, extra field and comment. With lengths of
// 8, 4 and 0, the next header starts 12 bytes after the fixed part. The prefix is not included, as
// DecodeCentralHeader adds it.
DWORD CUnzipFile::NextCentralHeaderPosition() const {
  return centralHeaderPosition + kCentralHeaderSize + currentEntry.fileNameLength +
         currentEntry.extraFieldLength + currentEntry.fileCommentLength;
}

// Adds the message to DecodeCentralHeader, which stays silent so that PrepareNextEntry can look
// ahead unnoticed.
BOOL CUnzipFile::ReadCentralHeader(ZipEntryInfo* record, DWORD* localOffset) {
  if (!DecodeCentralHeader(centralHeaderPosition, record, localOffset)) {
    ReportZipError();
    return FALSE;
  }
  return TRUE;
}

// Moves the file's cursor and, on success, leaves it just after the fixed part, where the entry's
// name begins. GetEntryInfo relies on this. The outputs are untouched when the signature does not
// match.
BOOL CUnzipFile::DecodeCentralHeader(DWORD position, ZipEntryInfo* record, DWORD* localOffset) {
  file.Seek(position + prefixLength);
  BYTE header[kCentralHeaderSize];
  ReadRecord(header, kCentralHeaderSize);
  if (Field32(header) != kCentralHeaderSignature) return FALSE;
  record->versionMadeBy = Field16(header + 4);
  record->versionNeeded = Field16(header + 6);
  record->flags = Field16(header + 8);
  record->method = Field16(header + 10);
  record->dateTime = Field32(header + 12);
  record->crc32 = Field32(header + 16);
  record->compressedSize = Field32(header + 20);
  record->uncompressedSize = Field32(header + 24);
  record->fileNameLength = Field16(header + 28);
  record->extraFieldLength = Field16(header + 30);
  record->fileCommentLength = Field16(header + 32);
  record->diskNumberStart = Field16(header + 34);
  record->internalAttributes = Field16(header + 36);
  record->externalAttributes = Field32(header + 38);
  *localOffset = Field32(header + 42);
  return TRUE;
}

// Reads the header again, although currentEntry holds its fields, because that puts the cursor on
// the name. A caller can pass a null name to learn the length first, then call again with a
// buffer.
BOOL CUnzipFile::GetEntryInfo(ZipEntryInfo* info, char* name, DWORD nameSize) {
  if (!currentEntryFlag) return FALSE;
  ZipEntryInfo scratch;
  ZipEntryInfo* record = info != nullptr ? info : &scratch;
  DWORD scratchOffset = 0;
  if (!ReadCentralHeader(record, &scratchOffset)) return FALSE;
  if (name == nullptr) return TRUE;
  DWORD length = record->fileNameLength;
  if (length == 0 || nameSize == 0) {
    if (nameSize > 0) name[0] = 0;
    return TRUE;
  }
  // The name is terminated only when there is room: a length of 8 needs a nameSize of 9. Otherwise
  // the buffer is filled with the name's first bytes and no terminator.
  if (length < nameSize) {
    name[length] = 0;
    file.Read(name, length);
  } else {
    file.Read(name, nameSize);
  }
  return TRUE;
}

DWORD CUnzipFile::CheckLocalHeader() {
  DWORD variablePart = 0;
  if (!DecodeLocalHeader(localHeaderOffset, currentEntry, &variablePart)) {
    ReportZipError();
    return 0;
  }
  return variablePart;
}

// Checks the local header against the central one without a message, moving the file's cursor.
// `variablePart` receives the length of the name and extra field that stand between the fixed
// header and the data.
BOOL CUnzipFile::DecodeLocalHeader(DWORD localOffset, const ZipEntryInfo& entry,
                                   DWORD* variablePart) {
  file.Seek(localOffset + prefixLength);
  BYTE header[kLocalHeaderFixedSize];
  ReadRecord(header, kLocalHeaderFixedSize);
  if (Field32(header) != kLocalHeaderSignature) return FALSE;
  if (Field16(header + 4) != entry.versionNeeded) return FALSE;
  DWORD flags = Field16(header + 6);
  DWORD method = Field16(header + 8);
  if (method != entry.method || (method != 0 && method != 8)) return FALSE;
  // Bit 3: CRC and sizes follow the data; the central header's are the ones used.
  bool sizesFollow = (flags & 0x8) != 0;
  DWORD crc = Field32(header + 14);
  DWORD compressed = Field32(header + 18);
  DWORD uncompressed = Field32(header + 22);
  if (!sizesFollow && (crc != entry.crc32 || compressed != entry.compressedSize ||
                       uncompressed != entry.uncompressedSize)) {
    return FALSE;
  }
  DWORD nameLength = Field16(header + 26);
  if (nameLength != entry.fileNameLength) return FALSE;
  // Not compared with the central header, whose extra field may have another length; the data's
  // start depends on this one.
  DWORD extraLength = Field16(header + 28);
  *variablePart = nameLength + extraLength;
  return TRUE;
}

BOOL CUnzipFile::IsArchiveClosed() { return archiveFile == nullptr || archiveFile->handle == nullptr; }

void CUnzipFile::CloseArchive() {
  if (IsArchiveClosed()) return;
  // CloseEntry comes first so that a fully read entry with a wrong CRC-32 is still reported. Both
  // states are gone before the spare inflater is given back, since freeing them can refill it, and
  // before the file their producers read is closed.
  if (readState != nullptr) CloseEntry();
  DropPreparedState();
  ZipHeapGive(spareInflater);
  spareInflater = nullptr;
  file.Close();
}
