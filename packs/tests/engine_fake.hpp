#pragma once
// An engine link for the tests: a settable rate, the pushed commands kept, an optional hook
// that runs inside the push (to change the rate or start a rival request), captured logs.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sampler/sampler.hpp"
#include "packs/engine_link.hpp"

namespace quav::packs::testing {

class FakeEngine final : public EngineLink {
 public:
  std::atomic<std::uint32_t> rate{48000};
  std::atomic<bool> full{false};
  std::function<void()> inside_push;  // runs once, at the next push, before its checks
  std::atomic<int> gm_waits{0};

  std::uint32_t sample_rate() override { return rate; }
  Push push_for_rate(std::uint32_t r, engine::EngineCommand command, const std::function<bool()>& current,
                     std::uint32_t* now) override {
    if (auto hook = std::exchange(inside_push, nullptr)) hook();
    std::lock_guard lock(mutex_);
    ++attempts;
    *now = rate;
    if (rate == 0) return Push::NoOutput;
    if (r != rate) return Push::RateChanged;
    if (current && !current()) return Push::Superseded;
    if (full) return Push::QueueFull;
    pushed.push_back(std::move(command));
    return Push::Pushed;
  }
  void wait_for_gm_bank(std::chrono::milliseconds) override { ++gm_waits; }

  std::size_t pushes() {
    std::lock_guard lock(mutex_);
    return pushed.size();
  }
  sampler::Sampler& sampler(std::size_t i) {
    std::lock_guard lock(mutex_);
    return *dynamic_cast<sampler::Sampler*>(pushed.at(i).object.get<engine::Sampler>());
  }
  engine::CommandKind kind(std::size_t i) {
    std::lock_guard lock(mutex_);
    return pushed.at(i).kind;
  }

  int attempts = 0;
  std::vector<engine::EngineCommand> pushed;

 private:
  std::mutex mutex_;
};

struct Logs {
  std::mutex mutex;
  std::vector<std::tuple<LogLevel, std::string, std::string>> lines;

  LogFn fn() {
    return [this](LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.emplace_back(level, std::string(target), std::string(text));
    };
  }
  std::vector<std::string> texts(LogLevel level) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [l, target, text] : lines)
      if (l == level) out.push_back(text);
    return out;
  }
};

}  // namespace quav::packs::testing
