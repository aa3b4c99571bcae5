// The records that stand-in programs (ceapp) append to, read by tests while the programs run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The lines of `file` as they stand; none when it doesn't exist yet.
std::vector<std::string> RecordLines(const std::filesystem::path& file);

// How many lines of `file` hold " what " (a message name) or begin with `what` ("start"), once
// at least `atLeast` do or ten seconds of real time have passed: the writer is another process,
// which a loaded machine may hold up for a while. A passing test waits no longer than needed.
int CountInRecordLines(const std::filesystem::path& file, const std::string& what, int atLeast);

}  // namespace testing_support
