// Plain records of numbers and UTF-16 texts, as the processes of a device exchange them in
// files and over sockets (both ends on one host: numbers in host byte order). Reading never
// goes past the bytes it was given, and a text longer than the reader allows is refused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace ce {

class RecordWriter {
 public:
  template <class T>
  void Put(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // At most `maxUnits` units of `text`; the reader is told how many follow.
  void PutText(const std::u16string& text, std::size_t maxUnits) {
    const std::size_t units = std::min(text.size(), maxUnits);
    Put(static_cast<std::uint32_t>(units));
    bytes_.append(reinterpret_cast<const char*>(text.data()), units * sizeof(char16_t));
  }
  void PutBytes(const char* data, std::size_t size) { bytes_.append(data, size); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class RecordReader {
 public:
  // `bytes` must outlive the reader.
  RecordReader(const std::string& bytes, std::size_t from = 0)
      : bytes_(bytes), at_(std::min(from, bytes.size())) {}
  // A temporary would be gone before the first Get.
  RecordReader(std::string&&, std::size_t = 0) = delete;
  template <class T>
  bool Get(T& value) {
    if (bytes_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool GetText(std::u16string& text, std::size_t maxUnits) {
    std::uint32_t units = 0;
    if (!Get(units) || units > maxUnits || (bytes_.size() - at_) / sizeof(char16_t) < units) return false;
    text.resize(units);
    std::memcpy(text.data(), bytes_.data() + at_, units * sizeof(char16_t));
    at_ += units * sizeof(char16_t);
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_;
};

}  // namespace ce
