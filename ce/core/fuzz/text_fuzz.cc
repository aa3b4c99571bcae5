// libFuzzer target: text conversion in both directions, in every code page the handset knows.
//
// The first byte chooses: bits 0-1 the code page (949, 65001, 1252, 437), bit 2 the direction
// (0: 8-bit to UTF-16, 1: UTF-16 to 8-bit), bit 3 the length (0: given, 1: -1, up to the
// terminator), bit 4 a default character (UTF-16 to 8-bit, not UTF-8: the next two bytes).
// The rest is the text: bytes, or UTF-16LE units (an odd last byte is dropped).
//
// Every call gets its input in a block of exactly its size and its output in a block of
// exactly the size asked for, so a read or write beyond either is caught, and these must hold:
//  - the size asked for is the size written; one unit less is ERROR_INSUFFICIENT_BUFFER;
//  - without flags every text converts, to at most one unit per byte (8-bit to UTF-16);
//  - under MB_ERR_INVALID_CHARS a conversion gives the same as without, or fails with
//    ERROR_NO_UNICODE_TRANSLATION when the text holds a sequence without a character;
//  - a text whose every character has a mapping converts back to itself.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ce/last_error.h"
#include "ce/text.h"

namespace {

constexpr UINT kCodePages[] = {949, CP_UTF8, 1252, 437};

void Fail(const char* what, UINT codePage) {
  fprintf(stderr, "text_fuzz: code page %u: %s\n", codePage, what);
  abort();
}

void Require(bool holds, const char* what, UINT codePage) {
  if (!holds) Fail(what, codePage);
}

template <class Unit>
std::unique_ptr<Unit[]> ExactCopy(const Unit* text, std::size_t count) {
  auto copy = std::make_unique<Unit[]>(count);
  std::copy(text, text + count, copy.get());
  return copy;
}

// 8-bit to UTF-16 into a block of exactly the size asked for; empty when the call failed.
std::u16string ToWide(UINT codePage, DWORD flags, const char* in, int length, DWORD& error) {
  SetLastError(0);
  const int needed = MultiByteToWideChar(codePage, flags, in, length, nullptr, 0);
  error = GetLastError();
  if (needed <= 0) return {};
  auto out = std::make_unique<char16_t[]>(static_cast<std::size_t>(needed));
  Require(MultiByteToWideChar(codePage, flags, in, length, out.get(), needed) == needed,
          "MultiByteToWideChar wrote another size than it asked for", codePage);
  if (needed > 1) {
    auto small = std::make_unique<char16_t[]>(static_cast<std::size_t>(needed - 1));
    SetLastError(0);
    Require(MultiByteToWideChar(codePage, flags, in, length, small.get(), needed - 1) == 0 &&
                GetLastError() == ERROR_INSUFFICIENT_BUFFER,
            "MultiByteToWideChar took a buffer one unit short", codePage);
  }
  return std::u16string(out.get(), static_cast<std::size_t>(needed));
}

// UTF-16 to 8-bit likewise; `defaulted` tells whether the default character was used.
std::string ToBytes(UINT codePage, const char16_t* in, int length, const char* defaultChar,
                    bool& defaulted) {
  BOOL usedQuery = FALSE;
  BOOL used = FALSE;
  BOOL* usedQueryPtr = codePage == CP_UTF8 ? nullptr : &usedQuery;
  BOOL* usedPtr = codePage == CP_UTF8 ? nullptr : &used;
  const int needed = WideCharToMultiByte(codePage, 0, in, length, nullptr, 0, defaultChar, usedQueryPtr);
  Require(needed > 0, "WideCharToMultiByte refused a text", codePage);
  auto out = std::make_unique<char[]>(static_cast<std::size_t>(needed));
  Require(WideCharToMultiByte(codePage, 0, in, length, out.get(), needed, defaultChar, usedPtr) == needed,
          "WideCharToMultiByte wrote another size than it asked for", codePage);
  Require(used == usedQuery, "the default character's use differs between the two calls", codePage);
  if (needed > 1) {
    auto small = std::make_unique<char[]>(static_cast<std::size_t>(needed - 1));
    SetLastError(0);
    Require(WideCharToMultiByte(codePage, 0, in, length, small.get(), needed - 1, defaultChar, nullptr) == 0 &&
                GetLastError() == ERROR_INSUFFICIENT_BUFFER,
            "WideCharToMultiByte took a buffer one byte short", codePage);
  }
  defaulted = used != FALSE;
  return std::string(out.get(), static_cast<std::size_t>(needed));
}

void FromBytes(UINT codePage, bool terminated, const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (terminated) text = text.c_str();
  if (!terminated && text.empty()) return;
  const std::size_t count = text.size() + (terminated ? 1 : 0);
  const auto in = ExactCopy(text.c_str(), count);
  const int length = terminated ? -1 : static_cast<int>(count);

  DWORD error = 0;
  const std::u16string lenient = ToWide(codePage, 0, in.get(), length, error);
  Require(!lenient.empty() && lenient.size() <= count, "no text, or more units than bytes", codePage);
  const std::u16string strict = ToWide(codePage, MB_ERR_INVALID_CHARS, in.get(), length, error);
  if (strict.empty()) {
    Require(error == ERROR_NO_UNICODE_TRANSLATION, "a strict conversion failed for another reason", codePage);
    const char16_t replacement = codePage == CP_UTF8 ? u'\xFFFD' : u'?';
    Require(lenient.find(replacement) != std::u16string::npos,
            "a strict conversion failed on a text that converts without a replacement", codePage);
    return;
  }
  Require(strict == lenient, "a strict conversion differs from the lenient one", codePage);
  bool defaulted = false;
  const std::string back = ToBytes(codePage, strict.data(), static_cast<int>(strict.size()), nullptr, defaulted);
  Require(!defaulted && back == std::string(in.get(), count), "a valid text does not convert back to itself",
          codePage);
}

void FromUtf16(UINT codePage, bool terminated, const char* defaultChar, const std::uint8_t* data,
               std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (terminated) text = text.c_str();
  if (!terminated && text.empty()) return;
  const std::size_t count = text.size() + (terminated ? 1 : 0);
  const auto in = ExactCopy(text.c_str(), count);
  const int length = terminated ? -1 : static_cast<int>(count);

  bool defaulted = false;
  const std::string bytes = ToBytes(codePage, in.get(), length, defaultChar, defaulted);
  if (codePage == CP_UTF8) {
    if (ce::HasUnpairedSurrogate(std::u16string_view(in.get(), count))) return;
  } else if (defaulted) {
    return;
  }
  DWORD error = 0;
  const std::u16string back = ToWide(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), error);
  Require(back == std::u16string(in.get(), count), "a text with every character mapped does not convert back",
          codePage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const UINT codePage = kCodePages[mode & 3];
  const bool toBytes = mode & 4;
  const bool terminated = mode & 8;
  ++data;
  --size;
  if (!toBytes) {
    FromBytes(codePage, terminated, data, size);
    return 0;
  }
  // The default character, copied without a terminator: only its one character may be read.
  std::unique_ptr<char[]> defaultChar;
  if ((mode & 16) && codePage != CP_UTF8 && size >= 2) {
    defaultChar = ExactCopy(reinterpret_cast<const char*>(data), 2);
    data += 2;
    size -= 2;
  }
  FromUtf16(codePage, terminated, defaultChar.get(), data, size);
  return 0;
}
