#include "test_support/zip_walk.h"

#include "zip/unzip_file.h"

namespace testing_support {

BOOL WalkArchive(CUnzipFile& reader, LPCWSTR path, std::vector<WalkedEntry>& entries,
                 std::size_t maxEntryBytes) {
  if (!reader.OpenArchive(path)) return FALSE;
  if (reader.HasCurrentEntry()) {
    do {
      WalkedEntry entry;
      ZipEntryInfo info = {};
      if (reader.GetEntryInfo(&info, nullptr, 0)) {
        std::string name(info.fileNameLength + 1, '\0');
        reader.GetEntryInfo(&info, name.data(), static_cast<DWORD>(name.size()));
        entry.name = name.c_str();
        entry.method = info.method;
      }
      reader.OpenEntry();
      char slice[255];
      DWORD count = 0;
      do {
        count = reader.ReadEntry(slice, sizeof slice);
        entry.data.append(slice, count);
      } while (count == sizeof slice && entry.data.size() < maxEntryBytes);
      entries.push_back(std::move(entry));
    } while (reader.NextEntry());
  }
  reader.CloseArchive();
  return TRUE;
}

}  // namespace testing_support
