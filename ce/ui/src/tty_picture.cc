/*
 * Draws window views as lines of text. DrawScreen picks a frame width, has DrawWindow add each
 * shown window's lines through a Frame, and then cuts the result to the terminal's width and rows.
 * Widths are counted in terminal columns, which can differ from the number of code units or bytes.
 * Fit and WrapText measure plain UTF-16 text, while Clip measures finished UTF-8 lines that
 * already hold escape sequences.
 */
#include "tty_picture.h"

#include <algorithm>

#include "ce/text.h"

namespace ce::ui {

namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kPlain = "\x1b[0m";
// Narrower than this, a frame is drawn at this width and cut to the terminal.
constexpr int kNarrowestFrame = 8;

// Marks that belong to the word before them: a line never starts with one.
bool IsClosingMark(char32_t c) {
  static constexpr std::u16string_view kMarks = u".,!?:;)]}%'\"~…。、」』〉》）］｝．，！？：；％";
  // The cast drops the high bits, so the range check keeps a code point above 0xFFFF from matching
  // by its low half: U+1002E would otherwise pass for a full stop.
  return kMarks.find(static_cast<char16_t>(c)) != std::u16string_view::npos && c <= 0xFFFF;
}

// A code point of a line and where it starts there.
struct Point {
  char32_t c;
  size_t at;
};

std::vector<Point> PointsOf(std::u16string_view line) {
  std::vector<Point> out;
  for (size_t i = 0; i < line.size();) {
    // NextCodePoint moves i on, so the start is kept before the call.
    const size_t at = i;
    out.push_back({NextCodePoint(line, i), at});
  }
  return out;
}

// `text` cut to `columns` and padded with spaces to exactly that many.
std::u16string Fit(std::u16string_view text, int columns) {
  std::u16string out;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const int w = CodePointColumns(NextCodePoint(text, i));
    // A character that would cross the edge is left out whole: one of two columns, with a single
    // column left, is replaced by a space.
    if (used + w > columns) break;
    out.append(text.substr(start, i - start));
    used += w;
  }
  out.append(static_cast<size_t>(std::max(0, columns - used)), u' ');
  return out;
}

// A UTF-8 line with escape sequences, cut to `columns` terminal columns.
std::string Clip(const std::string& line, int columns) {
  std::string out;
  int used = 0;
  bool styled = false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      // The sequence runs to its final byte, from '@' to '~'. '[' lies in that range too but opens
      // the sequence, so it is stepped over. Sequences are copied without counting columns.
      size_t end = i + 1;
      while (end < line.size() && !(line[end] >= '@' && line[end] <= '~' && line[end] != '[')) ++end;
      const std::string sequence = line.substr(i, end + 1 - i);
      // A line cut between a style and its reset gets a reset at the end, so that the style
      // doesn't run on into the lines below.
      styled = sequence != kPlain;
      out += sequence;
      i = end + 1;
      continue;
    }
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    // The lead byte tells how many bytes the character has, so that a cut falls between
    // characters: 0xE2 starts one of three bytes.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    const std::string character = line.substr(i, length);
    const int w = TerminalColumns(Utf8ToUtf16(character));
    if (used + w > columns) break;
    out += character;
    used += w;
    i += length;
  }
  if (styled) out += kPlain;
  return out;
}

struct Segment {
  std::u16string text;
  bool dim = false;
};

class Frame {
 public:
  // The borders "| " and " |" take four columns of each row; inner_ is what they leave, 40 in a
  // frame of 44 and 4 in the narrowest one.
  Frame(int width, std::vector<std::string>& out) : width_(width), inner_(width - 4), out_(out) {}

  void Head(const WindowView& w) {
    // The close box, or the caption's OK button, belongs to a caption.
    std::u16string marks;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a window
    // with just a border has no caption.
    if ((w.style & WS_CAPTION) == WS_CAPTION) marks = (w.exStyle & WS_EX_CAPTIONOKBTN) ? u" [ok]" : u" [x]";
    if (w.topmost) marks = u" ^" + marks;
    int titleColumns = inner_ - TerminalColumns(marks);
    // Marks that leave the title no column are dropped: with 4 inner columns " [x]" would take
    // them all.
    if (titleColumns < 1) {
      marks.clear();
      titleColumns = inner_;
    }
    std::string head = "+-" + Utf16ToUtf8(Fit(w.text, titleColumns)) + Utf16ToUtf8(marks) + "-+";
    if (!w.enabled) head = kDim + head + kPlain;
    out_.push_back(head);
  }
  // An empty text still gives one blank row, because WrapText returns at least one line.
  void Text(const std::u16string& text) {
    for (const auto& line : WrapText(text, inner_)) Row({{line}});
  }
  void Progress(const WindowView& c) {
    const long long span = static_cast<long long>(c.high) - c.low;
    // An empty or reversed range counts as 0 percent. A position outside the range gives a figure
    // below 0 or above 100; only the bar is clamped.
    const int percent = span > 0 ? static_cast<int>((static_cast<long long>(c.pos) - c.low) * 100 / span) : 0;
    std::u16string figure = Utf8ToUtf16(std::to_string(percent) + "%");
    figure = std::u16string(static_cast<size_t>(std::max(0, 5 - static_cast<int>(figure.size()))), u' ') + figure;
    // The brackets and the five-column figure take 7 columns: 40 inner columns leave 33 cells, of
    // which 50 percent fills 16.
    const int cells = inner_ - 7;
    if (cells < 3) {
      Row({{figure}});
      return;
    }
    const int filled = cells * std::clamp(percent, 0, 100) / 100;
    Row({{u"[" + std::u16string(static_cast<size_t>(filled), u'#') +
          std::u16string(static_cast<size_t>(cells - filled), u'.') + u"]" + figure}});
  }
  // Buttons side by side, as many to a line as there is room for, each line centred.
  void Buttons(const std::vector<const WindowView*>& buttons) {
    std::vector<Segment> line;
    int used = 0;
    for (const WindowView* b : buttons) {
      std::u16string label = b->isDefault ? u"[>" + b->text + u"<]" : u"[ " + b->text + u" ]";
      // A label wider than the frame is cut to it, so that a button fits at least on a line of its
      // own.
      const int w = std::min(TerminalColumns(label), inner_);
      // The 1 is the space between two buttons: "[ Yes ]" and "[ No ]" need 7 + 1 + 6 = 14
      // columns.
      if (!line.empty() && used + 1 + w > inner_) {
        Centred(line, used);
        line.clear();
        used = 0;
      }
      if (!line.empty()) {
        line.push_back({u" "});
        ++used;
      }
      line.push_back({Fit(label, w), !b->enabled});
      used += w;
    }
    if (!line.empty()) Centred(line, used);
  }
  void Bottom() { out_.push_back(std::string("+").append(static_cast<size_t>(width_ - 2), '-').append("+")); }

 private:
  void Centred(std::vector<Segment> line, int used) {
    // Half of the free columns, rounded down, goes in front and Row fills up the rest: 14 of 40
    // used puts 13 on each side.
    const int pad = std::max(0, inner_ - used);
    line.insert(line.begin(), Segment{std::u16string(static_cast<size_t>(pad / 2), u' ')});
    Row(line);
  }
  // Segments are cut to the room left and the row is padded, so that the right border stays in
  // line. The dim sequences are added after measuring and take no columns.
  void Row(const std::vector<Segment>& segments) {
    std::string s = "| ";
    int used = 0;
    for (const Segment& segment : segments) {
      const int room = inner_ - used;
      if (room <= 0) break;
      const int w = std::min(TerminalColumns(segment.text), room);
      const std::u16string fitted = Fit(segment.text, w);
      s += segment.dim ? kDim + Utf16ToUtf8(fitted) + kPlain : Utf16ToUtf8(fitted);
      used += w;
    }
    s.append(static_cast<size_t>(std::max(0, inner_ - used)), ' ');
    out_.push_back(s + " |");
  }

  int width_, inner_;
  std::vector<std::string>& out_;
};

// Controls are drawn in reading order, top to bottom and then left to right; two at the same
// corner keep the order they came in.
void DrawWindow(const TopLevelView& top, int width, std::vector<std::string>& out) {
  Frame frame(width, out);
  frame.Head(top.window);
  std::vector<WindowView> controls = top.controls;
  std::stable_sort(controls.begin(), controls.end(), [](const WindowView& a, const WindowView& b) {
    return a.rect.top < b.rect.top || (a.rect.top == b.rect.top && a.rect.left < b.rect.left);
  });
  for (size_t i = 0; i < controls.size(); ++i) {
    const WindowView& c = controls[i];
    if (!c.onScreen) continue;
    switch (c.kind) {
      case WindowView::Kind::Static: frame.Text(c.text); break;
      case WindowView::Kind::Icon: frame.Text(u"(icon)"); break;
      case WindowView::Kind::Progress: frame.Progress(c); break;
      case WindowView::Kind::Button: {
        // The buttons on one row of the dialog.
        std::vector<const WindowView*> row;
        size_t j = i;
        // Buttons with the same top form one row, and a control of another kind between them ends
        // it. Hidden buttons are passed over, and i is left on the last of the run for the outer
        // loop's ++i.
        for (; j < controls.size() && controls[j].kind == WindowView::Kind::Button && controls[j].rect.top == c.rect.top; ++j)
          if (controls[j].onScreen) row.push_back(&controls[j]);
        i = j - 1;
        frame.Buttons(row);
        break;
      }
      default: break;
    }
  }
  frame.Bottom();
}

}  // namespace

// Each pass of the outer loop takes one source line and fills output lines greedily with its
// words. A run of blanks between words on a line becomes one space, and a carriage return counts
// as blank, so that CR LF breaks a line once.
std::vector<std::u16string> WrapText(std::u16string_view text, int columns) {
  columns = std::max(columns, 1);
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (;;) {
    // Without a further line break, find gives npos and min makes it the end of the text. A text
    // that ends in a break gets an empty last line.
    const size_t end = std::min(text.find(u'\n', start), text.size());
    std::u16string line;
    int used = 0;
    const std::u16string_view source = text.substr(start, end - start);
    const std::vector<Point> points = PointsOf(source);
    // The text of points [from, to).
    auto slice = [&](size_t from, size_t to) {
      const size_t last = to < points.size() ? points[to].at : source.size();
      return std::u16string(source.substr(points[from].at, last - points[from].at));
    };
    auto columnsAt = [&](size_t k) { return CodePointColumns(points[k].c); };
    auto blank = [&](size_t k) { return points[k].c == u' ' || points[k].c == u'\t' || points[k].c == u'\r'; };
    for (size_t i = 0; i < points.size();) {
      if (blank(i)) {
        ++i;
        continue;
      }
      size_t wordEnd = i;
      int wordColumns = 0;
      while (wordEnd < points.size() && !blank(wordEnd)) wordColumns += columnsAt(wordEnd++);
      // The 1 is the joining space: at 10 columns "hello" and "world" need 11, so "world" starts a
      // new line.
      if (!line.empty() && used + 1 + wordColumns <= columns) {
        line += u' ' + slice(i, wordEnd);
        used += 1 + wordColumns;
        i = wordEnd;
        continue;
      }
      if (!line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
        used = 0;
      }
      // The word starts a line; a word longer than a line is cut into lines of its own, the
      // last piece staying open for the words after it.
      for (;;) {
        // At 8 columns "abcdefgh." would be cut before its full stop, so the cut moves back by one
        // and gives "abcdefg" and "h.". Each pass keeps at least one character, so that the loop
        // ends even in a word made of marks.
        size_t cut = i;
        int taken = 0;
        while (cut < wordEnd && taken + columnsAt(cut) <= columns) taken += columnsAt(cut++);
        if (cut == i) taken = columnsAt(cut++);  // a character wider than the line still takes one
        while (cut > i + 1 && cut < wordEnd && IsClosingMark(points[cut].c)) taken -= columnsAt(--cut);
        line = slice(i, cut);
        used = taken;
        i = cut;
        if (i == wordEnd) break;
        lines.push_back(std::move(line));
        line.clear();
      }
    }
    lines.push_back(std::move(line));
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> DrawScreen(const std::vector<TopLevelView>& screen, int columns, int rows) {
  // The last column is left free: a line that fills it makes some terminals wrap.
  const int room = columns > 0 ? columns - 1 : kFrameColumns;
  // A terminal of 30 columns gets frames of 29; one of 5 gets frames of 8, which are cut to 4
  // below.
  const int width = std::max(std::min(kFrameColumns, room), kNarrowestFrame);
  std::vector<std::string> lines;
  for (const TopLevelView& top : screen) {
    const RECT& r = top.window.rect;
    // A window without a caption and hardly any area (the 1 by 1 main window) shows nothing.
    if ((top.window.style & WS_CAPTION) != WS_CAPTION && (r.right - r.left < 8 || r.bottom - r.top < 8)) continue;
    DrawWindow(top, width, lines);
  }
  if (width > room)
    for (std::string& line : lines) line = Clip(line, std::max(room, 0));
  // One row stays free under the picture: 20 lines on 10 rows become 8 lines and "(12 more
  // lines)". With a single row nothing is drawn.
  if (rows > 0 && static_cast<int>(lines.size()) > rows - 1) {
    const int kept = std::max(rows - 2, 0);
    const size_t left = lines.size() - static_cast<size_t>(kept);
    lines.resize(static_cast<size_t>(kept));
    if (rows >= 2) lines.push_back(Clip("(" + std::to_string(left) + " more lines)", std::max(room, 0)));
  }
  return lines;
}

}  // namespace ce::ui
