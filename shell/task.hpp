#pragma once
// A callable to run once somewhere else. Unlike std::function it may own move-only captures, so a
// task can carry the Reply of the command it answers.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quav::shell {

class Task {
 public:
  Task() = default;
  Task(std::nullptr_t) {}
  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, Task> && std::is_invocable_v<D&>>>
  Task(F&& f) {
    if constexpr (std::is_same_v<D, std::function<void()>> || std::is_pointer_v<D>) {
      if (!f) return;  // an empty function gives an empty task
    }
    impl_ = std::make_unique<Model<D>>(std::forward<F>(f));
  }
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const { return impl_ != nullptr; }
  // Runs the callable; an empty task does nothing.
  void operator()() {
    if (impl_) impl_->call();
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : f(std::forward<G>(g)) {}
    void call() override { std::invoke(f); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace quav::shell
