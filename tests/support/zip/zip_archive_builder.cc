/*
 * Writes a zip archive into a string: local headers with their data first, then the central
 * directory, then the end record. BuildZip works out the true value of a field and lets an
 * override replace it, while the bytes around it stay as they are. The first loop leaves the
 * offsets and the stored data for the second, which describes the same entries in the same order.
 * RawDeflate, Crc32Of and the Put functions supply the pieces, and TestBytes makes content to
 * pack.
 */
#include "test_support/zip_archive_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace testing_support {

// Higher bits are dropped; 0x0314 is written as 14 03.
void PutU16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as 50 4b 03 04, which begins with "PK".
void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

std::uint32_t Crc32Of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level) {
  z_stream stream = {};
  // The negative window size asks zlib for raw deflate, without header or trailer.
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound leaves room to finish in one call, so a result other than Z_STREAM_END below is
  // an error.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  // Released before the result is tested, so the throw leaks nothing.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

std::string TestBytes(std::size_t size, std::uint32_t seed, bool text) {
  static const char* const kWords[] = {"update ", "package ", "version ", "handset ", "folder ",
                                       "launcher\r\n", "manager ", "= ", "[section]\r\n"};
  std::string out;
  out.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on any host. The output is taken
    // from the upper bits because the low bits of such a generator repeat after short cycles.
    state = state * 1664525u + 1013904223u;
    if (text) {
      out += kWords[(state >> 16) % 9];
    } else {
      out.push_back(static_cast<char>(state >> 24));
    }
  }
  // The last word may overshoot: a size of 10 met by two "package " is cut from 16.
  out.resize(size);
  return out;
}

std::string BuildZip(const ZipTestArchive& archive) {
  std::string body;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> stored;
  for (const ZipTestEntry& e : archive.entries) {
    // `rawData` wins over both methods and is not compressed. The compressed size follows it,
    // while the CRC and the uncompressed size still follow `data`.
    std::string data = e.rawData ? *e.rawData : (e.method == 8 ? RawDeflate(e.data) : e.data);
    std::uint32_t crc = e.crc.value_or(Crc32Of(e.data));
    std::uint32_t csize = e.compressedSize.value_or(static_cast<std::uint32_t>(data.size()));
    std::uint32_t usize = e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
    bool descriptor = (e.flags & 0x8) != 0;
    offsets.push_back(static_cast<std::uint32_t>(body.size()));
    PutU32(body, e.localSignature.value_or(0x04034b50));
    PutU16(body, e.localVersionNeeded.value_or(e.versionNeeded));
    PutU16(body, e.flags);
    PutU16(body, e.localMethod.value_or(e.method));
    PutU32(body, 0x5A210000);  // 2025-01-01 00:00
    PutU32(body, descriptor ? 0 : e.localCrc.value_or(crc));
    PutU32(body, descriptor ? 0 : csize);
    PutU32(body, descriptor ? 0 : usize);
    // An override changes the declared length alone; the whole name is still written below.
    PutU16(body, e.localNameLength.value_or(static_cast<std::uint16_t>(e.name.size())));
    PutU16(body, static_cast<std::uint32_t>(e.localExtra.size()));
    body += e.name;
    body += e.localExtra;
    body += data;
    if (descriptor) {
      PutU32(body, 0x08074b50);
      PutU32(body, crc);
      PutU32(body, csize);
      PutU32(body, usize);
    }
    // Kept so that the central header can give the true size without compressing again.
    stored.push_back(std::move(data));
  }
  std::uint32_t directoryOffset = static_cast<std::uint32_t>(body.size());
  // Takes the general overrides but not the local ones, which is how a test makes the two headers
  // of an entry disagree.
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const ZipTestEntry& e = archive.entries[i];
    PutU32(body, e.centralSignature.value_or(0x02014b50));
    PutU16(body, 0x0314);  // made by: version 2.0, Unix
    PutU16(body, e.versionNeeded);
    PutU16(body, e.flags);
    PutU16(body, e.method);
    PutU32(body, 0x5A210000);
    PutU32(body, e.crc.value_or(Crc32Of(e.data)));
    PutU32(body, e.compressedSize.value_or(static_cast<std::uint32_t>(stored[i].size())));
    PutU32(body, e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size())));
    PutU16(body, static_cast<std::uint32_t>(e.name.size()));
    PutU16(body, static_cast<std::uint32_t>(e.centralExtra.size()));
    PutU16(body, static_cast<std::uint32_t>(e.comment.size()));
    PutU16(body, 0);
    PutU16(body, 0);
    PutU32(body, 0x81A40000);  // -rw-r--r--
    PutU32(body, e.localOffset.value_or(offsets[i]));
    body += e.name;
    body += e.centralExtra;
    body += e.comment;
  }
  // Measured before the end record is added. One stored entry "a" holding "hi" takes 30 + 1 + 2 =
  // 33 bytes, so the directory starts at 33 and is 46 + 1 = 47 long.
  std::uint32_t directorySize = static_cast<std::uint32_t>(body.size()) - directoryOffset;
  auto count = static_cast<std::uint16_t>(archive.entries.size());
  PutU32(body, 0x06054b50);
  PutU16(body, archive.thisDisk.value_or(0));
  PutU16(body, archive.directoryDisk.value_or(0));
  PutU16(body, archive.entriesOnDisk.value_or(count));
  PutU16(body, archive.totalEntries.value_or(count));
  PutU32(body, archive.directorySize.value_or(directorySize));
  PutU32(body, archive.directoryOffset.value_or(directoryOffset));
  PutU16(body, archive.commentLength.value_or(static_cast<std::uint16_t>(archive.comment.size())));
  body += archive.comment;
  return archive.prefix + body;
}

}  // namespace testing_support
