/*
 * Packs a list of top-level windows and their controls into a byte string and unpacks it again.
 * PutView and GetView are a matching pair and must handle the same fields in the same order and
 * widths, as the bytes carry no field names. The encoder trims to the window and control limits
 * that the decoder enforces, so its output is not refused for its counts. The decoder takes a
 * picture whole or not at all.
 */
#include "scene_wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ce/packed_record.h"

namespace ce::ui {

namespace {

// The decoder knows the layout by these bytes alone, so a changed layout needs a changed value.
constexpr char kMagic[4] = {'B', 'S', 'C', '1'};
// Far more than a handset shows; more is taken as damage.
constexpr std::uint32_t kMaxWindows = 256;
constexpr std::uint32_t kMaxControls = 256;
// The same limit is passed when a text is written and when it is read; the two must stay equal.
constexpr std::uint32_t kMaxTextUnits = 4096;

// One bit each, so five booleans travel in one byte: visible, on screen and enabled give 1 + 2 + 4
// = 7. The values are part of the format.
enum Flag : std::uint8_t { kVisible = 1, kOnScreen = 2, kEnabled = 4, kTopmost = 8, kDefault = 16 };

void PutView(RecordWriter& w, const WindowView& v) {
  // Handles go as 64-bit numbers whatever the pointer width of this process.
  for (HWND h : {v.handle, v.parent, v.owner}) w.Put(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)));
  w.Put(static_cast<std::uint8_t>(v.kind));
  w.PutText(v.className, kMaxTextUnits);
  w.PutText(v.text, kMaxTextUnits);
  w.Put(static_cast<std::int32_t>(v.id));
  w.Put(static_cast<std::int32_t>(v.resourceId));
  w.Put(static_cast<std::uint32_t>(v.style));
  w.Put(static_cast<std::uint32_t>(v.exStyle));
  w.Put(static_cast<std::uint8_t>((v.visible ? kVisible : 0) | (v.onScreen ? kOnScreen : 0) | (v.enabled ? kEnabled : 0) |
                                  (v.topmost ? kTopmost : 0) | (v.isDefault ? kDefault : 0)));
  for (LONG edge : {v.rect.left, v.rect.top, v.rect.right, v.rect.bottom}) w.Put(static_cast<std::int32_t>(edge));
  for (int n : {v.low, v.high, v.pos, v.step}) w.Put(static_cast<std::int32_t>(n));
}

// On failure v may already hold the class name and the text, which are read straight into it, so
// the caller must discard it.
bool GetView(RecordReader& r, WindowView& v) {
  std::uint64_t handles[3];
  std::uint8_t kind = 0, flags = 0;
  std::uint32_t style = 0, exStyle = 0;
  std::int32_t id = 0, resourceId = 0, edges[4], numbers[4];
  for (auto& h : handles)
    if (!r.Get(h)) return false;
  // The kind is checked before it is cast to the enum. The check relies on CommandBar being the
  // last Kind: one added after it would be refused.
  if (!r.Get(kind) || kind > static_cast<std::uint8_t>(WindowView::Kind::CommandBar) ||
      !r.GetText(v.className, kMaxTextUnits) || !r.GetText(v.text, kMaxTextUnits) || !r.Get(id) ||
      !r.Get(resourceId) || !r.Get(style) || !r.Get(exStyle) || !r.Get(flags))
    return false;
  for (auto& e : edges)
    if (!r.Get(e)) return false;
  for (auto& n : numbers)
    if (!r.Get(n)) return false;
  v.handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handles[0]));
  v.parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handles[1]));
  v.owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handles[2]));
  v.kind = static_cast<WindowView::Kind>(kind);
  v.id = id;
  v.resourceId = resourceId;
  v.style = style;
  v.exStyle = exStyle;
  v.visible = flags & kVisible;
  v.onScreen = flags & kOnScreen;
  v.enabled = flags & kEnabled;
  v.topmost = flags & kTopmost;
  v.isDefault = flags & kDefault;
  v.rect = RECT{edges[0], edges[1], edges[2], edges[3]};
  v.low = numbers[0];
  v.high = numbers[1];
  v.pos = numbers[2];
  v.step = numbers[3];
  return true;
}

}  // namespace

std::string EncodeScene(const std::vector<TopLevelView>& windows) {
  RecordWriter w;
  w.PutBytes(kMagic, sizeof kMagic);
  // The trimmed count is the one written, so it agrees with what follows: of 300 windows the first
  // 256 are sent.
  const std::size_t count = std::min<std::size_t>(windows.size(), kMaxWindows);
  w.Put(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const TopLevelView& top = windows[i];
    w.Put(top.raised);
    w.Put(top.activated);
    PutView(w, top.window);
    const std::size_t controls = std::min<std::size_t>(top.controls.size(), kMaxControls);
    w.Put(static_cast<std::uint32_t>(controls));
    for (std::size_t c = 0; c < controls; ++c) PutView(w, top.controls[c]);
  }
  return std::move(w.bytes());
}

std::optional<std::vector<TopLevelView>> DecodeScene(const std::string& bytes) {
  // The length is tested first, so memcmp doesn't read past the end of a short string.
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  RecordReader r(bytes, sizeof kMagic);
  std::uint32_t count = 0;
  // Refused before the vector is sized, or a damaged count could ask for billions of elements.
  if (!r.Get(count) || count > kMaxWindows) return std::nullopt;
  std::vector<TopLevelView> windows(count);
  for (TopLevelView& top : windows) {
    std::uint32_t controls = 0;
    if (!r.Get(top.raised) || !r.Get(top.activated) || !GetView(r, top.window) || !r.Get(controls) ||
        controls > kMaxControls)
      return std::nullopt;
    top.controls.resize(controls);
    for (WindowView& c : top.controls)
      if (!GetView(r, c)) return std::nullopt;
  }
  // Bytes left over mean that writer and reader disagree on the layout, so the picture is refused
  // although every field could be read.
  if (!r.AtEnd()) return std::nullopt;
  return windows;
}

}  // namespace ce::ui
