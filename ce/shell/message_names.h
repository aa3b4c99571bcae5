// The device's table of registered window messages: one identifier per name, the same in
// every process of the device. Kept in <device>/run/messages, one "XXXX hex-of-UTF-16" line per
// name in the order of registration, and changed only under an exclusive flock.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "ce/types.h"

namespace ce::bus {

class MessageNames {
 public:
  explicit MessageNames(std::filesystem::path tablePath);

  // 0xC000 to 0xFFFF; 0 when the name is empty, the table is full or can't be used.
  UINT Register(const std::u16string& name);

 private:
  std::filesystem::path tablePath_;
  std::mutex mutex_;
  std::map<std::u16string, UINT> known_;  // by name folded with the platform's FoldCase
};

}  // namespace ce::bus
