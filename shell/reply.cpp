#include "shell/reply.hpp"

#include <atomic>
#include <utility>

namespace quav::shell {

struct Reply::Core {
  explicit Core(Sink s) : sink(std::move(s)) {}
  std::atomic<bool> answered{false};
  Sink sink;

  // The first caller to flip the flag owns the sink; everyone after it is ignored.
  void deliver(Answer answer) {
    if (answered.exchange(true, std::memory_order_acq_rel)) return;
    Sink s = std::move(sink);
    sink = nullptr;
    if (s) s(std::move(answer));
  }
};

Reply::Reply(Sink sink) : core_(std::make_shared<Core>(std::move(sink))) {}

Reply::Reply(Reply&& other) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The Reply being overwritten is destroyed in effect, so it answers its own call first.
    if (core_ && !core_->answered.load(std::memory_order_acquire)) {
      try {
        reject(kDropped);
      } catch (...) {}
    }
    core_ = std::move(other.core_);
  }
  return *this;
}

Reply::~Reply() {
  if (!core_ || core_->answered.load(std::memory_order_acquire)) return;
  try {
    reject(kDropped);
  } catch (...) {
    // A destructor may be running during unwinding; a failing sink must not end the process.
  }
}

void Reply::resolve(nlohmann::ordered_json value) {
  if (!core_) return;
  Answer a;
  a.kind = Answer::Kind::Json;
  a.json = std::move(value);
  core_->deliver(std::move(a));
}

void Reply::resolve_bytes(std::vector<std::uint8_t> bytes) {
  if (!core_) return;
  Answer a;
  a.kind = Answer::Kind::Bytes;
  a.bytes = std::move(bytes);
  core_->deliver(std::move(a));
}

void Reply::reject(nlohmann::ordered_json error) {
  if (!core_) return;
  Answer a;
  a.kind = Answer::Kind::Error;
  a.json = std::move(error);
  core_->deliver(std::move(a));
}

bool Reply::answered() const { return !core_ || core_->answered.load(std::memory_order_acquire); }

}  // namespace quav::shell
