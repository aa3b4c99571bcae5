// The picture the tty display draws: the screen's windows as frames of text, fitted to the
// terminal's size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ce/display.h"

namespace ce::ui {

// A window's frame is this many columns wide where the terminal has room.
constexpr int kFrameColumns = 44;

// `text` in lines of at most `columns` terminal columns: a line ends at each line break, and
// between words where it is full. A word longer than a line is cut between characters (so
// Korean text without spaces between syllables), never so that a line starts with a closing
// punctuation mark.
std::vector<std::u16string> WrapText(std::u16string_view text, int columns);

// The lines (UTF-8, with the escape sequences for dim text) that show `screen`, front first.
// A terminal narrower than a frame (`columns`, 0 when unknown) gets frames as wide as it has
// room for, their texts wrapped again; one shorter than the picture (`rows`, 0 when unknown)
// gets its first rows - 2 lines and a last one that tells how many lines are left out, so
// that the picture always fits and can be drawn again in place.
std::vector<std::string> DrawScreen(const std::vector<TopLevelView>& screen, int columns, int rows);

}  // namespace ce::ui
