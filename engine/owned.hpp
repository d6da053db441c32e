#pragma once
// A type-erased owning pointer: the data and its type's destroy operation. Moving one
// never allocates, so the audio thread can hand objects back without freeing them.
#include <memory>
#include <utility>

namespace quav::engine {

class OwnedObject {
 public:
  OwnedObject() = default;
  template <class T>
  explicit OwnedObject(std::unique_ptr<T> p)
      : ptr_(p.release()), destroy_([](void* q) { delete static_cast<T*>(q); }) {}
  OwnedObject(OwnedObject&& o) noexcept : ptr_(o.ptr_), destroy_(o.destroy_) {
    o.ptr_ = nullptr;
    o.destroy_ = nullptr;
  }
  OwnedObject& operator=(OwnedObject&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = std::exchange(o.ptr_, nullptr);
      destroy_ = std::exchange(o.destroy_, nullptr);
    }
    return *this;
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  ~OwnedObject() { reset(); }

  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_ && destroy_) destroy_(ptr_);
    ptr_ = nullptr;
    destroy_ = nullptr;
  }
  // Takes ownership back as the type the object was made from; the caller knows it by
  // the command kind that carried it.
  template <class T>
  std::unique_ptr<T> take() {
    destroy_ = nullptr;
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(ptr_, nullptr)));
  }
  template <class T>
  T* get() const {
    return static_cast<T*>(ptr_);
  }

 private:
  void* ptr_ = nullptr;
  void (*destroy_)(void*) = nullptr;
};

}  // namespace quav::engine
