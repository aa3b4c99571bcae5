// Zip archives built in memory, byte by byte, for the tests of the zip reader and the
// extraction: every header field can be made to lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ZipTestEntry {
  std::string name;
  std::string data;  // the entry's content, uncompressed
  std::uint16_t method = 8;  // 8: data deflated; any other: data stored as they are
  std::uint16_t flags = 0;   // bit 3: local CRC and sizes are 0, a data descriptor follows
  std::uint16_t versionNeeded = 20;
  // What the headers declare instead of the true values.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> compressedSize;
  std::optional<std::uint32_t> uncompressedSize;
  std::optional<std::uint32_t> localOffset;  // central header's offset of the local header
  // What the local header alone declares instead of the central header's values.
  std::optional<std::uint32_t> localSignature;
  std::optional<std::uint16_t> localVersionNeeded;
  std::optional<std::uint16_t> localMethod;
  std::optional<std::uint32_t> localCrc;
  std::optional<std::uint16_t> localNameLength;
  std::string localExtra;
  std::string centralExtra;
  std::string comment;
  // Bytes written as the entry's data instead of the (compressed) content.
  std::optional<std::string> rawData;
  std::optional<std::uint32_t> centralSignature;
};

struct ZipTestArchive {
  std::string prefix;  // bytes in front; the archive's offsets do not count them
  std::vector<ZipTestEntry> entries;
  std::string comment;
  // What the end record declares instead of the true values.
  std::optional<std::uint16_t> thisDisk;
  std::optional<std::uint16_t> directoryDisk;
  std::optional<std::uint16_t> entriesOnDisk;
  std::optional<std::uint16_t> totalEntries;
  std::optional<std::uint32_t> directorySize;
  std::optional<std::uint32_t> directoryOffset;
  std::optional<std::uint16_t> commentLength;
};

std::string BuildZip(const ZipTestArchive& archive);

// Raw deflate (no zlib header or trailer), as zip entries hold it.
std::string RawDeflate(const std::string& data, int level = 6);
std::uint32_t Crc32Of(const std::string& data);

// Little-endian fields, for tests that write bytes themselves.
void PutU16(std::string& out, std::uint32_t value);
void PutU32(std::string& out, std::uint32_t value);

// Reproducible bytes: text-like when `text`, incompressible otherwise.
std::string TestBytes(std::size_t size, std::uint32_t seed, bool text);

}  // namespace testing_support
