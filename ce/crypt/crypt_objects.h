// The objects behind the CryptoAPI's handles, and the helpers every call shares. Private to
// ce/crypt.
#pragma once

#include <cstdint>
#include <memory>

#include "ce/crypt.h"
#include "ce/handles.h"
#include "ce/last_error.h"

namespace ce::crypt {

class CryptContext final : public ce::KernelObject {};

// A hash handle: SHA-256, or the message kept whole for an Ed25519 verification.
class CryptHash : public ce::KernelObject {
 public:
  virtual ALG_ID Algorithm() const = 0;
  // 0 or the last-error code.
  virtual DWORD Add(const BYTE* data, DWORD length) = 0;
};

inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

inline HANDLE AsHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The object a handle names when it is a T; null with ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> Find(std::uintptr_t value) {
  auto object = ce::LookupHandleAs<T>(AsHandle(value));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Takes the handle out of the table when it names a T; of two threads giving back the same
// handle, one succeeds.
template <class T>
BOOL Forget(std::uintptr_t value) {
  if (!Find<T>(value)) return FALSE;
  return ce::RemoveHandle(AsHandle(value)) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

// A new message hash for CALG_ED25519 (ed25519.cc).
std::shared_ptr<CryptHash> NewEd25519Message();

}  // namespace ce::crypt
