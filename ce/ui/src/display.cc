// Choosing the display, the display that shows nothing, and terminal column widths.
#include "ce/text.h"
#include "ce/display.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ce/clock.h"
#include "ce/env.h"

namespace ce {

namespace {

class NoDisplay final : public Display {
 public:
  bool HasPerson() const override { return false; }
  void Attach(SceneSource*) override {}
  void Shown(const WindowView&) override {}
  void Hidden(const WindowView&) override {}
  void TextSet(const WindowView&, const std::u16string&) override {}
  void ProgressMoved(const WindowView&, const std::u16string&) override {}
  bool FollowsControls() const override { return false; }
  void Enabled(const WindowView&, const std::u16string&) override {}
  void MessageBoxShown(const std::u16string&, const std::u16string&, UINT) override {}
  void MessageBoxAnswered(const std::u16string&, int, bool) override {}
  void Changed() override {}
};

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

void WriteStdout(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int CodePointColumns(char32_t c) {
  if (c < 0x20 || (c >= 0x300 && c <= 0x36F)) return 0;
  return IsWide(c) ? 2 : 1;
}

int TerminalColumns(std::u16string_view text) {
  int columns = 0;
  for (size_t i = 0; i < text.size();) columns += CodePointColumns(ce::NextCodePoint(text, i));
  return columns;
}

std::unique_ptr<Display> Display::MakeNone() { return std::make_unique<NoDisplay>(); }

std::unique_ptr<Display> Display::Create(Env& env) {
  const char* chosen = std::getenv("CE_DISPLAY");
  const std::string name = chosen ? chosen : "";
  // A program in the background of a shell (`&`) may not change the terminal's modes nor read
  // its keys: only one in the foreground counts as on a terminal.
  const bool terminal =
      isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
  if (name == "none") return MakeNone();
  if (name == "plain") return MakePlain(WriteStdout);
  if (name == "tty") {
    if (terminal) return MakeTty(STDIN_FILENO, STDOUT_FILENO);
    std::fprintf(stderr, "ce: CE_DISPLAY=tty needs a terminal; using the plain display\n");
    return MakePlain(WriteStdout);
  }
  if (!name.empty())
    std::fprintf(stderr, "ce: unknown CE_DISPLAY=%s; using the default display\n", name.c_str());
  // On fake time nobody watches in real time, and a test must never wait for a key.
  const bool fakeTime = dynamic_cast<FakeClock*>(&env.GetClock()) != nullptr;
  if (terminal && !fakeTime) return MakeTty(STDIN_FILENO, STDOUT_FILENO);
  return MakePlain(WriteStdout);
}

}  // namespace ce
