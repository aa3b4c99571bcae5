// The setup file a handset CAB carries (the member whose name ends in ".000", header "MSCE"):
// the tables that say where each file of the cabinet goes, which registry values are written
// and which shortcuts are made. Texts are 8-bit, in the handset's code page, as the file holds
// them; the tables refer to each other by ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wceload {

// Registry roots as the setup file numbers them.
enum class HiveRoot : std::uint16_t { kClassesRoot = 1, kCurrentUser = 2, kLocalMachine = 3, kUsers = 4 };

// Value kinds and flags of a registry entry (the .inf's AddReg flags).
constexpr std::uint32_t kRegTypeMask = 0x00010001;
constexpr std::uint32_t kRegString = 0x00000000;
constexpr std::uint32_t kRegMultiString = 0x00010000;
constexpr std::uint32_t kRegBinary = 0x00000001;
constexpr std::uint32_t kRegDword = 0x00010001;
constexpr std::uint32_t kRegNoClobber = 0x00000002;

// Link kinds: what a shortcut's target id names.
constexpr std::uint16_t kLinkToFolder = 0;
constexpr std::uint16_t kLinkToFile = 1;

struct SetupString {
  std::uint16_t id = 0;
  std::string text;
};

// A folder: the texts of its string ids joined by "\" ("%CE1%" "airvex" -> "%CE1%\airvex").
struct SetupFolder {
  std::uint16_t id = 0;
  std::vector<std::uint16_t> stringIds;
};

// A file: the cabinet member whose name ends in ".NNN" (NNN its id, three decimal digits) is
// installed as `name` in folder `folderId`.
struct SetupFileEntry {
  std::uint16_t id = 0;
  std::uint16_t folderId = 0;
  std::uint32_t flags = 0;
  std::string name;
};

struct SetupHive {
  std::uint16_t id = 0;
  std::uint16_t root = 0;
  std::vector<std::uint16_t> stringIds;  // the key path under the root
};

// A value: `name` (empty: the key's default value) and its data as the file holds it (a DWORD's
// four bytes, a string without its terminator, a multi-string's strings each with its
// terminator, binary bytes).
struct SetupRegValue {
  std::uint16_t id = 0;
  std::uint16_t hiveId = 0;
  std::uint16_t substitute = 0;
  std::uint32_t flags = 0;
  std::string name;
  std::string data;
};

// A shortcut named by its string ids (".lnk" is added), in the %CEn% folder `baseFolder` (0:
// the installation folder), to the file or folder `targetId`.
struct SetupLink {
  std::uint16_t id = 0;
  std::uint16_t baseFolder = 0;
  std::uint16_t targetId = 0;
  std::uint16_t kind = kLinkToFile;
  std::vector<std::uint16_t> stringIds;
};

struct SetupFile {
  std::uint32_t architecture = 0;  // 0: any processor
  std::uint32_t minCeMajor = 0, minCeMinor = 0, maxCeMajor = 0, maxCeMinor = 0;
  std::uint32_t minBuild = 0, maxBuild = 0;
  std::string appName;
  std::string provider;
  std::vector<SetupString> strings;
  std::vector<SetupFolder> folders;
  std::vector<SetupFileEntry> files;
  std::vector<SetupHive> hives;
  std::vector<SetupRegValue> values;
  std::vector<SetupLink> links;

  const SetupString* FindString(std::uint16_t id) const;
  const SetupFolder* FindFolder(std::uint16_t id) const;
  const SetupFileEntry* FindFile(std::uint16_t id) const;
  const SetupHive* FindHive(std::uint16_t id) const;
  // The texts of `ids` joined by "\"; every id must name a string (ParseSetupFile checks).
  std::string JoinStrings(const std::vector<std::uint16_t>& ids) const;
};

// The fixed header's size and offsets that the writer and the reader share.
constexpr std::size_t kSetupHeaderSize = 100;

// Reads a setup file from its bytes. Every count, offset and length is checked against the
// file's size, every id that one table gives must name an entry of the table it refers to and
// ids are unique within their table; false with `error` (one line saying what is wrong and
// where) otherwise. Nothing is read outside `bytes`.
bool ParseSetupFile(std::string_view bytes, SetupFile& setup, std::string& error);

}  // namespace wceload
