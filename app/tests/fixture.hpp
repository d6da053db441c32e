#pragma once
// A whole application on a FakeHost, its folders in a fresh temporary profile.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/lib.hpp"
#include "app/library/library_state.hpp"
#include "app/playback/audio.hpp"
#include "app/reports/crash.hpp"
#include "app/reports/report.hpp"
#include "base/json.hpp"
#include "base/test_support/temp_dir.hpp"
#include "shell/fake_host.hpp"
#include "shell/log.hpp"

namespace quav::app::testing {

using quav::test_support::TempDir;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The application log under a profile folder.
inline std::string log_text(const TempDir& dir) { return slurp(dir.path() / "logs" / "Quavelin.log"); }

// A string as a JSON string literal, quotes and escapes included.
inline std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

inline void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// What one queued command carried: its kind and fields, the metronome block, and a copy of the
// audition it brought.
struct SentCommand {
  engine::CommandKind kind{};
  std::uint8_t arg = 0;
  std::uint32_t word = 0;
  std::uint64_t a = 0, b = 0, c = 0;
  engine::MetronomeSettings metronome{};
  std::optional<engine::Audition> audition;
};

// A queue that takes `capacity` commands and records them whole. Whatever a command owns goes
// when the push returns, taken or not.
class FakePort : public AudioOutputPort {
 public:
  explicit FakePort(std::size_t capacity = 256) : capacity_(capacity) {}
  Status push_locked(engine::EngineCommand c) override {
    std::lock_guard lock(mu);
    if (sent.size() >= capacity_) return err(kEngineQueueFull);
    SentCommand s{c.kind, c.arg, c.word, c.a, c.b, c.c, c.metronome, std::nullopt};
    if (c.kind == engine::CommandKind::StartAudition) s.audition = *c.object.get<engine::Audition>();
    sent.push_back(std::move(s));
    return {};
  }
  std::string description() const override { return "Fake Out · 48000 Hz · buffer 128"; }
  std::optional<std::string> missing_device() const override { return missing; }
  std::optional<std::string> missing;
  std::mutex mu;
  std::vector<SentCommand> sent;

 private:
  std::size_t capacity_;
};

struct Fakes {
  FakePort* port = nullptr;  // set when the audio output opened
  std::vector<int> ended;    // statuses given to end_process
};

struct Options {
  bool audio = true;
  bool library = true;
  bool logs = true;
  std::size_t port_capacity = 256;
  std::chrono::milliseconds flush_timeout{2000};
  std::vector<std::string> arguments{"quavelin"};
  // Unset: a loopback address nothing answers, so no test reaches the real service.
  std::optional<AnalyticsEndpoint> analytics{};
  std::optional<std::string> market_base{};
  // Unset: the same kind of address, never the maker's real API.
  std::optional<std::string> maker_api{};
};

class TestApp {
 public:
  explicit TestApp(const std::filesystem::path& profile, Options o = {}) {
    AppPaths paths;
    paths.config = profile / "config";
    paths.data = profile / "data";
    paths.cache = profile / "cache";
    paths.resources = profile / "resources";
    if (o.logs) paths.logs = profile / "logs";
    shell::Logger::init(paths.logs.value_or(std::filesystem::path{}), "Quavelin", std::nullopt);
    Services s;
    // A feed nobody answers: a check started by a test fails at once instead of going out.
    s.updater = updates::UpdaterSettings{"https://127.0.0.1:9", "", true};
    if (o.audio) {
      s.open_audio = [this,
                      cap = o.port_capacity](const SavedOutput& saved) -> Result<std::unique_ptr<AudioOutputPort>> {
        auto p = std::make_unique<FakePort>(cap);
        // A saved device the fake never has: the default plays instead.
        if (saved.device) p->missing = saved.device->name;
        fakes.port = p.get();
        return std::unique_ptr<AudioOutputPort>(std::move(p));
      };
    } else {
      s.open_audio = [](const SavedOutput&) -> Result<std::unique_ptr<AudioOutputPort>> {
        return err("no output device");
      };
    }
    // The real library file in the profile's data folder, or one that fails to open.
    if (o.library) {
      s.open_library = &open_library_store;
    } else {
      s.open_library = [](const std::filesystem::path&) -> Result<library::Library> {
        return err("database disk image is malformed");
      };
    }
    s.describe_computer = [] {
      ComputerDescription d;
      d.os_version = "Debian 12 (6.1.0)";
      d.model = "Test Box";
      d.chip = "Test CPU";
      d.memory = "16 GB";
      return d;
    };
    s.end_process = [this](int status) { fakes.ended.push_back(status); };
    s.arguments = o.arguments;
    s.current_dir = profile;
    s.flush_timeout = o.flush_timeout;
    s.analytics = o.analytics.value_or(AnalyticsEndpoint{"https://127.0.0.1:9", "phc_test"});
    s.market_base = o.market_base.value_or("https://127.0.0.1:9");
    s.maker_api = o.maker_api.value_or("https://127.0.0.1:9");
    s.task_threads = 2;
    s.blocking_threads = 2;
    app = std::make_unique<App>(host, generate_context(), paths, std::move(s));
    install_handlers(*app);
  }
  ~TestApp() {
    app.reset();
    uninstall_panic_recorder();
    shell::Logger::reset();
  }

  Status setup() { return setup_app(*app); }

  shell::Answer call(const std::string& name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    return wait(host.invoke_json(name, args));
  }
  shell::Answer call_bytes(const std::string& name, std::vector<std::uint8_t> bytes) {
    return wait(host.invoke(name, shell::CommandBody::bytes(std::move(bytes))));
  }
  static shell::Answer wait(std::future<shell::Answer> f) {
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      return {};
    }
    return f.get();
  }

  shell::FakeHost host;
  Fakes fakes;
  std::unique_ptr<App> app;
};

// Calls `name` through a handler whose library statement throws `message` while it holds the
// library's lock, as a statement that ran out of memory would; answered as the dispatcher answers.
inline shell::Answer call_throwing_statement(App& app, const std::string& name, std::string message) {
  static std::string thrown;
  thrown = std::move(message);
  constexpr Handler throwing = [](App& a, Request& request, const Command&) {
    auto state = take_state<LibraryState>(a, request, "state");
    if (!state) return;
    (void)with_library(*state, [](const library::Library&) { throw std::runtime_error(thrown); });
  };
  std::promise<shell::Answer> answered;
  auto answer = answered.get_future();
  dispatch_command(app, Command{name, Exec::Main, throwing, ""},
                   Request{name, shell::CommandBody::json("{}"),
                           shell::Reply([&](shell::Answer a) { answered.set_value(std::move(a)); })});
  return TestApp::wait(std::move(answer));
}

// The answer's JSON when it resolved, or "rejected: <error>".
inline std::string show(const shell::Answer& a) {
  if (a.kind == shell::Answer::Kind::Error)
    return "rejected: " + (a.json.is_string() ? a.json.get<std::string>() : a.json.dump());
  if (a.kind == shell::Answer::Kind::Bytes) return "bytes";
  return a.json.dump();
}

}  // namespace quav::app::testing
