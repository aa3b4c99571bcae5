#include "ce/case_fold.h"

#include <gtest/gtest.h>

namespace {

TEST(FoldCase, FoldsEachCodePointByItsSimpleFolding) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"SOFTWARE\\Orvan-Airvex\\CM", u"software\\orvan-airvex\\cm"},
      {u"ÀÉÎÕÜ", u"àéîõü"},
      {u"ΣΊΣΥΦΟΣ ς", u"σίσυφοσ σ"},  // final sigma folds like sigma
      {u"ẞß", u"ßß"},                // simple folding: no expansion to "ss"
      {u"İı", u"İı"},                // no simple folding for dotted capital I or dotless i
      {u"ＡＢ", u"ａｂ"},
      {u"ЖЯ", u"жя"},
      {u"프로그램 파일", u"프로그램 파일"},
      {u"\U00010400", u"\U00010428"},  // a surrogate pair folds as one code point
      {std::u16string(1, u'\xD801') + u"A", std::u16string(1, u'\xD801') + u"a"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ce::FoldCase(c.in), c.out);
}

}  // namespace
