// The device's screen as text: wrapping, frames fitted to small terminals, the order of the
// windows of several processes, where a person's keys go, and the pictures the processes send.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ce/display.h"
#include "ce/text.h"
#include "device_scene.h"
#include "scene_wire.h"
#include "terminal_output.h"
#include "tty_picture.h"

namespace {

using ce::TopLevelView;
using ce::WindowView;

using ui_testing::VisibleText;

int Columns(const std::string& line) { return ce::TerminalColumns(ce::Utf8ToUtf16(VisibleText(line))); }

std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(ce::Utf16ToUtf8(l));
  return out;
}

TEST(WrapText, BreaksBetweenWordsAndNeverBeforeAClosingMark) {
  struct Case {
    std::u16string text;
    int columns;
    std::vector<std::string> lines;
  } cases[] = {
      // The notice of the Connection Manager's upgrade: no word is cut.
      {u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.", 24,
       {"원활한 업그레이드를 위해", "Connection Manager를", "종료합니다."}},
      {u"잠시만 기다려 주시기 바랍니다.", 20, {"잠시만 기다려 주시기", "바랍니다."}},
      // Korean without spaces is cut between syllables; the full stop stays with the last.
      {u"가나다라마.", 10, {"가나다라", "마."}},
      {u"업그레이드를시작합니다", 10, {"업그레이드", "를시작합니", "다"}},
      {u"ABCDEFGHIJ", 4, {"ABCD", "EFGH", "IJ"}},
      {u"one two\r\nthree", 40, {"one two", "three"}},
      {u"a  b", 40, {"a b"}},
      {u"", 10, {""}},
      {u"\n", 10, {"", ""}},
      // A character wider than the line still goes somewhere.
      {u"한", 1, {"한"}},
      // Characters beyond the 16-bit range (surrogate pairs) are cut whole, two columns each.
      {u"𠀀𠀁𠀂 x", 4, {"𠀀𠀁", "𠀂 x"}},
  };
  for (const Case& c : cases) {
    const auto lines = ce::ui::WrapText(c.text, c.columns);
    EXPECT_EQ(Utf8(lines), c.lines) << ce::Utf16ToUtf8(c.text) << " in " << c.columns;
    for (const auto& line : lines) {
      if (ce::TerminalColumns(line) > c.columns) {
        EXPECT_EQ(line.size(), 1u) << ce::Utf16ToUtf8(line);
      }
    }
  }
}

WindowView View(WindowView::Kind kind, std::u16string text, RECT rect, DWORD style = WS_VISIBLE) {
  WindowView v;
  v.kind = kind;
  v.text = std::move(text);
  v.rect = rect;
  v.style = style;
  v.visible = v.onScreen = true;
  return v;
}

// The progress dialog as a run shows it: caption, status, bar, three buttons.
TopLevelView ProgressDialog(std::u16string status) {
  TopLevelView top;
  top.window = View(WindowView::Kind::Dialog, u"Brivane", {10, 30, 230, 200}, WS_VISIBLE | WS_CAPTION);
  top.window.topmost = true;
  top.controls.push_back(View(WindowView::Kind::Static, std::move(status), {16, 56, 220, 100}));
  WindowView bar = View(WindowView::Kind::Progress, u"", {16, 110, 220, 120});
  bar.high = 100;
  bar.pos = 45;
  top.controls.push_back(bar);
  for (auto [label, left] : {std::pair{u"Update", 16}, {u"OK", 90}, {u"Cancel", 160}}) {
    WindowView b = View(WindowView::Kind::Button, label, {left, 150, left + 60, 170});
    b.isDefault = std::u16string(label) == u"Cancel";
    b.enabled = std::u16string(label) != u"Update";
    top.controls.push_back(b);
  }
  return top;
}

TEST(DrawScreen, FitsTerminalsOfAnySizeAndStaysReadable) {
  const std::u16string status = u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.";
  const std::vector<TopLevelView> screen = {ProgressDialog(status), ProgressDialog(u"업그레이드 성공!!!")};
  struct Case {
    int columns, rows;
  } cases[] = {{0, 0}, {80, 24}, {45, 0}, {30, 0}, {20, 0}, {9, 0}, {3, 0}, {80, 8}, {80, 2}, {80, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
    const std::vector<std::string> lines = ce::ui::DrawScreen(screen, c.columns, c.rows);
    // Never wider than the terminal less its last column: a line never wraps, so the picture
    // can be drawn again in place.
    const int widest = c.columns > 0 ? std::min(c.columns - 1, ce::ui::kFrameColumns) : ce::ui::kFrameColumns;
    for (const auto& line : lines) EXPECT_LE(Columns(line), widest) << line;
    if (c.rows > 0) {
      EXPECT_LE(static_cast<int>(lines.size()), c.rows - 1);
    }
    const bool full = c.rows == 0 || c.rows > 30;
    if (full && c.columns != 3 && c.columns != 9) {
      // Every frame has the same width, and no word of the status is cut.
      for (const auto& line : lines) EXPECT_EQ(Columns(line), Columns(lines.front())) << line;
      std::string text;
      for (const auto& line : lines) text += VisibleText(line) + "\n";
      for (const char* word : {"원활한", "업그레이드를", "Connection", "Manager를", "종료합니다.", "성공!!!"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
      EXPECT_NE(text.find("[>Cancel<]"), std::string::npos) << text;
      EXPECT_NE(text.find("45%"), std::string::npos) << text;
    }
  }
  // A short terminal shows the front of the picture and says what is left out.
  const std::vector<std::string> eight = ce::ui::DrawScreen(screen, 80, 8);
  ASSERT_EQ(eight.size(), 7u);
  EXPECT_EQ(VisibleText(eight.front()).rfind("+-Brivane", 0), 0u);
  const std::vector<std::string> all = ce::ui::DrawScreen(screen, 80, 0);
  EXPECT_EQ(eight.back(), "(" + std::to_string(all.size() - 6) + " more lines)");
}

TEST(DrawScreen, DisabledButtonsAreDimAndOnlyACaptionHasACloseBox) {
  TopLevelView dialog = ProgressDialog(u"x");
  TopLevelView plain;
  plain.window = View(WindowView::Kind::Window, u"CM", {0, 0, 240, 320});
  const auto lines = ce::ui::DrawScreen({dialog, plain}, 0, 0);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  EXPECT_NE(text.find("\x1b[2m[ Update ]\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("^ [x]-+"), std::string::npos) << "topmost, with its close box";
  EXPECT_NE(text.find("+-CM            "), std::string::npos);
  EXPECT_EQ(text.find("[x]", text.find("+-CM")), std::string::npos) << "no caption, no close box";
}

TopLevelView Top(HWND handle, std::uint64_t raised, bool topmost = false, std::uint64_t activated = 0,
                 DWORD style = WS_VISIBLE | WS_CAPTION, bool enabled = true) {
  TopLevelView top;
  top.window.handle = handle;
  top.window.topmost = topmost;
  top.window.style = style;
  top.window.enabled = enabled;
  top.raised = raised;
  top.activated = activated;
  return top;
}

HWND H(int n) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(n)); }

std::vector<int> Handles(const std::vector<TopLevelView>& screen) {
  std::vector<int> out;
  for (const auto& t : screen) out.push_back(static_cast<int>(reinterpret_cast<std::uintptr_t>(t.window.handle)));
  return out;
}

TEST(DeviceScene, TopmostWindowsOfEveryProcessFirstThenByWhenTheyCameToTheFront) {
  // Each process's list is front first, as its window system keeps it.
  const std::vector<TopLevelView> upgrader = {Top(H(1), 50, true), Top(H(2), 70), Top(H(3), 10)};
  const std::vector<TopLevelView> cm = {Top(H(11), 60, true), Top(H(12), 80), Top(H(13), 5)};
  EXPECT_EQ(Handles(ce::ui::MergeScenes({upgrader, cm})), (std::vector<int>{11, 1, 12, 2, 3, 13}));
  // A process's own order stands even where its moments say otherwise (a window put behind
  // another one takes that one's moment).
  const std::vector<TopLevelView> reordered = {Top(H(21), 10), Top(H(22), 90)};
  EXPECT_EQ(Handles(ce::ui::MergeScenes({reordered, {Top(H(31), 50)}})), (std::vector<int>{31, 21, 22}));
  EXPECT_TRUE(ce::ui::MergeScenes({}).empty());
}

TEST(DeviceScene, KeysGoToTheWindowActivatedLastOnTheDevice) {
  struct Case {
    const char* what;
    std::vector<TopLevelView> screen;
    int target;
  } cases[] = {
      {"the later activation wins across processes", {Top(H(1), 9, true, 5), Top(H(2), 1, false, 7)}, 2},
      {"a disabled active window (its modal dialog is elsewhere) is passed over",
       {Top(H(1), 9, false, 0), Top(H(2), 8, false, 7, WS_VISIBLE | WS_CAPTION, false), Top(H(3), 1, false, 3)}, 3},
      {"no active window: the front enabled captioned one",
       {Top(H(1), 9, false, 0, WS_VISIBLE), Top(H(2), 8, false, 0, WS_VISIBLE | WS_CAPTION, false), Top(H(3), 1)}, 3},
      {"nothing to take keys", {Top(H(1), 9, false, 0, WS_VISIBLE)}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ce::ui::KeyTarget(c.screen), c.target ? H(c.target) : nullptr) << c.what;
  EXPECT_TRUE(ce::ui::TakesKey(Top(H(1), 1, false, 0, WS_VISIBLE), ce::PersonKey::kEnter));
  EXPECT_FALSE(ce::ui::TakesKey(Top(H(1), 1, false, 0, WS_VISIBLE), ce::PersonKey::kEscape))
      << "no caption, no close box";
}

TEST(SceneWire, APictureArrivesAsItWasSentAndDamageIsRefused) {
  TopLevelView dialog = ProgressDialog(u"업그레이드를 시작합니다... 😀");
  dialog.window.handle = H(0x12345);
  dialog.raised = 123456789;
  dialog.activated = 42;
  dialog.controls[1].low = -5;
  dialog.controls[1].high = 1000;
  dialog.controls[1].step = 7;
  const std::string bytes = ce::ui::EncodeScene({dialog, Top(H(9), 1)});
  const auto back = ce::ui::DecodeScene(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  const TopLevelView& got = (*back)[0];
  EXPECT_EQ(got.window.handle, dialog.window.handle);
  EXPECT_EQ(got.raised, dialog.raised);
  EXPECT_EQ(got.activated, dialog.activated);
  EXPECT_TRUE(got.window.topmost);
  ASSERT_EQ(got.controls.size(), dialog.controls.size());
  for (size_t i = 0; i < got.controls.size(); ++i) {
    const WindowView& a = got.controls[i];
    const WindowView& b = dialog.controls[i];
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.isDefault, b.isDefault);
    EXPECT_EQ(a.rect.top, b.rect.top);
    EXPECT_EQ(a.rect.right, b.rect.right);
    EXPECT_EQ(std::tie(a.low, a.high, a.pos, a.step), std::tie(b.low, b.high, b.pos, b.step));
  }
  // The same lines on the screen, whichever side drew them.
  EXPECT_EQ(ce::ui::DrawScreen(*back, 0, 0), ce::ui::DrawScreen({dialog, Top(H(9), 1)}, 0, 0));

  for (size_t cut : {size_t{0}, size_t{3}, size_t{8}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(ce::ui::DecodeScene(bytes.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(ce::ui::DecodeScene(bytes + "x"));
  std::string huge = bytes;
  huge[4] = '\xff';  // the number of windows
  EXPECT_FALSE(ce::ui::DecodeScene(huge));
}

}  // namespace
