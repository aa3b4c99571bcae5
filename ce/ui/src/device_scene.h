// The device's screen as one picture: the windows of all its processes in one order, and the
// window a person's keys go to.
#pragma once

#include <vector>

#include "ce/display.h"

namespace ce::ui {

// One list, front first, from the lists of several processes (each front first): the
// topmost windows of every process above all others; within each band the windows of the
// different processes by when they last came to the front, each process's own order kept.
std::vector<TopLevelView> MergeScenes(const std::vector<std::vector<TopLevelView>>& scenes);

// The window a person's keys go to on `screen` (front first): the enabled window that was
// activated last on the device; when none is, the front enabled window with a caption; null
// when there is neither.
HWND KeyTarget(const std::vector<TopLevelView>& screen);

// Whether a key goes anywhere on `target`: Escape needs a close box (a caption).
bool TakesKey(const TopLevelView& target, PersonKey key);

}  // namespace ce::ui
