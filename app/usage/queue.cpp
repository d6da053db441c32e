#include "app/usage/queue.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/reports/report.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "base/fs.hpp"
#include "net/http_client.hpp"
#include "shell/log.hpp"
#include "usage/queue.hpp"
#include "usage/sender.hpp"

namespace quav::app {
namespace {

usage::DeviceContext device_context(Reports& reports) {
  usage::DeviceContext d{reports.version,        reports.computer.os,   reports.computer.os_version,
                         reports.computer.model, reports.computer.chip, reports.computer.memory,
                         std::nullopt,           usage::timezone_name()};
  if (auto g = reports.language.lock(); !g.poisoned()) d.language = *g;
  return d;
}

// The sender runs, each a thread of its own: finished ones are joined as new ones start, and the
// rest when the Usage state goes.
class SenderRuns {
 public:
  void start(std::function<void()> run) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = runs_.erase(it);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    runs_.push_back({std::thread([run = std::move(run), done] {
                       run();
                       done->store(true);
                     }),
                     done});
  }
  void close_and_join() {
    std::list<Run> runs;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      runs.swap(runs_);
    }
    for (auto& r : runs) join_unless_self(r.thread);
  }
  static void join_unless_self(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }

 private:
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::list<Run> runs_;
};

struct UsageThreads {
  std::shared_ptr<SenderRuns> runs;
  std::thread queue;
  ~UsageThreads() {
    // The sending end is already gone, so the queue rolls and returns; no run starts after it.
    SenderRuns::join_unless_self(queue);
    runs->close_and_join();
  }
};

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
  config.log = log_usage_line;
  auto runs = std::make_shared<SenderRuns>();
  // A thread of its own per run, holding only shared states: a run may outlive the App's runtime.
  config.start_sender = [endpoint, folder, consent, run_lock, reports, runs] {
    runs->start([=] {
      usage::send_usage({folder, endpoint, run_lock.get(), consent, device_context(*reports), log_usage_line});
    });
  };
  auto threads = std::make_shared<UsageThreads>();
  threads->runs = runs;
  // Ends after the exit's flush, or once the Usage state (and with it the sending end) is gone.
  threads->queue = std::thread([config = std::move(config)]() mutable {
    pthread_setname_np(pthread_self(), "usage");
    usage::run_usage_queue(std::move(config));
  });
  state->threads = threads;

  const std::string version = reports->version, os = reports->computer.os, os_version = reports->computer.os_version;
  auto g = state->sender.lock();
  if (g.poisoned()) {
    channel->close_senders();  // no sending end: the queue thread ends rather than waits to be joined
    return;
  }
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

void use_test_analytics(Services& services) {
  const char* origin = std::getenv("QUAV_TEST_ANALYTICS");
  if (!origin || std::string_view(origin).rfind("https://", 0) != 0) return;
  const char* key = std::getenv("QUAV_TEST_ANALYTICS_KEY");
  services.analytics = AnalyticsEndpoint{origin, key ? key : ""};
  // The maker's API of the same test run, when it names one.
  if (const char* api = std::getenv("QUAV_TEST_MAKER_API"); api && std::string_view(api).rfind("https://", 0) == 0)
    services.maker_api = api;
  if (const char* ca = std::getenv("QUAV_TEST_CA"))
    if (auto pem = read_file(ca, 1 << 20)) net::trust_extra_ca(std::move(*pem));
}

}  // namespace quav::app
