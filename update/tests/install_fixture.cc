#include "install_fixture.h"

#include <cstring>
#include <filesystem>

#include "ce/text.h"

namespace update_testing {

std::string Relative(const std::string& devicePath) { return standins::FsRelative(devicePath); }

void ToAnsi(const std::string& utf8, char* out) {
  const std::u16string wide = ce::Utf8ToUtf16(utf8);
  // The length of -1 converts through the terminating null, so `out` is a whole C string when the
  // result fits in MAX_PATH bytes with its terminator.
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, MAX_PATH, nullptr, nullptr);
}

InstallFixture::InstallFixture(const char* cmFolder, const char* alFolder) {
  ToAnsi(cmFolder, updater.cmFolder);
  ToAnsi(alFolder, updater.alFolder);
  std::filesystem::create_directories(stand.device().Host(Relative(cmFolder)));
  std::filesystem::create_directories(stand.device().Host(Relative(alFolder)));
}

void InstallFixture::Write(const std::string& devicePath, const std::string& bytes) {
  stand.device().WriteHostFile(Relative(devicePath), bytes);
}

bool InstallFixture::Exists(const std::string& devicePath) {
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
  for (const auto& [name, data] : entries) archive.entries.push_back({.name = name, .data = data});
  PackageBytes(devicePath, testing_support::BuildZip(archive));
}

void InstallFixture::PackageBytes(const std::string& devicePath, const std::string& bytes) {
  Write(devicePath, bytes);
  // Kept in a member, so that the path outlives this call; a second package overwrites it.
  ToAnsi(devicePath, packagePath_);
  updater.packagePath = packagePath_;
}

std::vector<std::string> InstallFixture::Notices(std::size_t mark) const {
  std::vector<std::string> texts;
  for (const auto& r : testing_support::EventsNamed(stand.TraceSince(mark), "text")) {
    // Events with another id or with an empty text are no notices and are skipped.
    if (r["id"] == "1007" && !r["text"].empty()) texts.push_back(r["text"]);
  }
  return texts;
}

std::vector<std::string> InstallFixture::Starts(std::size_t mark) const {
  std::vector<std::string> starts;
  for (const auto& r : testing_support::EventsNamed(stand.TraceSince(mark), "process")) {
    // A start without a verb goes by its API name, as in "CreateProcessW \Windows\wceload.exe
    // ...", one with a verb as in "open <path>"; empty parameters add no trailing space.
    starts.push_back((r["verb"].empty() ? r["api"] : r["verb"]) + " " + r["path"] +
                     (r["parameters"].empty() ? "" : " " + r["parameters"]));
  }
  return starts;
}

}  // namespace update_testing
