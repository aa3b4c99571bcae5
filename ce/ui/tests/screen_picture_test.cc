// The screen as text: wrapping, and frames fitted to small terminals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/display.h"
#include "ce/text.h"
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

}  // namespace
