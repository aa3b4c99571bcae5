/*
 * Gives installer tests a device with two applications set up on it, then lets them lay out files
 * and read back what an update did. Contents go through the device's host files under relative
 * paths, while existence and attributes are asked through the Win32 calls with the full device
 * path. The constructor prepares both applications before a test adds files or a package. Queued
 * entries come from the registry, and notices and program starts from the trace after a mark the
 * caller took earlier.
 */
#include "install_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ce/registry.h"
#include "ce/text.h"
#include "net/log_report.h"
#include "net/registry_values.h"

namespace update_testing {

std::string Relative(const std::string& devicePath) { return standins::FsRelative(devicePath); }

void ToAnsi(const std::string& utf8, char* out) {
  const std::u16string wide = ce::Utf8ToUtf16(utf8);
  // The length of -1 makes the call convert the terminator too, so the text and its null must fit
  // in MAX_PATH bytes.
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, MAX_PATH, nullptr, nullptr);
}

namespace {

// The application as the update check sets it up: its folder, its local.ini and its journal.
void SetUp(CManagedApp& app, const char* folder, const char* journal) {
  ToAnsi(folder, app.folder);
  // The name is joined on directly, so `folder` must end in a backslash.
  std::snprintf(app.versionFile, MAX_PATH, "%slocal.ini", app.folder);
  char path[MAX_PATH];
  std::snprintf(path, MAX_PATH, "%s%s", app.folder, journal);
  // The journal path is kept in UTF-16, unlike the folder and version file, so it is built in the
  // code page first and widened here.
  MultiByteToWideChar(CP_ACP, 0, path, -1, app.journal, MAX_PATH);
}

}  // namespace

InstallFixture::InstallFixture(const char* cmFolder, const char* alFolder) {
  SetUp(updater.cm, cmFolder, "cm-upgrade.mrk");
  SetUp(updater.al, alFolder, "al-upgrade.mrk");
  std::filesystem::create_directories(stand.device().Host(Relative(cmFolder)));
  std::filesystem::create_directories(stand.device().Host(Relative(alFolder)));
}

void InstallFixture::Write(const std::string& devicePath, const std::string& bytes) {
  stand.device().WriteHostFile(Relative(devicePath), bytes);
}

bool InstallFixture::Exists(const std::string& devicePath) {
  // A folder counts as existing too, since it also has attributes.
  return GetFileAttributesW(ce::Utf8ToUtf16(devicePath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string InstallFixture::Read(const std::string& devicePath) {
  return stand.device().ReadHostFile(Relative(devicePath));
}

DWORD InstallFixture::Attributes(const std::string& devicePath) {
  return GetFileAttributesW(ce::Utf8ToUtf16(devicePath).c_str());
}

void InstallFixture::SetAttributes(const std::string& devicePath, DWORD attributes) {
  SetFileAttributesW(ce::Utf8ToUtf16(devicePath).c_str(), attributes);
}

void InstallFixture::Package(const std::string& devicePath,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  testing_support::ZipTestArchive archive;
  // Order and repeated names are kept, so a test can pack the same file twice.
  for (const auto& [name, data] : entries) archive.entries.push_back({.name = name, .data = data});
  PackageBytes(devicePath, testing_support::BuildZip(archive));
}

void InstallFixture::PackageBytes(const std::string& devicePath, const std::string& bytes) {
  Write(devicePath, bytes);
  // Both applications point at the same package, so a later call replaces it for both.
  ToAnsi(devicePath, updater.cm.packagePath);
  ToAnsi(devicePath, updater.al.packagePath);
}

std::map<std::string, std::string> InstallFixture::Snapshot(const std::string& except) {
  std::map<std::string, std::string> files;
  const std::filesystem::path root = stand.device().Host("");
  const std::string skipped = except.empty() ? "" : Relative(except);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    // Only the entry itself is left out; the contents of a skipped folder would still be listed.
    if (relative == skipped) continue;
    std::u16string devicePath = u"\\" + ce::Utf8ToUtf16(relative);
    // Attributes need a device path: "Windows/a.dll" is looked up as "\Windows\a.dll", while the
    // map key keeps the host form.
    for (char16_t& c : devicePath) c = c == u'/' ? u'\\' : c;
    files[relative] = (entry.is_directory() ? std::string("(folder)") : stand.device().ReadHostFile(relative)) +
                      " [" + std::to_string(GetFileAttributesW(devicePath.c_str())) + "]";
  }
  return files;
}

std::vector<std::string> InstallFixture::QueuedLogEntries() {
  std::vector<std::string> entries;
  const DWORD count = ReadLogCount();
  // Entries are stored under value names counted from "1", so a count of 2 reads "1" and then "2".
  for (DWORD i = 1; i <= count; ++i) {
    WCHAR name[16];
    wsprintfW(name, u"%d", static_cast<int>(i));
    WCHAR text[MAX_PATH] = {};
    RegReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", name, text);
    entries.push_back(ce::Utf16ToUtf8(text));
  }
  return entries;
}

std::vector<std::string> InstallFixture::Notices(std::size_t mark) const {
  std::vector<std::string> texts;
  for (const auto& r : testing_support::EventsNamed(stand.TraceSince(mark), "text")) {
    if (r["id"] == "1007" && !r["text"].empty()) texts.push_back(r["text"]);
  }
  return texts;
}

std::vector<std::string> InstallFixture::Starts(std::size_t mark) const {
  std::vector<std::string> starts;
  for (const auto& r : testing_support::EventsNamed(stand.TraceSince(mark), "process")) {
    // The api name stands in when no verb was traced, and empty parameters add no trailing space:
    // "open", "\a.exe" and no parameters give "open \a.exe".
    starts.push_back((r["verb"].empty() ? r["api"] : r["verb"]) + " " + r["path"] +
                     (r["parameters"].empty() ? "" : " " + r["parameters"]));
  }
  return starts;
}

}  // namespace update_testing
