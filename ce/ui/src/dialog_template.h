// Reading the binary dialog template (the layout of dialog.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ce/dialog.h"

namespace ce::ui {

struct TemplateItem {
  DWORD style, exStyle;
  short x, y, cx, cy;
  WORD id;
  std::u16string className;  // resolved from the predefined atoms
  std::u16string text;
  int textOrdinal = -1;  // a resource ordinal in place of the text (a static icon)
};

struct ParsedTemplate {
  DWORD style, exStyle;
  short x, y, cx, cy;
  std::u16string caption;
  WORD fontPoints = 0;
  std::u16string fontFace;
  std::vector<TemplateItem> items;
};

std::optional<ParsedTemplate> ParseDialogTemplate(LPCDLGTEMPLATE dialogTemplate);

}  // namespace ce::ui
