// libFuzzer target: the texts a signed update description brings from outside, brivaner.ini's
// UPDATE_KEY= values and the signature file beside update.ini, and the check of a signature
// file against a description.
//
// The first byte chooses: bit 0 a key text (else a signature text), bit 1 the text given with
// its length (else up to a terminator), bit 2 the whole check through device files (signature
// texts only). The rest is the text.
//
// Every buffer is a block of exactly its size, and these must hold:
//  - a key is taken only when the text decodes to exactly 32 bytes, a signature to exactly 64;
//    the decoder's size query and its decoding agree;
//  - a text taken keeps its bytes when its blanks are removed: blanks never change a value;
//  - the check of a signature file says kTooLarge exactly for files over 1024 bytes, kMalformed
//    exactly for those the signature parser refuses, and never kMatches (the key's private
//    half is not in the input).
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ce/crypt.h"
#include "net/description_signature.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::TempDevice device;
  if (size == 0) return 0;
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
