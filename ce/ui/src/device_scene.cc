/*
 * Merges the window lists of several processes into one list, front first, and picks from it the
 * window that gets the keys. MergeScenes compares just the heads of the lists, so each must
 * already be front first. KeyTarget falls back on the merged order when no enabled window has been
 * activated, and TakesKey then tells whether the chosen window accepts a given key.
 */
#include "device_scene.h"

namespace ce::ui {

namespace {
// WS_CAPTION is two bits, one of them WS_BORDER, so a plain non-zero test would take a bordered
// window for one with a caption.
bool HasCaption(const WindowView& w) { return (w.style & WS_CAPTION) == WS_CAPTION; }
}  // namespace

std::vector<TopLevelView> MergeScenes(const std::vector<std::vector<TopLevelView>>& scenes) {
  std::vector<TopLevelView> merged;
  for (const bool topmost : {true, false}) {
    std::vector<std::vector<const TopLevelView*>> bands(scenes.size());
    for (size_t s = 0; s < scenes.size(); ++s)
      for (const TopLevelView& top : scenes[s])
        if (top.window.topmost == topmost) bands[s].push_back(&top);
    // Read position in each band. Lists with raised values {5, 12} and {9} merge to 9, 5, 12: the
    // 12 waits behind its own process's 5.
    std::vector<size_t> next(scenes.size(), 0);
    for (;;) {
      // The front one of the fronts of the processes' lists; the earlier process on a tie.
      const TopLevelView* pick = nullptr;
      size_t from = 0;
      for (size_t s = 0; s < bands.size(); ++s) {
        if (next[s] == bands[s].size()) continue;
        const TopLevelView* head = bands[s][next[s]];
        if (!pick || head->raised > pick->raised) {
          pick = head;
          from = s;
        }
      }
      if (!pick) break;
      merged.push_back(*pick);
      ++next[from];
    }
  }
  return merged;
}

HWND KeyTarget(const std::vector<TopLevelView>& screen) {
  const TopLevelView* active = nullptr;
  for (const TopLevelView& top : screen)
    if (top.activated && top.window.enabled && (!active || top.activated > active->activated)) active = &top;
  if (active) return active->window.handle;
  for (const TopLevelView& top : screen)
    if (top.window.enabled && HasCaption(top.window)) return top.window.handle;
  return nullptr;
}

bool TakesKey(const TopLevelView& target, PersonKey key) {
  return key == PersonKey::kEnter || HasCaption(target.window);
}

}  // namespace ce::ui
