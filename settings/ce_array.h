// A growable array of plain values, as the handset's class library has it.
#pragma once

#include <cstdlib>
#include <type_traits>

template <class T>
class CeArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as raw bytes");

 public:
  CeArray() = default;
  virtual ~CeArray() { FreeStorage(); }

  CeArray(const CeArray&) = delete;
  CeArray& operator=(const CeArray&) = delete;

  int Count() const { return used_; }

  // The element at `index`, or null outside 0 to Count() - 1.
  T* At(int index) { return index >= 0 && index < used_ ? &storage_[index] : nullptr; }

  // Appends `v`, growing the storage by the growth step; false when memory runs out.
  bool Add(const T& v) {
    if (used_ == allocated_) {
      void* grown = std::realloc(storage_, sizeof(T) * static_cast<std::size_t>(allocated_ + growBy_));
      if (!grown) return false;
      storage_ = static_cast<T*>(grown);
      allocated_ += growBy_;
    }
    storage_[used_++] = v;
    return true;
  }

  // Forgets the elements; the storage stays allocated.
  void Empty() { used_ = 0; }

  // Frees the storage and sets both counts to zero.
  void FreeStorage() {
    std::free(storage_);
    storage_ = nullptr;
    allocated_ = 0;
    used_ = 0;
  }

 private:
  T* storage_ = nullptr;
  int growBy_ = 20;
  int allocated_ = 0;
  int used_ = 0;
};
