// Where a CAB's folders are on this handset: the %CEn% folder macros and the checks that keep
// every destination a plain path inside the handset's file system.
#pragma once

#include <string>

namespace wceload {

// The folder a %CEn% number names on this handset ("\프로그램 파일" for 1), or empty for a
// number the handset has no folder for.
std::u16string MacroFolder(unsigned number);

// The device path of a setup file's folder text (8-bit, the handset's code page): a leading
// "%CEn%" or "%InstallDir%" (the program files folder and the application's name) is replaced
// by its folder. False with `error` when the text is not a valid code-page text, names an
// unknown macro, does not start at a macro or at "\", or any of its names is empty, "." or
// "..", holds a "/", ":", a control character or one of *?"<>|, or the path is MAX_PATH units
// or more: so a destination never leaves the device's root and names no host path.
bool ResolveFolder(const std::string& text, const std::string& appName, std::u16string& folder, std::string& error);

// `name` (8-bit) as one file name in a folder, checked as each name of a folder is.
bool ResolveFileName(const std::string& name, std::u16string& out, std::string& error);

// The device path of `folder` + "\" + `name`; false when it would be MAX_PATH units or more.
bool JoinDevicePath(const std::u16string& folder, const std::u16string& name, std::u16string& path, std::string& error);

}  // namespace wceload
