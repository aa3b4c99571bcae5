// What a handset CAB holds, as an operator or a test describes it: the application's name, the
// files with their destination folders, the registry values and the shortcuts. Texts are UTF-8;
// folders are written as in an .inf, starting at a %CEn% macro or %InstallDir%.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabmake {

struct CabFile {
  std::string folder;  // "%InstallDir%", "%CE2%", "%CE1%\airvex"
  std::string name;    // the name it is installed under
  std::string bytes;
  std::uint32_t flags = 0;  // CopyFiles flags (0x10 no overwrite, 0x400 replace only ...)
};

struct CabValue {
  unsigned root = 3;  // 1 HKCR, 2 HKCU, 3 HKLM, 4 HKU
  std::string key;
  std::string name;   // empty: the key's default value
  std::uint32_t flags = 0;  // AddReg flags: 0 string, 0x10001 dword, 0x10000 multi-string, 0x1 binary, | 0x2 no clobber
  std::string data;   // a string's text; a dword's 4 bytes; a multi-string's strings each ended by a NUL; binary bytes
};

struct CabShortcut {
  std::string name;         // without ".lnk"
  bool toFolder = false;
  std::string target;       // a file's installed name, or a folder
  std::string folder = "%CE11%";  // where the shortcut goes: a %CEn% macro
};

struct CabDescription {
  std::string appName;
  std::string provider;
  std::string installDir;   // empty: %CE1%\<appName>
  std::vector<CabFile> files;
  std::vector<CabValue> values;
  std::vector<CabShortcut> shortcuts;
  bool compress = true;     // one MSZIP folder; false: stored
  unsigned codePage = 949;  // the handsets' code page, for the setup file's texts
};

// Reads an .inf-like description (docs/cab.md): [Version] Provider, [CEStrings] AppName and
// InstallDir, [DefaultInstall] CopyFiles, AddReg and CEShortcuts naming sections,
// [DestinationDirs], and those sections. File sources are host paths relative to `baseDir`.
// False with `error` ("desc.inf, line 7: ...") on a mistake or a source that can't be read.
bool ParseCabDescription(const std::string& text, const std::string& baseDir, const std::string& fileName,
                         CabDescription& description, std::string& error);

}  // namespace cabmake
