// The whole application on a private PulseAudio server, with its real output and device layer:
// a shipped pack instrument prepared and played through the engine is heard on the sink's
// monitor at its pitches and times, the drum beats play once the shipped kit is installed, and
// the tuner reads a tone played into a sink from that sink's monitor.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "app/tests/fixture.hpp"
#include "base/test_support/pulse_server.hpp"
#include "tuner/pitch.hpp"

extern char** environ;

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using test_support::PulseServer;
using testing::show;
using testing::TempDir;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;

// The application as `quavelin` builds it, on a fake window host, its folders in a profile and
// its resources those of the source tree (the shipped packs included).
struct PulseApp {
  TempDir dir;
  shell::FakeHost host;
  std::unique_ptr<App> app;

  PulseApp() {
    AppPaths paths;
    paths.config = dir.path() / "config";
    paths.data = dir.path() / "data";
    paths.cache = dir.path() / "cache";
    paths.logs = dir.path() / "logs";
    paths.resources = std::filesystem::path(QUAV_SOURCE_RESOURCES);
    shell::Logger::init(*paths.logs, "Quavelin", std::nullopt);
    Services s = default_services();
    s.end_process = [](int) {};
    s.arguments = {"quavelin"};
    app = std::make_unique<App>(host, generate_context(), paths, std::move(s));
    install_handlers(*app);
  }
  ~PulseApp() {
    app.reset();
    uninstall_panic_recorder();
    shell::Logger::reset();
  }

  // Answers while the main thread keeps running, as the real loop would.
  shell::Answer call(const std::string& name, const ordered_json& args = ordered_json::object(),
                     std::chrono::milliseconds most = 90s) {
    auto answer = host.invoke_json(name, args);
    const auto end = std::chrono::steady_clock::now() + most;
    while (answer.wait_for(5ms) != std::future_status::ready) {
      host.run_until_idle();
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << name << ": no answer";
        return {};
      }
    }
    return answer.get();
  }
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds most = 10s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
      host.run_until_idle();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void pump_for(std::chrono::milliseconds span) {
    (void)pump_until([] { return false; }, span);
  }
  std::uint64_t underruns() {
    auto audio = app->state<Audio>();
    auto* output = audio ? audio->engine_output() : nullptr;
    return output ? output->controller().extras()->underruns.load() : 0;
  }
};

// A PulseAudio client program (parec, pacat) run by the shell until stopped.
class PulseClient {
 public:
  explicit PulseClient(const std::string& command) {
    const std::string cmd = "exec " + command;
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~PulseClient() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

constexpr const char* kRawMono = " --raw --format=float32le --rate=48000 --channels=1 --latency-msec=10 ";

// A sink's monitor recorded into a file while it lives.
class Recording {
 public:
  Recording(const PulseServer& server, const std::string& sink)
      : file_(server.root() / (sink + ".raw")),
        client_("parec -d " + sink + ".monitor" + kRawMono + "> " + file_.string()) {}
  bool started() const { return client_.started(); }
  std::vector<float> stop() {
    client_.stop();
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::filesystem::path file_;
  PulseClient client_;
};

// A string-like tone (three partials) of ten seconds written for pacat, played into a sink.
std::filesystem::path tone_file(const PulseServer& server, double hz) {
  std::vector<float> samples(10 * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    samples[i] = static_cast<float>(0.2 * (std::sin(w) + 0.5 * std::sin(2 * w + 1) + 0.25 * std::sin(3 * w + 2)));
  }
  const auto path = server.root() / "tone.raw";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return path;
}

double cents(double got, double want) { return 1200.0 * std::log2(got / want); }

// The first moment (seconds into the recording), at or after `from`, from which the tuner's
// detector hears `hz` within 30 cents.
std::optional<double> heard_at(const std::vector<float>& samples, double hz, double from = 0) {
  tuner::PitchDetector detector(kRate, 1);
  std::optional<double> at;
  std::size_t fed = 0;
  const tuner::ReadingSink sink = [&](bool heard, float got) {
    const double now = static_cast<double>(fed) / kRate;
    if (!at && heard && now >= from && std::fabs(cents(got, hz)) <= 30) at = now;
  };
  for (; fed < samples.size() && !at;) {
    const std::size_t n = std::min<std::size_t>(480, samples.size() - fed);
    detector.feed(samples.data() + fed, n, sink);
    fed += n;
  }
  return at;
}

// The start (seconds) of the first 10 ms window, at or after `from`, that is audible and four
// times as loud as the window before it: a note's attack.
std::optional<double> onset_at(const std::vector<float>& samples, double from) {
  constexpr std::size_t kWindow = kRate / 100;
  double before = -1;
  for (std::size_t i = static_cast<std::size_t>(from * kRate); i + kWindow <= samples.size(); i += kWindow) {
    double level = 0;
    for (std::size_t k = i; k < i + kWindow; ++k) level += static_cast<double>(samples[k]) * samples[k];
    level /= kWindow;
    if (before >= 0 && level > 1e-5 && level > 4 * before) return static_cast<double>(i) / kRate;
    before = level;
  }
  return std::nullopt;
}

double mean_square(const std::vector<float>& s) {
  double e = 0;
  for (float v : s) e += static_cast<double>(v) * v;
  return s.empty() ? 0 : e / static_cast<double>(s.size());
}

// The first shipped pack instrument of the role, as the packs index lists it.
std::optional<std::pair<std::string, std::string>> shipped_instrument(const ordered_json& index,
                                                                      std::string_view role) {
  for (const auto& pack : index)
    if (pack["shipped"] == true && pack["broken"].is_null())
      for (const auto& i : pack["instruments"])
        if (i["role"] == role) return std::pair{pack["id"].get<std::string>(), i["id"].get<std::string>()};
  return std::nullopt;
}

TEST(SoundsOnPulse, AShippedGuitarIsHeardAtItsPitchesAndTimes) {
  PulseServer server;
  ASSERT_TRUE(server.start({"speakers rate=48000 channels=2"}));
  PulseApp a;
  ASSERT_TRUE(setup_app(*a.app));
  const auto index = a.call("packs_index");
  ASSERT_EQ(index.kind, shell::Answer::Kind::Json) << show(index);
  const auto guitar = shipped_instrument(index.json, "electric");
  ASSERT_TRUE(guitar) << "no shipped guitar: " << index.json.dump();
  const ordered_json slots = ordered_json::array({{{"pack", guitar->first}, {"instrument", guitar->second}}});
  ASSERT_EQ(show(a.call("packs_prepare", {{"slots", slots}, {"owner", "tab"}})), "[null]");

  // A3 at once, E4 half a second later, on the prepared slot.
  const ordered_json audition = {
      {"notes", ordered_json::array({{{"key", 57}, {"velocity", 100}, {"offsetMs", 0}, {"lengthMs", 400}},
                                     {{"key", 64}, {"velocity", 100}, {"offsetMs", 500}, {"lengthMs", 400}}})},
      {"target", {{"slot", 0}}}};
  // A busy machine can starve the stream: a run with underruns says nothing about the timing,
  // so it is tried again with a larger buffer, and only a clean run is judged.
  std::string starved;
  for (std::uint32_t buffer : {0u, 2048u, 4096u}) {
    if (buffer) {
      ASSERT_EQ(a.call("audio_choose_latency", {{"bufferFrames", buffer}}).kind, shell::Answer::Kind::Json);
    }
    Recording recording(server, "speakers");
    ASSERT_TRUE(recording.started());
    a.pump_for(400ms);
    const std::uint64_t before = a.underruns();
    ASSERT_EQ(show(a.call("engine_audition", audition)), "null");
    a.pump_for(1600ms);
    const std::uint64_t underruns = a.underruns() - before;
    const std::vector<float> samples = recording.stop();
    if (underruns > 0) {
      starved += (starved.empty() ? "" : ", ") + std::to_string(underruns) + " underruns";
      continue;
    }
    ASSERT_GT(samples.size(), kRate) << "the monitor recorded almost nothing";
    // The pitches by the tuner's detector, the times by the attacks.
    const auto first = onset_at(samples, 0);
    ASSERT_TRUE(first) << "nothing heard";
    const auto a3 = heard_at(samples, 220.0, *first);
    ASSERT_TRUE(a3) << "A3 never heard";
    const auto second = onset_at(samples, *first + 0.3);
    ASSERT_TRUE(second) << "no second note";
    EXPECT_NEAR(*second - *first, 0.5, 0.03);
    EXPECT_TRUE(heard_at(samples, 329.628, *second)) << "E4 never heard";
    return;
  }
  GTEST_SKIP() << "the machine could not keep the stream fed, so no timing was measured: " << starved;
}

TEST(SoundsOnPulse, TheDrumBeatsPlayOnTheShippedKitOnceItIsInstalled) {
  PulseServer server;
  ASSERT_TRUE(server.start({"speakers rate=48000 channels=2"}));
  PulseApp a;
  ASSERT_TRUE(setup_app(*a.app));
  ASSERT_TRUE(a.pump_until([&] { return !a.host.emitted_named("beats-kit").empty(); }, 60s)) << "no kit installed";
  const ordered_json kit = a.host.emitted_named("beats-kit").front().payload;
  EXPECT_EQ(show(a.call("beats_kit_pack")), kit.dump());
  const auto index = a.call("packs_index");
  const auto drums = shipped_instrument(index.json, "drums");
  ASSERT_TRUE(drums);
  EXPECT_EQ(kit, drums->first);

  Recording recording(server, "speakers");
  ASSERT_TRUE(recording.started());
  a.pump_for(300ms);
  const ordered_json settings = {{"bpm", 120},
                                 {"beats", 4},
                                 {"accents", ordered_json::array()},
                                 {"subdivision", "none"},
                                 {"sound", "rock-straight-eighths"},
                                 {"skipPercent", 0},
                                 {"countIn", false}};
  ASSERT_EQ(show(a.call("metronome_start", {{"settings", settings}})), "null");
  a.pump_for(2000ms);
  ASSERT_EQ(show(a.call("metronome_stop")), "null");
  const std::vector<float> samples = recording.stop();
  ASSERT_GT(samples.size(), kRate);
  EXPECT_GT(mean_square(samples), 1e-5) << "the beat is not heard";
}

TEST(TunerOnPulseInTheApp, ATonePlayedIntoASinkArrivesAsReadingsOfItsNote) {
  PulseServer server;
  ASSERT_TRUE(server.start({"speakers rate=48000 channels=2", "tuned sink_properties=device.description=Tuned"}));
  PulseApp a;
  ASSERT_TRUE(setup_app(*a.app));
  const auto chosen = a.call("tuner_choose_input", {{"id", "pulse:tuned.monitor"}});
  ASSERT_EQ(chosen.kind, shell::Answer::Kind::Json) << show(chosen);
  PulseClient tone("pacat -d tuned" + std::string(kRawMono) + "< " + tone_file(server, 110.0).string());  // A2
  ASSERT_TRUE(tone.started());
  ASSERT_EQ(a.call("tuner_start").kind, shell::Answer::Kind::Json);

  const auto readings_of_a2 = [&] {
    int n = 0;
    for (const auto& e : a.host.emitted_named("tuner-reading"))
      if (e.payload.is_object() && std::fabs(cents(e.payload["hz"].get<double>(), 110.0)) <= 5) ++n;
    return n;
  };
  EXPECT_TRUE(a.pump_until([&] { return readings_of_a2() >= 5; })) << a.host.emitted_named("tuner-reading").size();
  const auto states = a.host.emitted_named("tuner-state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().payload["heard"]["id"], "pulse:tuned.monitor");

  ASSERT_EQ(show(a.call("tuner_stop")), "null");
  EXPECT_TRUE(a.pump_until([&] {
    const auto s = a.host.emitted_named("tuner-state");
    return s.back().payload["heard"].is_null();
  }));
}

}  // namespace
}  // namespace quav::app
