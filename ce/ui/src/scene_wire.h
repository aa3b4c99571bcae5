// A process's windows as they travel to the process that draws the device's screen: what the
// screen shows of them and what a person's keys need, nothing more (no pointers, no brushes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ce/display.h"

namespace ce::ui {

std::string EncodeScene(const std::vector<TopLevelView>& windows);
// nullopt for bytes that are not a picture (damaged, or from a newer format).
std::optional<std::vector<TopLevelView>> DecodeScene(const std::string& bytes);

}  // namespace ce::ui
