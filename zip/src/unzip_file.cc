// Opening an archive, finding its end record and walking its central directory.
#include "zip/unzip_file.h"

#include "ce/files.h"
#include "zip/zip_heap.h"

#include "zip_layout.h"

namespace {

// The end record stands within the last 65535 bytes: a comment can be no longer.
constexpr DWORD kEndRecordReach = 65535;
constexpr DWORD kSearchStep = 1024;
constexpr DWORD kSearchWindow = kSearchStep + 4;

}  // namespace

CUnzipFile::CUnzipFile() { archiveFile = &file; }

CUnzipFile::~CUnzipFile() {
  ReleaseReadState();
  DropPreparedState();
  if (file.handle != nullptr) file.Close();
}

DWORD CUnzipFile::ReadUInt16() {
  // A byte past the end of the file reads as 0xFF, so a header cut short fails its own
  // signature or disk-number test instead of passing as zeros.
  BYTE low = 0xFF;
  BYTE high = 0xFF;
  if (file.Read(&low, 1) != 1) low = 0xFF;
  if (file.Read(&high, 1) != 1) high = 0xFF;
  return low + 256u * high;
}

DWORD CUnzipFile::ReadUInt32() {
  DWORD low = ReadUInt16();
  DWORD high = ReadUInt16();
  return low + 65536u * high;
}

DWORD CUnzipFile::FindEndRecord() {
  DWORD size = file.Size();
  DWORD span = size < kEndRecordReach ? size : kEndRecordReach;
  BYTE* window = static_cast<BYTE*>(ZipHeapTake(kSearchWindow));
  DWORD found = 0;
  if (window != nullptr) {
    DWORD back = 4;
    while (back < span && found == 0) {
      back = back + kSearchStep < span ? back + kSearchStep : span;
      DWORD start = size - back;
      DWORD count = size - start < kSearchWindow ? size - start : kSearchWindow;
      file.Seek(start);
      count = file.Read(window, count);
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
  CloseArchive();
  currentEntryFlag = FALSE;
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_WRITE, OPEN_EXISTING)) return FALSE;

  DWORD position = FindEndRecord();
  file.Seek(position);
  ReadUInt32();  // the signature, found by the search
  DWORD thisDisk = ReadUInt16();
  DWORD directoryDisk = ReadUInt16();
  entryCount = ReadUInt16();
  DWORD totalEntries = ReadUInt16();
  if (totalEntries != entryCount || thisDisk != 0 || directoryDisk != 0) {
    file.Close();
    ReportZipError();
    return FALSE;
  }
  centralDirectorySize = ReadUInt32();
  centralDirectoryOffset = ReadUInt32();
  commentLength = ReadUInt16();
  // Summed wide: a directory whose offset and size wrap around 32 bits ends past the record.
  unsigned long long directoryEnd =
      static_cast<unsigned long long>(centralDirectoryOffset) + centralDirectorySize;
  if (position < directoryEnd) {
    file.Close();
    ReportZipError();
    return FALSE;
  }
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
  currentEntryFlag = TRUE;
}

BOOL CUnzipFile::NextEntry() {
  if (!currentEntryFlag) return FALSE;
  if (entryNumber + 1 >= entryCount) return FALSE;
  centralHeaderPosition = NextCentralHeaderPosition();
  entryNumber += 1;
  ReadCentralHeader(&currentEntry, &localHeaderOffset);
  currentEntryFlag = TRUE;
  return TRUE;
}

DWORD CUnzipFile::NextCentralHeaderPosition() const {
  return centralHeaderPosition + kCentralHeaderSize + currentEntry.fileNameLength +
         currentEntry.extraFieldLength + currentEntry.fileCommentLength;
}

BOOL CUnzipFile::ReadCentralHeader(ZipEntryInfo* record, DWORD* localOffset) {
  if (!DecodeCentralHeader(centralHeaderPosition, record, localOffset)) {
    ReportZipError();
    return FALSE;
  }
  return TRUE;
}

BOOL CUnzipFile::DecodeCentralHeader(DWORD position, ZipEntryInfo* record, DWORD* localOffset) {
  file.Seek(position + prefixLength);
  if (ReadUInt32() != kCentralHeaderSignature) return FALSE;
  record->versionMadeBy = ReadUInt16();
  record->versionNeeded = ReadUInt16();
  record->flags = ReadUInt16();
  record->method = ReadUInt16();
  record->dateTime = ReadUInt32();
  record->crc32 = ReadUInt32();
  record->compressedSize = ReadUInt32();
  record->uncompressedSize = ReadUInt32();
  record->fileNameLength = ReadUInt16();
  record->extraFieldLength = ReadUInt16();
  record->fileCommentLength = ReadUInt16();
  record->diskNumberStart = ReadUInt16();
  record->internalAttributes = ReadUInt16();
  record->externalAttributes = ReadUInt32();
  *localOffset = ReadUInt32();
  return TRUE;
}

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

BOOL CUnzipFile::DecodeLocalHeader(DWORD localOffset, const ZipEntryInfo& entry,
                                   DWORD* variablePart) {
  file.Seek(localOffset + prefixLength);
  if (ReadUInt32() != kLocalHeaderSignature) return FALSE;
  if (ReadUInt16() != entry.versionNeeded) return FALSE;
  DWORD flags = ReadUInt16();
  DWORD method = ReadUInt16();
  if (method != entry.method || (method != 0 && method != 8)) return FALSE;
  ReadUInt32();  // date and time
  // Bit 3: CRC and sizes follow the data; the central header's are the ones used.
  bool sizesFollow = (flags & 0x8) != 0;
  DWORD crc = ReadUInt32();
  DWORD compressed = ReadUInt32();
  DWORD uncompressed = ReadUInt32();
  if (!sizesFollow && (crc != entry.crc32 || compressed != entry.compressedSize ||
                       uncompressed != entry.uncompressedSize)) {
    return FALSE;
  }
  DWORD nameLength = ReadUInt16();
  if (nameLength != entry.fileNameLength) return FALSE;
  DWORD extraLength = ReadUInt16();
  *variablePart = nameLength + extraLength;
  return TRUE;
}

BOOL CUnzipFile::IsArchiveClosed() { return archiveFile == nullptr || archiveFile->handle == nullptr; }

void CUnzipFile::CloseArchive() {
  if (IsArchiveClosed()) return;
  if (readState != nullptr) CloseEntry();
  DropPreparedState();
  file.Close();
}
