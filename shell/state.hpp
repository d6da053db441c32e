#pragma once
// Application-wide objects looked up by type: one object of each type, registered at start,
// found by the command handlers.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace quav::shell {

class StateRegistry {
 public:
  // Registers `value` as the one object of type T. A second registration of the same type replaces
  // nothing and returns false, so a handler that already holds the first keeps seeing the same object.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock lock(mutex_);
    return entries_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The object of type T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool has() const {
    return get<T>() != nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace quav::shell
