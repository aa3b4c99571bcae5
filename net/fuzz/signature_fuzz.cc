// libFuzzer target: the texts a signed update description brings from outside, brivaner.ini's
// UPDATE_KEY= values, the signature file beside update.ini, the check of a signature file
// against a description, and the [SIGNATURE] section's Serial= and Expires= values.
//
// The first byte chooses: bit 3 the [SIGNATURE] values (then the others don't count); else bit
// 0 a key text (else a signature text), bit 1 the text given with its length (else up to a
// terminator), bit 2 the whole check through device files (signature texts only). The rest is
// the text.
//
// Every buffer is a block of exactly its size, and these must hold:
//  - a key is taken only when the text decodes to exactly 32 bytes, a signature to exactly 64;
//    the decoder's size query and its decoding agree;
//  - a text taken keeps its bytes when its blanks are removed: blanks never change a value;
//  - the check of a signature file says kTooLarge exactly for files over 1024 bytes, kMalformed
//    exactly for those the signature parser refuses, and never kMatches (the key's private
//    half is not in the input);
//  - a serial is taken exactly when the text without its blanks around is 1 to 10 digits of a
//    value below 2^32, and it is that value;
//  - an expiry is taken only as a time that exists (the C library's UTC arithmetic leaves it as
//    it is), it is formatted back to the text it was read from, and it compares equal to itself
//    and after a second before it; a text of the form that names a time that doesn't exist is
//    refused.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ce/crypt.h"
#include "net/description_signature.h"
#include "settings/description_fields.h"
#include "test_support/temp_device.h"

namespace {

void Fail(const char* what, const std::string& text) {
  fprintf(stderr, "signature_fuzz: %s: %s\n", what, text.c_str());
  abort();
}

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Decodes `text` (exactly its bytes when `withLength`, else up to a NUL) into a block of
// exactly the size asked for; the bytes, or "no" when the text is refused.
bool Decode(const std::string& text, bool withLength, std::string& bytes) {
  const std::unique_ptr<char[]> block(new char[text.size() + (withLength ? 0 : 1)]);
  std::memcpy(block.get(), text.data(), text.size());
  if (!withLength) block[text.size()] = '\0';
  const DWORD length = withLength ? static_cast<DWORD>(text.size()) : 0;
  if (withLength && length == 0) return false;  // 0 would mean "up to a NUL"
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.get(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return false;
  const std::unique_ptr<BYTE[]> out(new BYTE[size ? size : 1]);
  DWORD given = size;
  if (!CryptStringToBinaryA(block.get(), length, CRYPT_STRING_BASE64, out.get(), &given, nullptr, nullptr) ||
      given != size) {
    Fail("the size query and the decoding disagree", text);
  }
  bytes.assign(reinterpret_cast<char*>(out.get()), size);
  return true;
}

std::string Unblanked(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void CheckSignatureFields(const std::string& text) {
  const std::string bare = Unblanked(text);
  // The value a text of 1 to 10 digits stands for; -1 for any other text.
  long long digits = bare.empty() || bare.size() > 10 ? -1 : 0;
  for (char c : bare) {
    if (digits < 0) break;
    digits = c >= '0' && c <= '9' ? digits * 10 + (c - '0') : -1;
  }
  DWORD serial = 0;
  const bool serialTaken = ParseDescriptionSerial(text.c_str(), &serial);
  if (serialTaken != (digits >= 0 && digits <= 0xFFFFFFFFll)) Fail("a serial taken or refused wrongly", text);
  if (serialTaken && serial != static_cast<DWORD>(digits)) Fail("a serial's value differs", text);

  SYSTEMTIME time{};
  const bool timeTaken = ParseUtcTime(text.c_str(), &time);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0, rest = 0;
  const bool shaped = bare.size() == 20 && bare[4] == '-' && bare[7] == '-' && bare[10] == 'T' &&
                      std::sscanf(bare.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c%c", &year, &month, &day, &hour, &minute,
                                  &second, &zone, &rest) == 7 &&
                      zone == 'Z';
  if (timeTaken && !shaped) Fail("a time taken from a text of another form", text);
  if (!timeTaken) {
    if (!shaped || year < 1601) return;
    // Digits only (sscanf takes signs and blanks that the form doesn't).
    for (int at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
      if (bare[at] < '0' || bare[at] > '9') return;
    }
  }
  std::tm parts{};
  parts.tm_year = static_cast<int>(year) - 1900;
  parts.tm_mon = static_cast<int>(month) - 1;
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  std::tm normal = parts;
  const time_t seconds = timegm(&normal);
  const bool exists = month >= 1 && month <= 12 && hour <= 23 && minute <= 59 && second <= 59 &&
                      normal.tm_year == parts.tm_year && normal.tm_mon == parts.tm_mon &&
                      normal.tm_mday == parts.tm_mday && normal.tm_hour == parts.tm_hour &&
                      normal.tm_min == parts.tm_min && normal.tm_sec == parts.tm_sec;
  if (timeTaken != exists) Fail("a time taken or refused wrongly", text);
  if (!timeTaken) return;
  char formatted[UTC_TIME_TEXT_SIZE];
  FormatUtcTime(time, formatted);
  if (bare != formatted) Fail("a time formatted back differs", text);
  if (CompareUtcTimes(time, time) != 0) Fail("a time differs from itself", text);
  const time_t before = seconds - 1;
  std::tm earlier{};
  gmtime_r(&before, &earlier);
  const SYSTEMTIME previous{static_cast<WORD>(earlier.tm_year + 1900), static_cast<WORD>(earlier.tm_mon + 1), 0,
                            static_cast<WORD>(earlier.tm_mday),       static_cast<WORD>(earlier.tm_hour),
                            static_cast<WORD>(earlier.tm_min),        static_cast<WORD>(earlier.tm_sec), 0};
  if (earlier.tm_year + 1900 >= 1601 && CompareUtcTimes(time, previous) <= 0) Fail("a time not after the second before it", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::TempDevice device;
  if (size == 0) return 0;
  if (data[0] & 8) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckSignatureFields(text.substr(0, text.find('\0')));
    return 0;
  }
  const bool key = data[0] & 1;
  const bool withLength = data[0] & 2;
  const bool throughFiles = data[0] & 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A text up to a terminator ends at its first NUL.
  if (!withLength) text = text.substr(0, text.find('\0'));

  std::string bytes;
  const bool decodes = Decode(text, withLength, bytes);
  if (decodes) {
    std::string again;
    if (!Decode(WithoutBlanks(text), true, again) && !WithoutBlanks(text).empty()) Fail("blanks changed a text", text);
    if (!WithoutBlanks(text).empty() && again != bytes) Fail("blanks changed a value", text);
  }

  if (key) {
    const std::string copy = text;  // NUL-terminated by std::string
    BYTE parsed[UPDATE_KEY_SIZE];
    const bool taken = ParseUpdateKey(copy.c_str(), parsed);
    if (taken != (decodes && bytes.size() == UPDATE_KEY_SIZE)) Fail("a key taken or refused wrongly", text);
    if (taken && std::memcmp(parsed, bytes.data(), UPDATE_KEY_SIZE) != 0) Fail("a key's bytes differ", text);
    return 0;
  }

  const std::unique_ptr<char[]> block(new char[text.size() ? text.size() : 1]);
  std::memcpy(block.get(), text.data(), text.size());
  BYTE signature[UPDATE_SIGNATURE_SIZE];
  const bool taken = ParseSignatureText(block.get(), static_cast<DWORD>(text.size()), signature);
  if (taken != (decodes && bytes.size() == UPDATE_SIGNATURE_SIZE && !text.empty())) {
    Fail("a signature taken or refused wrongly", text);
  }
  if (!throughFiles) return 0;

  device.WriteHostFile("update.ini", "[CP-X501]\r\nAL_Version=1.1\r\n");
  device.WriteHostFile("update.ini.sig", text);
  const BYTE keys[2][UPDATE_KEY_SIZE] = {{1}, {2, 3}};
  int matched = 5;
  const SignatureCheck check = CheckDescriptionSignature("\\update.ini", "\\update.ini.sig", keys, 2, &matched);
  const SignatureCheck expected = text.size() > SIGNATURE_FILE_MAX ? SignatureCheck::kTooLarge
                                  : taken                          ? SignatureCheck::kNoMatch
                                                                   : SignatureCheck::kMalformed;
  if (check != expected || matched != -1) Fail("the file check disagrees with the parser", text);
  return 0;
}
