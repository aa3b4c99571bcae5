// cabmake: makes a handset CAB from an .inf-like description (docs/cab.md).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cab_builder.h"
#include "cab_description.h"

namespace {

constexpr char kHelp[] =
    "usage: cabmake [--stored] [--code-page N] DESCRIPTION.inf OUT.cab\n"
    "\n"
    "Makes a handset CAB: its setup file (.000) from the description's [CEStrings],\n"
    "[DefaultInstall] (CopyFiles, AddReg, CEShortcuts), [DestinationDirs] and the sections they\n"
    "name, and the files as members of an MSZIP cabinet (--stored: not compressed). Texts are\n"
    "written in code page N (949, the handsets', by default). docs/cab.md describes the file.\n";

}  // namespace

int main(int argc, char** argv) {
  cabmake::CabDescription description;
  bool stored = false;
  unsigned codePage = 949;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--stored") == 0) {
      stored = true;
    } else if (std::strcmp(argv[i], "--code-page") == 0 && i + 1 < argc) {
      codePage = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  std::ifstream in(paths[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cabmake: can't read %s\n", paths[0].c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string error, cab;
  const std::string baseDir = std::filesystem::absolute(paths[0]).parent_path().string();
  if (!cabmake::ParseCabDescription(text, baseDir, paths[0], description, error)) {
    std::fprintf(stderr, "cabmake: %s\n", error.c_str());
    return 1;
  }
  description.compress = !stored;
  description.codePage = codePage;
  if (!cabmake::BuildCab(description, cab, error)) {
    std::fprintf(stderr, "cabmake: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(paths[1], std::ios::binary | std::ios::trunc);
  out << cab;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cabmake: can't write %s\n", paths[1].c_str());
    return 1;
  }
  const std::string installDir = description.installDir.empty() ? "%CE1%\\" + description.appName : description.installDir;
  std::cout << paths[1] << ": " << description.appName << ", " << cab.size() << " bytes\n";
  for (const auto& f : description.files) {
    std::string folder = f.folder;
    if (folder.rfind("%InstallDir%", 0) == 0) folder.replace(0, 12, installDir);
    std::cout << "  file     " << folder << "\\" << f.name << " (" << f.bytes.size() << " bytes)\n";
  }
  for (const auto& v : description.values) std::cout << "  registry " << v.key << " " << (v.name.empty() ? "(default)" : v.name) << "\n";
  for (const auto& s : description.shortcuts) std::cout << "  shortcut " << s.folder << "\\" << s.name << ".lnk -> " << s.target << "\n";
  return 0;
}
