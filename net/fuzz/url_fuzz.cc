// libFuzzer target: URLs from outside (brivaner.ini's settings, update.ini's package names):
// the file name a download takes from its URL, and the URL's cracking into parts.
//
// The first byte chooses: bit 0 the parts' buffers (0: the request's own sizes, 1: sizes from
// the next six bytes, each 0 for a part not wanted and 255 for a pointer into the URL), bit 1
// ICU_ESCAPE, bit 2 the URL's length given (else up to its terminator), bit 3 the structure's
// size on the handset (else the host's). The rest is the 8-bit URL in the handset's code page.
//
// Every buffer is a block of exactly its size, and these must hold:
//  - the file name is taken only when it fits, and holds no "/";
//  - a cracked part in a buffer is terminated within it at its length; a part
//    given as a pointer lies inside the URL; a buffer too small is named with the size it
//    needs;
//  - without ICU_ESCAPE, the parts given as pointers read as the parts copied into buffers.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ce/last_error.h"
#include "ce/text.h"
#include "ce/wininet.h"
#include "net/download_job.h"
#include "test_support/temp_device.h"

namespace {

void Fail(const char* what, const std::string& url) {
  fprintf(stderr, "url_fuzz: %s: %s\n", what, url.c_str());
  abort();
}

// The request's buffers for scheme, host, user, password, path and extra information.
constexpr DWORD kRequestSizes[6] = {32, 256, 128, 128, 2048, 0};
constexpr DWORD kPointer = 255;

struct Parts {
  URL_COMPONENTSW c = {};
  std::unique_ptr<char16_t[]> buffers[6];
  DWORD capacity[6] = {};

  // The six (pointer, length) fields in the structure's order.
  LPWSTR* Pointer(int i) {
    LPWSTR* fields[] = {&c.lpszScheme, &c.lpszHostName, &c.lpszUserName, &c.lpszPassword, &c.lpszUrlPath,
                        &c.lpszExtraInfo};
    return fields[i];
  }
  DWORD* Length(int i) {
    DWORD* fields[] = {&c.dwSchemeLength, &c.dwHostNameLength, &c.dwUserNameLength, &c.dwPasswordLength,
                       &c.dwUrlPathLength, &c.dwExtraInfoLength};
    return fields[i];
  }

  Parts(const DWORD sizes[6], DWORD structSize, bool pointersOnly) {
    c.dwStructSize = structSize;
    for (int i = 0; i < 6; ++i) {
      if (sizes[i] == 0) continue;
      if (sizes[i] == kPointer || pointersOnly) {
        *Length(i) = 1;
        continue;
      }
      capacity[i] = sizes[i];
      buffers[i] = std::make_unique<char16_t[]>(sizes[i]);
      *Pointer(i) = buffers[i].get();
      *Length(i) = sizes[i];
    }
  }
};

void CheckFileName(const std::string& url) {
  auto out = std::make_unique<char[]>(MAX_PATH);
  std::memset(out.get(), 'x', MAX_PATH);
  const BOOL taken = CDownloadJob::FileNameFromUrl(out.get(), url.c_str());
  const void* end = std::memchr(out.get(), '\0', MAX_PATH);
  if (!end) Fail("the file name has no terminator", url);
  if (taken && std::strchr(out.get(), '/')) Fail("the file name holds a slash", url);
  if (!taken && out[0] != '\0') Fail("no file name, yet the buffer holds one", url);
}

std::u16string Wide(const std::string& url) {
  const int n = MultiByteToWideChar(CP_ACP, 0, url.c_str(), -1, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, url.c_str(), -1, wide.data(), n);
  wide.pop_back();
  return wide;
}

void CheckCrack(const std::string& url, const DWORD sizes[6], DWORD flags, bool lengthGiven, DWORD structSize) {
  const std::u16string wide = Wide(url);
  auto in = std::make_unique<char16_t[]>(wide.size() + 1);
  std::memcpy(in.get(), wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  const DWORD length = lengthGiven ? static_cast<DWORD>(wide.size()) : 0;
  const char16_t* urlEnd = in.get() + wide.size();

  Parts parts(sizes, structSize, false);
  SetLastError(0);
  const BOOL ok = InternetCrackUrlW(in.get(), length, flags, &parts.c);
  const DWORD error = GetLastError();
  if (!ok && error == ERROR_INSUFFICIENT_BUFFER) {
    bool named = false;
    for (int i = 0; i < 6; ++i) named = named || (parts.buffers[i] && *parts.Length(i) > parts.capacity[i]);
    if (!named) Fail("a buffer too small, but none named", url);
    return;
  }
  if (!ok) return;
  for (int i = 0; i < 6; ++i) {
    const LPWSTR p = *parts.Pointer(i);
    const DWORD n = *parts.Length(i);
    if (parts.buffers[i]) {
      // Under ICU_ESCAPE a "%00" gives a NUL inside the part, so only the terminator is sure.
      if (n >= parts.capacity[i] || p[n] != u'\0' ||
          (!(flags & ICU_ESCAPE) && std::char_traits<char16_t>::length(p) != n))
        Fail("a part's length is not that of its text in the buffer", url);
    } else if (p && (p < in.get() || p > urlEnd || n > static_cast<DWORD>(urlEnd - p))) {
      Fail("a part given as a pointer lies outside the URL", url);
    }
  }
  if (flags & ICU_ESCAPE) return;
  Parts pointers(sizes, structSize, true);
  if (!InternetCrackUrlW(in.get(), length, flags, &pointers.c)) Fail("cracks into buffers, not into pointers", url);
  for (int i = 0; i < 6; ++i) {
    if (!parts.buffers[i] || !*pointers.Pointer(i)) continue;
    if (std::u16string(*pointers.Pointer(i), *pointers.Length(i)) !=
        std::u16string(parts.buffers[i].get(), *parts.Length(i)))
      Fail("a part given as a pointer reads otherwise than its copy", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::TempDevice device;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  DWORD sizes[6];
  std::memcpy(sizes, kRequestSizes, sizeof sizes);
  if (mode & 1) {
    if (size < 6) return 0;
    for (int i = 0; i < 6; ++i) sizes[i] = data[i];
    data += 6;
    size -= 6;
  }
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.c_str();
  CheckFileName(url);
  CheckCrack(url, sizes, (mode & 2) ? ICU_ESCAPE : 0, mode & 4,
             (mode & 8) ? URL_COMPONENTSW_HANDSET_SIZE : static_cast<DWORD>(sizeof(URL_COMPONENTSW)));
  return 0;
}
