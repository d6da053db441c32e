#pragma once
// Storage on whole cache lines, in every copy as in the original, so that vector loads of the
// data never straddle two lines (a straddling load costs two).
#include <cstddef>
#include <new>
#include <vector>

namespace quav {

template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kLine); }
  friend bool operator==(const LineAllocator&, const LineAllocator&) { return true; }
};

using LineFloats = std::vector<float, LineAllocator<float>>;

}  // namespace quav
