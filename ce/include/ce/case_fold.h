// Case-insensitive names: file names, registry key and value names, window classes and
// registered messages compare by their Unicode simple case folding, so "SOFTWARE" and
// "Software" (and "ẞ" and "ß") name the same thing.
#pragma once

#include <string>
#include <string_view>

namespace ce {

// The simple case folding of each code point of `name`; surrogate pairs are folded as the
// code point they form, unpaired surrogates are kept as they are.
std::u16string FoldCase(std::u16string_view name);

}  // namespace ce
