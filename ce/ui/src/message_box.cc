// Message boxes: a modal dialog with the text and its buttons when a person watches; with no
// person to answer, the default button is taken at once and the display says so.
#include <algorithm>
#include <vector>

#include "ce/display.h"
#include "ce/resource.h"
#include "ce/trace.h"
#include "window_system.h"

namespace {

// Shows a message box as an ordinary dialog built in memory and returns the id of the chosen
// button. MessageBoxW turns the style into a list of buttons and a default, and with no person
// watching it takes that default at once. Otherwise it runs the dialog modally with
// MessageBoxProc, which receives the Box through the init parameter and ends the dialog with the
// pressed id. The Box is a local of MessageBoxW and lives long enough because the modal call
// returns only when the dialog is over.
struct Box {
  std::vector<int> buttons;
  bool topmost;
};

std::vector<int> ButtonsOf(UINT style) {
  // Only the low four bits choose the set; an unlisted value gives a lone OK. The order of each
  // list is the order on screen from left to right, and the default button is an index into it.
  switch (style & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

const char16_t* LabelOf(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"Abort";
    case IDRETRY: return u"Retry";
    case IDIGNORE: return u"Ignore";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
    default: return u"?";
  }
}

INT_PTR MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // One stack per thread: a box opened while another is up on the same thread goes on top of it.
  static thread_local std::vector<const Box*> boxes;
  if (message == WM_INITDIALOG) {
    const Box* box = reinterpret_cast<const Box*>(lParam);
    // The window keeps an index because a LONG is too narrow for a 64-bit pointer. It is taken
    // before the push, so the first box gets 0.
    SetWindowLongW(dialog, GWL_USERDATA, static_cast<LONG>(boxes.size()));
    boxes.push_back(box);
    if (box->topmost) SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    const LONG index = GetWindowLongW(dialog, GWL_USERDATA);
    if (index < 0 || static_cast<size_t>(index) >= boxes.size()) return TRUE;
    const Box* box = boxes[static_cast<size_t>(index)];
    const int id = LOWORD(wParam);
    // Only the box's own buttons end it. A Yes/No box has no IDCANCEL and more than one button, so
    // Escape leaves it open.
    if (std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end()) {
      EndDialog(dialog, id);
    } else if (id == IDCANCEL && box->buttons.size() == 1) {
      // Escape or the close box on a lone OK button answers OK.
      EndDialog(dialog, box->buttons.front());
    }
    return TRUE;
  }
  if (message == WM_DESTROY) {
    const LONG index = GetWindowLongW(dialog, GWL_USERDATA);
    // Only the newest entry is removed, so the indexes held by boxes still open keep their
    // meaning.
    if (index >= 0 && static_cast<size_t>(index) + 1 == boxes.size()) boxes.pop_back();
  }
  return FALSE;
}

// An estimate in UTF-16 units, with no measuring and no word breaks: 28 units fit on a line and
// the 29th adds another. An empty text still takes one line.
int LinesOf(const std::u16string& text) {
  int lines = 1;
  int column = 0;
  for (char16_t c : text) {
    if (c == u'\n') {
      ++lines;
      column = 0;
    } else if (++column > 28) {
      ++lines;
      column = 0;
    }
  }
  return lines;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  const std::u16string body = text ? text : u"";
  const std::u16string title = caption ? caption : u"Error";
  const std::vector<int> buttons = ButtonsOf(style);
  // Bits 8 to 11 hold the index of the default button: MB_DEFBUTTON2 (0x100) gives 1. An index
  // past the end becomes the last button, so on a lone OK it is 0.
  const size_t defaultIndex = std::min<size_t>((style >> 8) & 0xF, buttons.size() - 1);
  auto& ws = ce::ui::Windows();
  ce::Display& display = ws.display();
  display.MessageBoxShown(title, body, style);
  int answer = buttons[defaultIndex];
  const bool person = ws.PersonWatches();
  if (person) {
    ce::DialogResource d{};
    d.id = -1;
    d.caption = title;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    d.cx = 140;
    // One line of text gives a height of 10, buttons from 22 to 36 and a dialog 40 high.
    const short textHeight = static_cast<short>(10 * LinesOf(body));
    d.cy = static_cast<short>(textHeight + 30);
    d.fontPoints = 8;
    d.controls.push_back({u"STATIC", body, -1, 6, 6, 128, textHeight, WS_VISIBLE | SS_LEFT});
    const short width = 36, gap = 4;
    // Centres the row; the added gap makes up for the last button having none after it. Two
    // buttons start at (140 - 80 + 4) / 2 = 32 and at 72, which leaves 32 on both sides.
    short x = static_cast<short>((d.cx - static_cast<short>(buttons.size()) * (width + gap) + gap) / 2);
    for (size_t i = 0; i < buttons.size(); ++i) {
      const DWORD kind = i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
      d.controls.push_back({u"BUTTON", LabelOf(buttons[i]), buttons[i], x,
                            static_cast<short>(textHeight + 12), width, 14,
                            WS_VISIBLE | WS_TABSTOP | kind});
      x = static_cast<short>(x + width + gap);
    }
    const std::vector<WORD> words = ce::BuildDialogTemplate(d);
    const Box box{buttons, (style & MB_TOPMOST) != 0};
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATE>(words.data()), owner,
        MessageBoxProc, reinterpret_cast<LPARAM>(&box));
    // A result of 0 or less is no button id, so the default stays the answer if the dialog could
    // not be run.
    if (result > 0) answer = static_cast<int>(result);
  }
  display.MessageBoxAnswered(title, answer, person);
  ce::TraceEvent("message_box")
      .Add("text", body)
      .Add("caption", title)
      .Add("style", style)
      .Add("answer", answer)
      .Add("person", person);
  return answer;
}
