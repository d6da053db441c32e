/*
 * Queues commands while the gate holds, then passes them to a handler or rejects them. One mutex
 * covers the state, the failure text and the queue. It is released before a handler or a reply
 * runs, so either may call the gate again.
 */
#include "shell/command_gate.hpp"

#include <utility>

namespace quav::shell {

namespace {

// An empty failure would read as an open gate; no start fails without a reason, but in case.
constexpr const char* kNoStart = "the application did not start";

void dispatch(std::string name, CommandBody body, Reply reply, const Host::CommandHandler& handler) {
  if (!handler) return reply.reject("Command " + name + " not found");
  handler(std::move(name), std::move(body), std::move(reply));
}

}  // namespace

void CommandGate::hold() {
  std::lock_guard lock(mutex_);
  // A failed gate stays failed, and holding twice changes nothing.
  if (state_ == State::Open) state_ = State::Holding;
}

bool CommandGate::holding() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Holding;
}

void CommandGate::pass(std::string name, CommandBody body, Reply reply, const Host::CommandHandler& handler) {
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::Holding: held_.push_back({std::move(name), std::move(body), std::move(reply)}); return;
      case State::Failed: failure = failure_; break;
      case State::Open: break;
    }
  }
  if (!failure.empty()) return reply.reject(failure);
  dispatch(std::move(name), std::move(body), std::move(reply), handler);
}

void CommandGate::open(const Host::CommandHandler& handler) {
  for (;;) {
    std::optional<Held> next;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Holding) return;
      // The gate opens only when the queue is seen empty under the same lock. A command arriving
      // during a dispatch joins the back of the queue and cannot overtake older ones.
      if (held_.empty()) {
        state_ = State::Open;
        return;
      }
      next.emplace(std::move(held_.front()));
      held_.pop_front();
    }
    dispatch(std::move(next->name), std::move(next->body), std::move(next->reply), handler);
  }
}

void CommandGate::fail(const std::string& text) {
  std::deque<Held> held;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Failed;
    failure_ = text.empty() ? std::string(kNoStart) : text;
    held.swap(held_);
  }
  for (Held& h : held) h.reply.reject(text.empty() ? std::string(kNoStart) : text);
}

}  // namespace quav::shell
