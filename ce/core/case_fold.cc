/*
 * Folds UTF-16 names one code point at a time through a sorted table, so names differing only in
 * case come out equal.
 */
#include "ce/case_fold.h"

#include "ce/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ce {

namespace {

struct FoldPair {
  std::uint32_t from;
  std::uint32_t to;
};

// Must stay in ascending order of from, or the binary search misses entries.
constexpr FoldPair kFolds[] = {
#include "case_fold_table.inc"
};

std::uint32_t FoldCodePoint(std::uint32_t c) {
  if (c < 0x41) return c;
  const auto* it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                                    [](const FoldPair& p, std::uint32_t v) { return p.from < v; });
  return it != std::end(kFolds) && it->from == c ? it->to : c;
}

void AppendCodePoint(std::u16string& out, std::uint32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Splits into a surrogate pair: 0x10400 leaves 0x400, giving 0xD801 0xDC00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::u16string FoldCase(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  // NextCodePoint advances i, by two units for a surrogate pair.
  for (std::size_t i = 0; i < name.size();) AppendCodePoint(out, FoldCodePoint(NextCodePoint(name, i)));
  return out;
}

}  // namespace ce
