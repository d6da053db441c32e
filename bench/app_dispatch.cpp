// The cost of one main-thread command through the dispatcher (name match, argument decode, answer)
// beside the same work called directly: the handler without the name match, and the typed call
// with no JSON at all.
#include <benchmark/benchmark.h>

#include "app/dispatch/dispatch.hpp"
#include "app/playback/audio.hpp"
#include "shell/fake_host.hpp"

namespace {

using namespace quav;
using namespace quav::app;

// An engine queue that takes everything and keeps nothing.
class SinkPort : public AudioOutputPort {
 public:
  Status push_locked(engine::EngineCommand c) override {
    benchmark::DoNotOptimize(c.word);
    return {};
  }
  std::string description() const override { return "sink"; }
};

// host is declared before app because app's constructor takes it; members are destroyed in reverse
// order, so it also outlives app.
struct Fixture {
  Fixture() : app(host, generate_context(), AppPaths{}, services()) {
    app.manage(std::make_shared<Audio>(std::make_unique<SinkPort>()));
  }
  static Services services() {
    Services s = default_services();
    s.task_threads = 1;
    s.blocking_threads = 1;
    return s;
  }
  shell::FakeHost host;
  App app;
};

// Built on first use and shared by the benchmarks, so the library's repeated calls of a benchmark
// function do not construct a new App each time.
Fixture& fixture() {
  static Fixture f;
  return f;
}

constexpr const char* kName = "engine_set_click_gain";
constexpr const char* kBody = R"({"gain":0.5})";

// The callback holds a reference to the counter, so answers must outlive the reply.
shell::Reply counting_reply(std::size_t& answers) {
  return shell::Reply([&answers](shell::Answer a) {
    benchmark::DoNotOptimize(a.kind);
    ++answers;
  });
}

// Times the whole path through invoke_handler. Building the Request is inside the loop here and in
// BM_HandlerCalledDirectly, so that cost cancels out when the two are compared.
void BM_DispatchMainThreadCommand(benchmark::State& state) {
  auto& f = fixture();
  std::size_t answers = 0;
  for (auto _ : state) {
    Request r{kName, shell::CommandBody::json(kBody), counting_reply(answers)};
    benchmark::DoNotOptimize(invoke_handler(f.app, std::move(r)));
  }
  // Each iteration must have been answered exactly once by the time the loop ends; a late or
  // doubled answer fails the run too.
  if (answers != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_DispatchMainThreadCommand);

// The command is looked up once before the loop, which leaves the name match out of the timing.
void BM_HandlerCalledDirectly(benchmark::State& state) {
  auto& f = fixture();
  const Command* command = find_command(kName);
  std::size_t answers = 0;
  for (auto _ : state) {
    Request r{kName, shell::CommandBody::json(kBody), counting_reply(answers)};
    command->handler(f.app, r, *command);
  }
}
BENCHMARK(BM_HandlerCalledDirectly);

// Sends the same gain, 0.5, that kBody carries, with the Audio state fetched before timing starts.
void BM_TypedCallWithoutJson(benchmark::State& state) {
  auto& f = fixture();
  auto audio = f.app.state<Audio>();
  for (auto _ : state) {
    auto st = send_engine_command(*audio, engine::EngineCommand::set_click_gain(0.5f));
    benchmark::DoNotOptimize(st.ok());
  }
}
BENCHMARK(BM_TypedCallWithoutJson);

// Cycles through the names so that the lookup is not timed on a single string. The mask 3 works
// because there are four names; another array size needs a different way to wrap the index.
void BM_NameMatchOnly(benchmark::State& state) {
  const std::string names[] = {"engine_set_click_gain", "library_set_exercise_current_bpm", "platform", "Engine_play"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(find_command(names[i++ & 3]));
}
BENCHMARK(BM_NameMatchOnly);

}  // namespace

BENCHMARK_MAIN();
