// The reader for every INI file the system reads: brivaner.ini, each application's local.ini
// and the update description. Two lookups with different rules:
//  - the line lookup (ReadIniString, CIniFile::GetString): line by line, section header at
//    the start of a line, keys compared ignoring ASCII case, ";" comments, value trimmed;
//  - the text-search lookup (CIniFile::GetRawValue): plain text search in the first 4096
//    bytes, case-sensitive, value untrimmed.
// Texts are NUL-terminated 8-bit strings in the handset's ANSI code page (CP949).
//
// Every lookup takes the size of the caller's value buffer and never writes past it. A value
// longer than the buffer is cut to fit; callers whose values are compared (versions) use the
// sizes below, which hold every value a lookup can give, so nothing is ever cut for them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ce/types.h"

// A line is read in pieces of at most INI_LINE_SIZE - 1 bytes.
constexpr int INI_LINE_SIZE = 256;
// "[" + name + "]" and the terminator: a section name has at most 49 bytes. A longer name
// can't be found by either lookup.
constexpr int INI_HEADER_SIZE = 52;
// The text-search lookup examines this many bytes from the start of the file.
constexpr int INI_RAW_TEXT_SIZE = 4096;

// A buffer of this size holds every value the line lookup can give (at most 254 bytes).
constexpr DWORD INI_VALUE_SIZE = 256;
// A buffer of this size holds every value the text-search lookup can give (the rest of the
// examined text after "[x]" and the search text: at most 4092 bytes).
constexpr DWORD INI_RAW_VALUE_SIZE = INI_RAW_TEXT_SIZE;

// Compares the first `n` bytes of `a` and `b`, stopping after a common terminator: -1, 0 or 1.
// ASCII letters compare ignoring case. A double-byte character of the ANSI code page (a lead
// byte and its trail byte) compares byte for byte, so a trail byte that looks like an ASCII
// letter is not folded.
int CompareNoCase(const char* a, const char* b, std::size_t n);

// Removes the spaces and tabs at the start of `s` (the rest moves to the front).
void TrimLeft(char* s);
// Removes the spaces, tabs, CR and LF at the end of `s`.
void TrimRight(char* s);

// Lines as fgets gives them (at most `size` - 1 bytes, up to and including LF), either from an
// open file or from a text in memory, so the line lookup's rules run without files.
class IniLines {
 public:
  explicit IniLines(std::FILE* file) : file_(file) {}
  IniLines(const char* text, std::size_t length) : text_(text), length_(length) {}

  // False at the end of the input or on a failed read; `line` is then unspecified.
  bool Read(char* line, int size);

 private:
  std::FILE* file_ = nullptr;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
  std::size_t pos_ = 0;
};

// Reads lines until one begins with "[section]" (ignoring case, from its first byte, no
// trimming). 0 with the input positioned after that line; -1 when no line matches or the name
// is too long for a header.
int FindIniSection(IniLines& lines, const char* section);
// The same on an open file positioned at its start.
int FindIniSection(std::FILE* file, const char* section);

// The line lookup on lines from an open file or a text in memory. Results and the effect on
// `value` are those of ReadIniString once the file is open.
int ReadIniStringFrom(IniLines& lines, const char* section, const char* key, char* value,
                      DWORD valueSize);

// The line lookup on the file at `path`. 0 when the key was found: `value` holds its trimmed
// text. -1 otherwise, and then:
//  - file can't be opened or section not found: `value` is unchanged;
//  - key not found in the section: `value` is the empty string.
// A null argument or a zero `valueSize` gives -1 and touches nothing.
int ReadIniString(const char* path, const char* section, const char* key, char* value,
                  DWORD valueSize);

// The text-search lookup on a text in memory; only its first INI_RAW_TEXT_SIZE bytes are
// examined (and none beyond a NUL byte). 0 when found, with the rest of the key's line in
// `value`; -1 otherwise, with `value` unchanged in every failing case.
int FindRawIniValue(const char* text, std::size_t length, const char* section, const char* key,
                    char* value, DWORD valueSize);
