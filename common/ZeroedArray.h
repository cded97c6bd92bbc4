// A large array whose elements start as all-zero bytes, taken from calloc. calloc hands out
// fresh pages without writing them, so a page costs no resident memory until the owner writes
// it; a zero-filled std::vector of the same size writes, and so keeps, every page when it is
// made. For buffers sized for the largest message that mostly carry small ones.
//
// T is a plain record (trivially copyable and destructible) whose all-zero bytes are its
// value-initialised state. MakeZeroedArray throws std::bad_alloc when memory runs out, like
// std::vector; TryMakeZeroedArray returns an empty array instead, for code that lets no
// exception out.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace common {

struct FreeArray {
  void operator()(void* elements) const { std::free(elements); }
};

template <typename T>
using ZeroedArray = std::unique_ptr<T[], FreeArray>;

template <typename T>
ZeroedArray<T> TryMakeZeroedArray(size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "calloc's zero bytes stand for T only when T is a plain record");
  return ZeroedArray<T>(static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T))));
}

template <typename T>
ZeroedArray<T> MakeZeroedArray(size_t count) {
  ZeroedArray<T> elements = TryMakeZeroedArray<T>(count);
  if (!elements)
    throw std::bad_alloc();
  return elements;
}

}  // namespace common
