// libFuzzer target: arbitrary bytes extracted as a downloaded package, as the installers do it:
// the package lies in a folder with a Korean name on a throw-away handset, a status text and a
// progress bar watch, and message boxes are answered at once (nobody watches).
//
// What must hold for every input:
//  - nothing is written outside the package's folder (the one other file is the copy the
//    walk below reads);
//  - when the extraction says every entry was written, each entry's file holds that entry's
//    data, as a walk of the same bytes reads them (of entries that land on one file, the last).
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ce/display.h"
#include "ce/files.h"
#include "ce/text.h"
#include "ce/window.h"
#include "test_support/temp_device.h"
#include "test_support/zip_walk.h"
#include "zip/package_extractor.h"
#include "zip/unzip_file.h"

namespace {

namespace fs = std::filesystem;

// "\Temp\업데이트\": the folder the installers download a package into, named in Korean so that
// its 8-bit path holds double-byte characters.
constexpr char16_t kFolder[] = u"\\Temp\\업데이트\\";
constexpr char16_t kWalkCopy[] = u"\\Temp\\walk.zip";

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "extract_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

std::string Ansi(const std::u16string& text) {
  char out[MAX_PATH * 2];
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  if (n <= 0) Fail("no 8-bit form", ce::Utf16ToUtf8(text));
  return out;
}

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ExtractDevice {
  ExtractDevice() {
    device.env().Install<ce::Display>(ce::Display::MakeNone());
    CreateDirectoryW(u"\\Temp", nullptr);
    CreateDirectoryW(std::u16string(kFolder).substr(0, std::size(kFolder) - 2).c_str(), nullptr);
    folderHost = ce::ResolveDevicePath(kFolder).hostPath;
    walkHost = ce::ResolveDevicePath(kWalkCopy).hostPath;
    packagePath = Ansi(std::u16string(kFolder) + u"pkg.zip");
    packageHost = ce::ResolveDevicePath(std::u16string(kFolder) + u"pkg.zip").hostPath;
    extractor.hProgress = CreateWindowExW(0, PROGRESS_CLASSW, u"", 0, 0, 0, 100, 10, nullptr,
                                          nullptr, nullptr, nullptr);
    extractor.hStatus = CreateWindowExW(0, WC_STATICW, u"", SS_LEFT, 0, 0, 100, 10,
                                        nullptr, nullptr, nullptr, nullptr);
    if (folderHost.empty() || walkHost.empty()) Fail("setting up", "the device's folders");
    if (!extractor.hProgress || !extractor.hStatus) Fail("setting up", "the windows");
  }

  // Empties the package's folder through the device's own calls, so that this process's
  // knowledge of the folder stays true, then moves the clock on past any remembered listing.
  void EmptyFolder() {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folderHost)) left.push_back(entry.path());
    for (const fs::path& path : left) {
      const std::u16string device = std::u16string(kFolder) + ce::Utf8ToUtf16(path.filename().string());
      SetFileAttributesW(device.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(device.c_str())) fs::remove_all(path);
    }
    device.clock().Advance(1000);
  }

  // Every host file the extraction may have made lies in the package's folder.
  void CheckNothingOutside() {
    const fs::path root = device.Host("");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      const bool allowed = path == root / "Temp" || path == fs::path(folderHost) ||
                           path == fs::path(walkHost) ||
                           (path.parent_path() == fs::path(folderHost) && !it->is_directory());
      if (!allowed) Fail("written outside the package's folder", path.string());
    }
  }

  // Each walked entry, from the last back, against the file it names (a file that a later
  // entry wrote over is not checked against the earlier one).
  void CheckEntriesWritten(const std::vector<testing_support::WalkedEntry>& entries) {
    std::set<std::string> checked;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      WCHAR wideName[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, it->name.c_str(), -1, wideName, MAX_PATH) == 0)
        Fail("a written entry's name does not convert", it->name);
      const ce::HostPathResult target = ce::ResolveDevicePath(std::u16string(kFolder) + wideName);
      if (!target.ok) Fail("a written entry names no file", it->name);
      if (!checked.insert(target.hostPath).second) continue;
      if (ReadHost(target.hostPath) != it->data) Fail("an entry's file differs from its data", it->name);
    }
  }

  testing_support::TempDevice device;
  CPackageExtractor extractor;
  std::string folderHost;
  std::string walkHost;
  std::string packagePath;
  std::string packageHost;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ExtractDevice d;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string* host : {&d.walkHost, &d.packageHost}) {
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // The walk reads a copy outside the folder, since an entry may replace the package itself.
  testing_support::WalkLimits limits;
  std::vector<testing_support::WalkedEntry> entries;
  CUnzipFile walker;
  const BOOL opened = testing_support::WalkArchive(walker, kWalkCopy, entries, limits);

  const BOOL extracted = d.extractor.ExtractPackage(d.packagePath.c_str());
  d.CheckNothingOutside();
  if (extracted) {
    if (!opened) Fail("extracted a package the reader refused", std::to_string(size) + " bytes");
    // A walk cut short by its limits can't vouch for the files.
    std::size_t total = 0;
    bool cut = entries.size() >= limits.entries;
    for (const auto& entry : entries) {
      total += entry.data.size();
      cut = cut || entry.data.size() >= limits.entryBytes;
    }
    if (!cut && total < limits.totalBytes) d.CheckEntriesWritten(entries);
  }
  d.EmptyFolder();
  return 0;
}
