/*
 * Opens an archive and collects its entries in directory order, reading them in slices until the
 * entries or a limit run out, then closes it.
 */
#include "test_support/zip_walk.h"

#include "zip/unzip_file.h"

namespace testing_support {

BOOL WalkArchive(CUnzipFile& reader, LPCWSTR path, std::vector<WalkedEntry>& entries,
                 const WalkLimits& limits) {
  if (!reader.OpenArchive(path)) return FALSE;
  std::size_t total = 0;
  if (reader.HasCurrentEntry()) {
    do {
      WalkedEntry entry;
      ZipEntryInfo info = {};
      if (reader.GetEntryInfo(&info, nullptr, 0)) {
        // The first call supplies the name's length, the second fills a buffer with one more byte
        // for the terminator.
        std::string name(info.fileNameLength + 1, '\0');
        reader.GetEntryInfo(&info, name.data(), static_cast<DWORD>(name.size()));
        entry.name = name.c_str();
        entry.method = info.method;
      }
      reader.OpenEntry();
      char slice[255];
      DWORD count = 0;
      do {
        // A short slice ends the entry, so 510 bytes take a third read that returns 0.
        count = reader.ReadEntry(slice, sizeof slice);
        entry.data.append(slice, count);
      } while (count == sizeof slice && entry.data.size() < limits.entryBytes &&
               total + entry.data.size() < limits.totalBytes);
      total += entry.data.size();
      entries.push_back(std::move(entry));
    } while (entries.size() < limits.entries && total < limits.totalBytes && reader.NextEntry());
  }
  reader.CloseArchive();
  return TRUE;
}

}  // namespace testing_support
