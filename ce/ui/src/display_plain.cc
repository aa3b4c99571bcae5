// The plain display: one line per visible change, for logs and pipes.
#include <map>
#include <mutex>

#include "ce/display.h"
#include "ce/text.h"

namespace ce {

namespace {

// Turns display callbacks into single lines of UTF-8 text and hands them to the function given at
// construction. Window events are first filtered by parent, visibility or kind, then worded with
// the small text helpers and passed on under one mutex, so lines from different threads don't mix.
// It reports that no person is present, and keeps nothing between events except the last tenth
// printed for each progress bar.
std::string U8(const std::u16string& s) {
  // Line breaks inside a text would break the one-line-per-change promise.
  std::u16string flat;
  for (char16_t c : s) {
    if (c == u'\r') continue;
    flat.push_back(c == u'\n' ? u'/' : c);
  }
  return Utf16ToUtf8(flat);
}

// The quotes tell a window's text from a class name, which stands in for a missing text without
// them. With neither, the result is an empty pair of quotes.
std::string Name(const WindowView& w) {
  if (!w.text.empty() || w.className.empty()) return std::string("\"").append(U8(w.text)).append("\"");
  return U8(w.className);
}

const char* AnswerName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}

class PlainDisplay final : public Display {
 public:
  explicit PlainDisplay(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

  bool HasPerson() const override { return false; }
  void Attach(SceneSource*) override {}

  void Shown(const WindowView& w) override {
    // Children are left out, so a dialog gives one line however many controls it has.
    if (w.parent || !w.onScreen) return;
    std::string line = "[shown] " + Name(w);
    if (w.resourceId >= 0) line += " (dialog " + std::to_string(w.resourceId) + ")";
    line += " at " + std::to_string(w.rect.left) + "," + std::to_string(w.rect.top);
    if (w.topmost) line += " topmost";
    Write(line);
  }
  void Hidden(const WindowView& w) override {
    if (w.parent) return;
    Write("[hidden] " + Name(w));
  }
  void TextSet(const WindowView& w, const std::u16string& title) override {
    if (!w.onScreen) return;
    // A top-level window is named by its own new text; a child needs the title passed in and its
    // control id to be found in the log.
    if (!w.parent) {
      Write("[title] " + Name(w));
      return;
    }
    Write("[text] \"" + U8(title) + "\" #" + std::to_string(w.id) + ": " + U8(w.text));
  }
  void ProgressMoved(const WindowView& w, const std::u16string& title) override {
    // Widened to 64 bits, since the difference and the product with 100 could overflow an int. An
    // empty or reversed range counts as 0%.
    const long long span = static_cast<long long>(w.high) - w.low;
    const int percent = span > 0 ? static_cast<int>((static_cast<long long>(w.pos) - w.low) * 100 / span) : 0;
    std::lock_guard<std::mutex> guard(mutex_);
    // At most one line per tenth of the bar, and one whenever it starts over.
    const int tenth = percent / 10;
    // A new handle starts with 0 here, which looks like a printed tenth 0; lastSeen_ tells the two
    // apart. With low 0, high 200 and pos 50, percent is 25 and "20%" is printed; pos 59 gives 29
    // and adds no line.
    auto& last = lastTenth_[w.handle];
    if (!w.onScreen || (last == tenth && lastSeen_.count(w.handle))) return;
    last = tenth;
    lastSeen_[w.handle] = true;
    // Calls write_ directly because mutex_ is already held: Write would lock it a second time on
    // the same thread.
    write_("[progress] \"" + U8(title) + "\" #" + std::to_string(w.id) + ": " +
           std::to_string(tenth * 10) + "%");
  }
  void Enabled(const WindowView& w, const std::u16string& title) override {
    if (!w.onScreen || w.kind != WindowView::Kind::Button) return;
    Write("[button] \"" + U8(title) + "\" " + Name(w) + (w.enabled ? " enabled" : " disabled"));
  }
  void MessageBoxShown(const std::u16string& caption, const std::u16string& text, UINT) override {
    Write("[message box] \"" + U8(caption) + "\": " + U8(text));
  }
  void MessageBoxAnswered(const std::u16string& caption, int answer, bool byPerson) override {
    Write("[message box] \"" + U8(caption) + "\" answered " + AnswerName(answer) +
          (byPerson ? "" : " (no one to answer: the default button)"));
  }
  void Changed() override {}

 private:
  // The callback runs with mutex_ held, so it must not call an event method of this object that
  // writes a line.
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    write_(line);
  }

  std::function<void(const std::string&)> write_;
  std::mutex mutex_;
  std::map<HWND, int> lastTenth_;
  std::map<HWND, bool> lastSeen_;
};

}  // namespace

std::unique_ptr<Display> Display::MakePlain(std::function<void(const std::string&)> writeLine) {
  return std::make_unique<PlainDisplay>(std::move(writeLine));
}

}  // namespace ce
