#include "app/usage/queue.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/reports/report.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "shell/log.hpp"
#include "usage/queue.hpp"
#include "usage/sender.hpp"

namespace quav::app {
namespace {

void log_usage(usage::LogLevel level, std::string_view target, std::string_view message) {
  switch (level) {
    case usage::LogLevel::Info: return shell::log_info(target, message);
    case usage::LogLevel::Warn: return shell::log_warn(target, message);
    case usage::LogLevel::Error: return shell::log_error(target, message);
  }
}

usage::DeviceContext device_context(Reports& reports) {
  usage::DeviceContext d{reports.version,        reports.computer.os,   reports.computer.os_version,
                         reports.computer.model, reports.computer.chip, reports.computer.memory,
                         std::nullopt,           usage::timezone_name()};
  if (auto g = reports.language.lock(); !g.poisoned()) d.language = *g;
  return d;
}

}  // namespace

void start_usage_queue(App& app) {
  auto state = app.state<Usage>();
  auto sharing = app.state<Sharing>();
  auto reports = app.state<Reports>();
  if (!state || !sharing || !reports || !state->waiting_folder || state->endpoint.origin.empty()) return;
  const usage::AnalyticsEndpoint endpoint =
      usage::AnalyticsService{state->endpoint.origin, state->endpoint.project_key};
  const std::filesystem::path folder = *state->waiting_folder;
  usage::ConsentSnapshot consent = [sharing] {
    SharingSnapshot s = sharing_snapshot(*sharing);
    return usage::Consent{s.id, s.usage_statistics};
  };
  auto run_lock = std::make_shared<std::mutex>();
  auto channel = std::make_shared<usage::QueueChannel>();

  usage::QueueConfig config;
  config.channel = channel;
  config.snapshot = consent;
  config.folder = folder;
  config.log = log_usage;
  // A thread of its own per run, holding only shared states: a run may outlive the App's runtime.
  config.start_sender = [endpoint, folder, consent, run_lock, reports] {
    std::thread([=] {
      usage::send_usage({folder, endpoint, run_lock.get(), consent, device_context(*reports), log_usage});
    }).detach();
  };
  // Ends after the exit's flush, or once the Usage state (and with it the sending end) is gone.
  std::thread([config = std::move(config)]() mutable {
    pthread_setname_np(pthread_self(), "usage");
    usage::run_usage_queue(std::move(config));
  }).detach();

  const std::string version = reports->version, os = reports->computer.os, os_version = reports->computer.os_version;
  auto g = state->sender.lock();
  if (g.poisoned()) return;
  struct SendingEnd {
    std::shared_ptr<usage::QueueChannel> channel;
    ~SendingEnd() { channel->close_senders(); }
  };
  std::shared_ptr<SendingEnd> end(new SendingEnd{channel});
  *g = [end, channel, version, os, os_version](UsageMessage message) {
    if (auto* flush = std::get_if<UsageFlush>(&message)) return channel->send(usage::FlushQueue{flush->done});
    if (std::holds_alternative<UsageClear>(message)) return channel->send(usage::ClearWaiting{});
    auto& e = std::get<UsageEvent>(message);
    return channel->send(usage::Recorded{std::move(e.id), std::move(e.time), std::move(e.name), std::move(e.props),
                                         std::move(e.run_id), std::move(e.screen), version, os, os_version, "release",
                                         usage::timezone_name()});
  };
}

}  // namespace quav::app
