// Makes a handset CAB from a description: the setup file (".000") with its tables, and each
// file as a member named by its id (".001" ...), written as a Microsoft cabinet by libgcab.
#pragma once

#include <string>

#include "cab_description.h"
#include "cabinet_writer.h"
#include "setup_file.h"

namespace cabmake {

// The setup file's tables for `description`. False with `error` when a text can't be written in
// the code page, a shortcut names no file of the description, or a table would overflow.
bool DescribeSetup(const CabDescription& description, wceload::SetupFile& setup, std::string& error);

// The CAB's bytes. False with `error` as DescribeSetup, or when the cabinet can't be written.
bool BuildCab(const CabDescription& description, std::string& cab, std::string& error);

}  // namespace cabmake
