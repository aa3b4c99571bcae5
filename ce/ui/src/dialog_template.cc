/*
 * Translates between the binary dialog template, a run of 16-bit words, and plain structures.
 * ParseDialogTemplate reads it through Reader, and BuildDialogTemplate produces it through Writer.
 * Neither helper knows the layout, so the two functions must visit the same fields in the same
 * order. Both start each control on a 4-byte boundary and treat a class or text as either a string
 * or 0xFFFF followed by a number.
 */
#include "dialog_template.h"

#include <cstring>

#include "ce/resource.h"

namespace ce::ui {

namespace {

// Predefined control classes named by atom in a template.
const char16_t* ClassOfAtom(WORD atom) {
  switch (atom) {
    case 0x0080: return u"BUTTON";
    case 0x0081: return u"EDIT";
    case 0x0082: return u"STATIC";
    case 0x0083: return u"LISTBOX";
    case 0x0084: return u"SCROLLBAR";
    case 0x0085: return u"COMBOBOX";
    default: return nullptr;
  }
}

// Matches without regard to ASCII case, so "Button" gives 0x80. 0 means the class has no atom and
// must be written by name. The loop stays within the atoms ClassOfAtom knows, as it would
// otherwise compare with null.
WORD AtomOfClass(const std::u16string& name) {
  for (WORD atom = 0x80; atom <= 0x85; ++atom) {
    std::u16string upper = name;
    for (auto& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (upper == ClassOfAtom(atom)) return atom;
  }
  return 0;
}

class Reader {
 public:
  explicit Reader(const BYTE* start) : start_(start), at_(start) {}
  template <class T>
  T Read() {
    T v;
    // Copied bytewise because at_ need not be aligned for T.
    std::memcpy(&v, at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::u16string String() {
    std::u16string s;
    for (WORD c = Read<WORD>(); c; c = Read<WORD>()) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  // A name or ordinal: gives the string, or sets `ordinal`.
  std::u16string NameOrOrdinal(int& ordinal) {
    // -1 stands for "a string was read", since 0 is a possible ordinal.
    ordinal = -1;
    WORD first;
    // Looks ahead without moving: if this word is not 0xFFFF it is already the string's first
    // character or its terminator, and String() has to read it.
    std::memcpy(&first, at_, sizeof first);
    if (first == 0xFFFF) {
      at_ += 2;
      ordinal = Read<WORD>();
      return {};
    }
    return String();
  }
  // Counts from the template's start, not from the memory address: offset 26 moves to 28, and 28
  // stays.
  void AlignDword() {
    while ((at_ - start_) % 4) ++at_;
  }
  void Skip(size_t n) { at_ += n; }

 private:
  const BYTE* start_;
  const BYTE* at_;
};

class Writer {
 public:
  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d & 0xFFFF));
    Word(static_cast<WORD>(d >> 16));
  }
  void Short(short s) { Word(static_cast<WORD>(s)); }
  void String(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void AlignDword() {
    // Two words make 4 bytes, so an odd count needs one word of padding.
    if (words_.size() % 2) Word(0);
  }
  std::vector<WORD> Take() { return std::move(words_); }

 private:
  std::vector<WORD> words_;
};

}  // namespace

std::optional<ParsedTemplate> ParseDialogTemplate(LPCDLGTEMPLATE dialogTemplate) {
  if (!dialogTemplate) return std::nullopt;
  Reader r(reinterpret_cast<const BYTE*>(dialogTemplate));
  ParsedTemplate t;
  t.style = r.Read<DWORD>();
  t.exStyle = r.Read<DWORD>();
  const WORD count = r.Read<WORD>();
  t.x = r.Read<short>();
  t.y = r.Read<short>();
  t.cx = r.Read<short>();
  t.cy = r.Read<short>();
  int ordinal;
  r.NameOrOrdinal(ordinal);  // menu: dialogs of this system have none
  r.NameOrOrdinal(ordinal);  // class: always the dialog class here
  t.caption = r.String();
  // The font fields exist only with this style bit; reading them without it would take the first
  // control's data for a font.
  if (t.style & DS_SETFONT) {
    t.fontPoints = r.Read<WORD>();
    t.fontFace = r.String();
  }
  for (WORD i = 0; i < count; ++i) {
    r.AlignDword();
    TemplateItem item;
    item.style = r.Read<DWORD>();
    item.exStyle = r.Read<DWORD>();
    item.x = r.Read<short>();
    item.y = r.Read<short>();
    item.cx = r.Read<short>();
    item.cy = r.Read<short>();
    item.id = r.Read<WORD>();
    int atom;
    item.className = r.NameOrOrdinal(atom);
    if (atom >= 0) {
      const char16_t* name = ClassOfAtom(static_cast<WORD>(atom));
      // An unknown class atom rejects the whole template, including the controls already read.
      if (!name) return std::nullopt;
      item.className = name;
    }
    item.text = r.NameOrOrdinal(item.textOrdinal);
    const WORD extra = r.Read<WORD>();
    // Creation data is not kept, but must be stepped over to reach the next control.
    r.Skip(extra);
    t.items.push_back(std::move(item));
  }
  return t;
}

}  // namespace ce::ui

namespace ce {

std::vector<WORD> BuildDialogTemplate(const DialogResource& d) {
  ui::Writer w;
  // A font in the resource switches DS_SETFONT on. The later test uses this style and not d.style,
  // so the flag and the font fields always agree.
  const DWORD style = d.style | (d.fontFace.empty() && d.fontPoints == 0 ? 0 : DS_SETFONT);
  w.Dword(style);
  w.Dword(d.exStyle);
  w.Word(static_cast<WORD>(d.controls.size()));
  w.Short(d.x);
  w.Short(d.y);
  w.Short(d.cx);
  w.Short(d.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.String(d.caption);
  if (style & DS_SETFONT) {
    w.Word(d.fontPoints);
    w.String(d.fontFace);
  }
  for (const auto& c : d.controls) {
    w.AlignDword();
    w.Dword(c.style);
    w.Dword(c.exStyle);
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.cx);
    w.Short(c.cy);
    w.Word(static_cast<WORD>(c.id));
    if (WORD atom = ui::AtomOfClass(c.className)) {
      w.Word(0xFFFF);
      w.Word(atom);
    } else {
      w.String(c.className);
    }
    // A non-zero iconId takes the place of the text; the parser returns it as textOrdinal.
    if (c.iconId) {
      w.Word(0xFFFF);
      w.Word(static_cast<WORD>(c.iconId));
    } else {
      w.String(c.text);
    }
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace ce
