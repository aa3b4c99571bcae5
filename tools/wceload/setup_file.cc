/*
 * Reads the bytes of a setup file into a SetupFile, refusing anything malformed. Run checks the
 * header, loads the counts and offsets of six tables, and reads the tables through ReadTable,
 * which hands one Reader from entry to entry because entries vary in length. CheckReferences runs
 * last, when all tables are in, and confirms that the ids by which entries name one another exist;
 * the install plan dereferences lookups on the strength of that. Texts are copied, so the result
 * doesn't depend on the input bytes staying alive.
 */
#include "setup_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace wceload {

namespace {

// Header fields (offsets in the file).
constexpr std::size_t kLengthField = 0x08;
constexpr std::size_t kArchitectureField = 0x14;
// Six 32-bit fields are read from here, 24 bytes, which ends at 0x30 where the counts begin.
constexpr std::size_t kVersionFields = 0x18;
// Six 16-bit counts, 12 bytes, end at 0x3C where the offsets begin; six 32-bit offsets then end at
// 0x54, the application name's field. A table added to the enum would shift these reads.
constexpr std::size_t kCountFields = 0x30;
constexpr std::size_t kOffsetFields = 0x3C;
constexpr std::size_t kAppNameField = 0x54;
constexpr std::size_t kProviderField = 0x58;
constexpr char kSignature[] = "MSCE";

// The order is that of the counts and offsets in the header, and the values index counts_,
// offsets_ and kTableNames. kTables is the number of tables.
enum Table { kStrings, kFolders, kFiles, kHives, kValues, kLinks, kTables };
constexpr const char* kTableNames[kTables] = {"string", "folder", "file", "registry hive", "registry value", "shortcut"};

// Reads little-endian fields of `bytes` at a position; a read past the end fails and leaves
// the reader failed, so a table that runs out is one check at its end.
class Reader {
 public:
  // A start past the end makes the reader failed at once, so at_ stays within the bytes whenever
  // ok_ is true.
  Reader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at), ok_(at <= bytes.size()) {}

  std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
  std::string_view Bytes(std::size_t n) {
    // Compared by subtraction, which can't wrap while ok_ holds; at_ + n could overflow for a huge
    // length taken from the file.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string_view taken = bytes_.substr(at_, n);
    at_ += n;
    return taken;
  }
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

 private:
  std::uint64_t Take(std::size_t n) {
    std::string_view b = Bytes(n);
    std::uint64_t value = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234. A failed read has no
    // bytes and yields 0, so callers must look at ok() before trusting a 0.
    for (std::size_t i = b.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(b[i]);
    return value;
  }

  std::string_view bytes_;
  std::size_t at_;
  bool ok_;
};

std::string Hex(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", n);
  return text;
}

// A text field of `length` bytes that must end in its terminator: the text before it.
bool Terminated(std::string_view field, std::string& text) {
  // The four bytes "app" and a zero give "app". A lone zero passes as an empty text, so a caller
  // that needs a name tests for that itself; a zero further inside is refused.
  if (field.empty() || field.back() != '\0') return false;
  text.assign(field.substr(0, field.size() - 1));
  return text.find('\0') == std::string::npos;
}

// A list of string ids of `length` bytes ending in id 0: the ids before it.
bool IdList(Reader& r, std::size_t length, std::vector<std::uint16_t>& ids) {
  // The bytes 05 00 07 00 00 00 have length 6 and give the ids 5 and 7. A list with nothing before
  // its final 0 is refused, and so is a 0 in the middle. Ids are appended, so the vector must come
  // in empty.
  if (length < 2 || length % 2 != 0) return false;
  for (std::size_t i = 0; i < length / 2; ++i) ids.push_back(r.U16());
  if (!r.ok() || ids.back() != 0) return false;
  ids.pop_back();
  return !ids.empty() && std::find(ids.begin(), ids.end(), 0) == ids.end();
}

class Parser {
 public:
  Parser(std::string_view bytes, SetupFile& setup, std::string& error) : bytes_(bytes), s_(setup), error_(error) {}

  bool Run() {
    // Comes before the fixed fields are read: the header readers below are not checked one by one
    // and rely on this test.
    if (bytes_.size() < kSetupHeaderSize) return Fail("the setup file is shorter than its header");
    if (bytes_.substr(0, 4) != kSignature) return Fail("the setup file does not begin with MSCE");
    Reader h(bytes_, kLengthField);
    if (h.U32() != bytes_.size()) return Fail("the setup file's length field does not match its size");
    Reader a(bytes_, kArchitectureField);
    s_.architecture = a.U32();
    Reader v(bytes_, kVersionFields);
    // The commas keep the reads in order from left to right, which must match the order of the
    // fields in the file.
    s_.minCeMajor = v.U32(), s_.minCeMinor = v.U32(), s_.maxCeMajor = v.U32(), s_.maxCeMinor = v.U32();
    s_.minBuild = v.U32(), s_.maxBuild = v.U32();
    Reader c(bytes_, kCountFields);
    for (std::size_t& n : counts_) n = c.U16();
    Reader o(bytes_, kOffsetFields);
    for (std::size_t& at : offsets_) at = o.U32();
    if (!HeaderText(kAppNameField, "application name", s_.appName) ||
        !HeaderText(kProviderField, "provider", s_.provider))
      return false;
    // Reading stops at the first table that fails, so CheckReferences sees complete tables.
    return ReadStrings() && ReadFolders() && ReadFiles() && ReadHives() && ReadValues() && ReadLinks() &&
           CheckReferences();
  }

 private:
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }
  // Takes an index from 0 and shows it from 1: index 0 of 3 reads "entry 1 of 3".
  bool FailEntry(int table, std::size_t index, const std::string& what) {
    return Fail("setup file: " + std::string(kTableNames[table]) + " entry " + std::to_string(index + 1) + " of " +
                std::to_string(counts_[table]) + ": " + what);
  }

  bool HeaderText(std::size_t field, const char* what, std::string& text) {
    Reader r(bytes_, field);
    // The offset is read first, then the length. Both being 0 means the text is absent, and it
    // stays empty without an error.
    const std::size_t at = r.U16(), length = r.U16();
    if (at == 0 && length == 0) return true;
    Reader t(bytes_, at);
    // A length that runs past the end makes Bytes return nothing, which Terminated refuses. An
    // offset inside the header is refused too.
    if (at < kSetupHeaderSize || !Terminated(t.Bytes(length), text) || !t.ok())
      return Fail(std::string("setup file: the ") + what + " at " + Hex(at) + " runs past the end or is not terminated");
    return true;
  }

  // The reader of a table, or failed when its offset lies outside the file (a table without
  // entries may have any offset).
  bool TableStart(int table, Reader& r) {
    // The reader is left where it was, which does no harm since a table without entries is not
    // read from.
    if (counts_[table] == 0) return true;
    if (offsets_[table] < kSetupHeaderSize || offsets_[table] >= bytes_.size())
      return Fail("setup file: the " + std::string(kTableNames[table]) + " table's offset " + Hex(offsets_[table]) +
                  " lies outside the file");
    r = Reader(bytes_, offsets_[table]);
    return true;
  }

  template <class Entry>
  bool UniqueId(int table, std::size_t index, std::set<std::uint16_t>& seen, const Entry& entry) {
    // Id 0 marks the end of a string id list, so no entry may carry it. Ids are compared within
    // one table: a string and a folder may both be 5. FindById returns the first match, so a
    // repeat would hide the later entry.
    if (entry.id == 0) return FailEntry(table, index, "id 0");
    if (!seen.insert(entry.id).second) return FailEntry(table, index, "id " + std::to_string(entry.id) + " is given twice");
    return true;
  }

  // Each entry of `table` read by `readOne(reader, index, entry)`, which fails with its own
  // line; ids checked to be unique.
  template <class Entry, class ReadOne>
  bool ReadTable(int table, std::vector<Entry>& entries, ReadOne readOne) {
    Reader r(bytes_, 0);
    if (!TableStart(table, r)) return false;
    std::set<std::uint16_t> seen;
    for (std::size_t i = 0; i < counts_[table]; ++i) {
      Entry entry;
      // The entry is read first because that fills in the id that UniqueId checks. It also leaves
      // the reader at the start of the next entry.
      if (!readOne(r, i, entry) || !UniqueId(table, i, seen, entry)) return false;
      entries.push_back(std::move(entry));
    }
    return true;
  }

  // A list of string ids of `length` bytes at the reader, which must lie within the file.
  bool Ids(int table, std::size_t i, Reader& r, std::size_t length, std::vector<std::uint16_t>& ids) {
    // Tested apart from the list itself so that a file cut short gets its own message. ok() is
    // asked first, since it also covers the id and length just read and keeps the subtraction from
    // wrapping.
    if (!r.ok() || bytes_.size() - r.at() < length) return FailEntry(table, i, "runs past the end of the file");
    if (!IdList(r, length, ids)) return FailEntry(table, i, "its string ids do not end in 0");
    return true;
  }

  bool ReadStrings() {
    return ReadTable(kStrings, s_.strings, [&](Reader& r, std::size_t i, SetupString& entry) {
      entry.id = r.U16();
      const std::size_t length = r.U16();
      const std::string_view text = r.Bytes(length);
      // One test covers the three reads above, because a failed reader stays failed.
      if (!r.ok()) return FailEntry(kStrings, i, "runs past the end of the file");
      if (!Terminated(text, entry.text)) return FailEntry(kStrings, i, "is not a terminated text");
      return true;
    });
  }

  bool ReadFolders() {
    return ReadTable(kFolders, s_.folders, [&](Reader& r, std::size_t i, SetupFolder& entry) {
      entry.id = r.U16();
      const std::size_t length = r.U16();
      return Ids(kFolders, i, r, length, entry.stringIds);
    });
  }

  bool ReadFiles() {
    return ReadTable(kFiles, s_.files, [&](Reader& r, std::size_t i, SetupFileEntry& entry) {
      entry.id = r.U16();
      entry.folderId = r.U16();
      // The field is not used, but it has to be read to bring the reader to the flags.
      r.U16();
      entry.flags = r.U32();
      // This length is 32 bits wide, while those of the other tables are 16.
      const std::size_t length = r.U32();
      const std::string_view name = r.Bytes(length);
      if (!r.ok()) return FailEntry(kFiles, i, "runs past the end of the file");
      if (!Terminated(name, entry.name) || entry.name.empty()) return FailEntry(kFiles, i, "its name is not a terminated text");
      // The install plan finds a file's member by a three-digit suffix, such as .012 for file 12,
      // so a larger id could not be matched.
      if (entry.id > 999) return FailEntry(kFiles, i, "id " + std::to_string(entry.id) + " has more than three digits");
      return true;
    });
  }

  bool ReadHives() {
    return ReadTable(kHives, s_.hives, [&](Reader& r, std::size_t i, SetupHive& entry) {
      entry.id = r.U16();
      entry.root = r.U16();
      r.U16();
      const std::size_t length = r.U16();
      if (!Ids(kHives, i, r, length, entry.stringIds)) return false;
      // The same numbers that RootKey and RootName turn into registry roots.
      if (entry.root < 1 || entry.root > 4) return FailEntry(kHives, i, "root " + std::to_string(entry.root) + " is none of 1 to 4");
      return true;
    });
  }

  bool ReadValues() {
    return ReadTable(kValues, s_.values, [&](Reader& r, std::size_t i, SetupRegValue& entry) {
      entry.id = r.U16();
      entry.hiveId = r.U16();
      entry.substitute = r.U16();
      entry.flags = r.U32();
      const std::size_t length = r.U16();
      // One length covers the name, its terminator and the data. With length 8 and the field
      // "Run", a zero and 01 00 00 00, nameEnd is 3 and the data starts at 4. A field that starts
      // with a zero has an empty name, which is the key's default value.
      const std::string_view field = r.Bytes(length);
      if (!r.ok()) return FailEntry(kValues, i, "runs past the end of the file");
      const std::size_t nameEnd = field.find('\0');
      if (nameEnd == std::string_view::npos) return FailEntry(kValues, i, "its name is not terminated");
      entry.name.assign(field.substr(0, nameEnd));
      if (!ValueData(entry.flags, field.substr(nameEnd + 1), entry.data)) return FailEntry(kValues, i, "its data does not fit its type");
      return true;
    });
  }

  // Checks the data against its type and drops the final terminator of strings and lists, which
  // the install plan puts back after converting the text. Data of any other type is kept byte for
  // byte and may be empty.
  static bool ValueData(std::uint32_t flags, std::string_view data, std::string& out) {
    switch (flags & kRegTypeMask) {
      case kRegDword:
        if (data.size() != 4) return false;
        break;
      case kRegString:
        // Data without even a terminator is refused, while a lone zero is an empty string.
        if (data.empty() || data.back() != '\0') return false;
        data.remove_suffix(1);
        if (data.find('\0') != std::string_view::npos) return false;
        break;
      case kRegMultiString:
        // Each string with its terminator, then the list's own.
        if (data.size() < 2 || data.substr(data.size() - 2) != std::string_view("\0\0", 2)) {
          if (data != std::string_view("\0", 1)) return false;
        }
        data.remove_suffix(1);
        break;
      default:
        break;
    }
    out.assign(data);
    return true;
  }

  bool ReadLinks() {
    return ReadTable(kLinks, s_.links, [&](Reader& r, std::size_t i, SetupLink& entry) {
      entry.id = r.U16();
      r.U16();
      entry.baseFolder = r.U16();
      entry.targetId = r.U16();
      entry.kind = r.U16();
      const std::size_t length = r.U16();
      if (!Ids(kLinks, i, r, length, entry.stringIds)) return false;
      // CheckReferences and the install plan treat a kind other than file as a folder, so other
      // values have to stop here.
      if (entry.kind != kLinkToFile && entry.kind != kLinkToFolder)
        return FailEntry(kLinks, i, "kind " + std::to_string(entry.kind) + " is neither file nor folder");
      return true;
    });
  }

  bool StringsExist(int table, std::size_t index, const std::vector<std::uint16_t>& ids) {
    for (std::uint16_t id : ids) {
      if (!s_.FindString(id)) return FailEntry(table, index, "string id " + std::to_string(id) + " names no string");
    }
    return true;
  }

  // Entries were stored in file order with none left out, so the index here is also the entry's
  // place in its table for the message.
  bool CheckReferences() {
    for (std::size_t i = 0; i < s_.folders.size(); ++i) {
      if (!StringsExist(kFolders, i, s_.folders[i].stringIds)) return false;
    }
    for (std::size_t i = 0; i < s_.files.size(); ++i) {
      if (!s_.FindFolder(s_.files[i].folderId))
        return FailEntry(kFiles, i, "folder id " + std::to_string(s_.files[i].folderId) + " names no folder");
    }
    for (std::size_t i = 0; i < s_.hives.size(); ++i) {
      if (!StringsExist(kHives, i, s_.hives[i].stringIds)) return false;
    }
    for (std::size_t i = 0; i < s_.values.size(); ++i) {
      if (!s_.FindHive(s_.values[i].hiveId))
        return FailEntry(kValues, i, "hive id " + std::to_string(s_.values[i].hiveId) + " names no hive");
    }
    for (std::size_t i = 0; i < s_.links.size(); ++i) {
      const SetupLink& link = s_.links[i];
      if (!StringsExist(kLinks, i, link.stringIds)) return false;
      // The kind decides which table the target id belongs to: target 3 is file 3 for a file
      // shortcut and folder 3 for a folder shortcut.
      const bool found = link.kind == kLinkToFile ? s_.FindFile(link.targetId) != nullptr : s_.FindFolder(link.targetId) != nullptr;
      if (!found) return FailEntry(kLinks, i, "target id " + std::to_string(link.targetId) + " names nothing");
    }
    return true;
  }

  std::string_view bytes_;
  SetupFile& s_;
  std::string& error_;
  std::size_t counts_[kTables] = {};
  std::size_t offsets_[kTables] = {};
};

// The pointer leads into the vector and holds until that vector changes; an unknown id gives null.
template <class Entry>
const Entry* FindById(const std::vector<Entry>& entries, std::uint16_t id) {
  for (const Entry& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

const SetupString* SetupFile::FindString(std::uint16_t id) const { return FindById(strings, id); }
const SetupFolder* SetupFile::FindFolder(std::uint16_t id) const { return FindById(folders, id); }
const SetupFileEntry* SetupFile::FindFile(std::uint16_t id) const { return FindById(files, id); }
const SetupHive* SetupFile::FindHive(std::uint16_t id) const { return FindById(hives, id); }

// Strings "Software" and "App" give Software\App. The separator is added once there is text before
// it, so an empty first string leaves no leading backslash. An unknown id adds no text, but the
// parser has refused those by then.
std::string SetupFile::JoinStrings(const std::vector<std::uint16_t>& ids) const {
  std::string joined;
  for (std::uint16_t id : ids) {
    if (!joined.empty()) joined += '\\';
    const SetupString* s = FindString(id);
    if (s) joined += s->text;
  }
  return joined;
}

// The result is emptied first, and after a failure it can hold the tables read up to that point,
// so it counts only when this returns true.
bool ParseSetupFile(std::string_view bytes, SetupFile& setup, std::string& error) {
  setup = SetupFile{};
  return Parser(bytes, setup, error).Run();
}

}  // namespace wceload
