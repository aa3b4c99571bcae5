// The display: the handset's screen drawn for a person (tty), told as lines (plain), or not
// shown at all (none). CE_DISPLAY chooses; the default is tty when the program runs on a
// terminal and plain otherwise, and plain for an environment on fake time (tests) unless
// CE_DISPLAY asks for more. It is an environment service: a test installs its own with
// env.Install<ce::Display>(...) before the first window is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ce/window.h"

namespace ce {

class Env;

// What the display (and a test) can see of one window.
struct WindowView {
  enum class Kind { Window, Dialog, Static, Icon, Button, Progress, CommandBar };
  HWND handle = nullptr;
  HWND parent = nullptr;  // the parent of a control; null for a top-level window
  HWND owner = nullptr;
  Kind kind = Kind::Window;
  std::u16string className;
  std::u16string text;
  int id = 0;                   // control identifier
  int resourceId = -1;          // dialog resource, -1 when not built from one
  DWORD style = 0;
  DWORD exStyle = 0;
  bool visible = false;         // its own WS_VISIBLE
  bool onScreen = false;        // visible together with all its parents
  bool enabled = true;
  bool topmost = false;
  bool isDefault = false;       // the default push button of its dialog
  RECT rect{};                  // screen coordinates
  int low = 0, high = 0, pos = 0, step = 0;  // progress bar
  std::vector<std::u16string> painted;       // texts drawn at its last paint
  HBRUSH staticBrush = nullptr;              // what its parent answered to WM_CTLCOLORSTATIC
  int menuId = 0;                            // command bar: the inserted menu
};

struct TopLevelView {
  WindowView window;
  std::vector<WindowView> controls;  // in creation order
  // When it last came to the front of its band, and when it was last made its process's
  // active window (0 when it is not that now): moments that order the windows of all the
  // processes of the device, so that one screen can show them in their order and give a
  // person's keys to the window activated last.
  std::uint64_t raised = 0;
  std::uint64_t activated = 0;
};

// The keys a person uses on the screen.
enum class PersonKey {
  kEnter,   // presses the default button of the window the keys go to
  kEscape,  // that window's close box, when it has a caption
};

// The window system's side, as the display reaches it (from the display's own threads).
class SceneSource {
 public:
  virtual ~SceneSource() = default;
  // Visible top-level windows of this process, topmost first.
  virtual std::vector<TopLevelView> Snapshot() = 0;
  // A person's key for `window`, a window of any process of the device.
  virtual void Key(HWND window, PersonKey key) = 0;
};

class Display {
 public:
  static std::unique_ptr<Display> Create(Env& env);
  static std::unique_ptr<Display> MakeNone();
  // One line per visible change, handed to `writeLine` (without the newline).
  static std::unique_ptr<Display> MakePlain(std::function<void(const std::string&)> writeLine);
  // Draws on `outputFd` and reads keys from `inputFd` (a terminal, or a pseudo-terminal in
  // tests), redrawing at most `maxFps` times a second.
  static std::unique_ptr<Display> MakeTty(int inputFd, int outputFd, int maxFps = 30);

  virtual ~Display() = default;
  // True when a person watches and can answer a message box.
  virtual bool HasPerson() const = 0;
  virtual void Attach(SceneSource* source) = 0;

  // Changes, told by the window system as they happen (never calling back into it).
  virtual void Shown(const WindowView& window) = 0;
  virtual void Hidden(const WindowView& window) = 0;
  virtual void TextSet(const WindowView& control, const std::u16string& topLevelTitle) = 0;
  virtual void ProgressMoved(const WindowView& bar, const std::u16string& topLevelTitle) = 0;
  // False for a display that makes nothing of TextSet and ProgressMoved but a redraw (which
  // Changed asks for as well): a status text set per file and a bar stepped per block then
  // build no view for it.
  virtual bool FollowsControls() const { return true; }
  virtual void Enabled(const WindowView& control, const std::u16string& topLevelTitle) = 0;
  virtual void MessageBoxShown(const std::u16string& caption, const std::u16string& text,
                               UINT style) = 0;
  virtual void MessageBoxAnswered(const std::u16string& caption, int answer, bool byPerson) = 0;
  // Anything else that changes the picture (moves, z-order, destruction).
  virtual void Changed() = 0;

  // The device's screen. One process of the device draws the windows of all its processes;
  // a display that can draw it (on a terminal) asks for it with WantsScreen. The window
  // system claims the screen when its first window appears and, when another process has it
  // already, tells the display with ScreenElsewhere (it then shows nothing and takes no
  // keys). The display that draws the screen gets the other processes' windows with
  // PeerScene (a picture per process and connection) and PeerSceneEnded.
  virtual bool WantsScreen() const { return false; }
  virtual void ScreenElsewhere(DWORD /*process*/) {}
  virtual void PeerScene(DWORD /*process*/, std::uint64_t /*link*/, std::vector<TopLevelView> /*windows*/) {}
  virtual void PeerSceneEnded(DWORD /*process*/, std::uint64_t /*link*/) {}
};

// The state of a window of this process, for tests; nullopt when there is no such window.
std::optional<WindowView> InspectWindow(HWND window);

// Columns a text takes on a terminal: wide (Hangul, CJK) characters take two.
int TerminalColumns(std::u16string_view text);
// The same for one code point (control characters and combining marks take none).
int CodePointColumns(char32_t c);

}  // namespace ce
