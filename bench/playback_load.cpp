// engine_load's work on the back end for a piece shaped like that of a 6-track, 600-bar tab whose
// five guitars a sampled instrument plays (7,320 events, 33,000 plucks with curves, the figures
// the front end's benchmark prints) and for a 200,000-event piece: the JSON
// text parsed, decoded into a load request and built into the engine's timeline, beside the bare
// JSON parse of the same text, the floor the decoding and building add to.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"
#include "engine/control.hpp"
#include "engine/score.hpp"

namespace {

// Notes on eight channels in the order a front end sends them (messages first, then notes), a
// controller every bar on each channel, a click a beat and a pass a bar.
std::string piece_text(std::size_t events, std::size_t plucks = 0) {
  std::string out = R"({"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120],[96000,140]],"events":[)";
  const std::size_t notes = events / 2;
  std::uint64_t end = 0;
  bool first = true;
  auto add = [&](std::uint64_t tick, int status, int channel, int d1, int d2) {
    if (!first) out += ',';
    first = false;
    out += '[' + std::to_string(tick) + ',' + std::to_string(status) + ',' + std::to_string(channel) + ',' +
           std::to_string(d1) + ',' + std::to_string(d2) + ']';
  };
  for (std::size_t bar = 0; bar * 16 < notes; ++bar)
    for (int ch = 0; ch < 8; ++ch) add(bar * 3840, 176, ch, 7, 100);
  for (std::size_t i = 0; i < notes; ++i) {
    const std::uint64_t tick = (i / 8) * 240;
    const int ch = static_cast<int>(i % 8);
    add(tick, 144, ch, 40 + static_cast<int>(i % 24), 90);
    add(tick + 200, 128, ch, 40 + static_cast<int>(i % 24), 0);
    end = tick + 240;
  }
  out += R"(],"clicks":[)";
  for (std::uint64_t t = 0; t < end; t += 960)
    out += (t ? ",[" : "[") + std::to_string(t) + (t % 3840 ? ",false]" : ",true]");
  out += R"(],"passes":[)";
  for (std::uint64_t t = 0; t < end; t += 3840) out += (t ? "," : "") + std::to_string(t);
  out += R"(],"plucks":[)";
  for (std::size_t i = 0; i < plucks; ++i) {
    const std::string tick = std::to_string((i / 6) * 480);
    const std::string bend = i % 5 == 0 ? "[" + tick + ",0],[" + std::to_string((i / 6) * 480 + 200) + ",100]" : "";
    out += (i ? ",{" : "{") + std::string(R"("tick":)") + tick + R"(,"endTick":)" +
           std::to_string((i / 6) * 480 + 400) + R"(,"channel":0,"string":)" + std::to_string(1 + i % 6) +
           R"(,"key":)" + std::to_string(40 + i % 24) +
           R"(,"velocity":95,"technique":0,"stroke":0,"cue":"start","gain":1,"letRing":false,"vibrato":0,"curve":[)" +
           bend + "]}";
  }
  out += R"(],"sampled":[[0,0],[1,0]]})";
  return out;
}

void load(benchmark::State& state, std::size_t events, std::size_t plucks) {
  const std::string text = piece_text(events, plucks);
  for (auto _ : state) {
    auto json = quav::parse_json_strict(text);
    auto request = quav::engine::load_request_from_json(*json);
    auto piece = quav::engine::build_piece(std::move(*request));
    benchmark::DoNotOptimize(piece);
  }
  state.counters["json_bytes"] = static_cast<double>(text.size());
}

void parse_only(benchmark::State& state, std::size_t events, std::size_t plucks) {
  const std::string text = piece_text(events, plucks);
  for (auto _ : state) {
    auto json = quav::parse_json_strict(text);
    benchmark::DoNotOptimize(json);
  }
}

void BM_EngineLoadTabPiece(benchmark::State& s) { load(s, 7320, 33000); }
void BM_JsonParseTabPiece(benchmark::State& s) { parse_only(s, 7320, 33000); }
void BM_EngineLoad200kEvents(benchmark::State& s) { load(s, 200000, 0); }
void BM_JsonParse200kEvents(benchmark::State& s) { parse_only(s, 200000, 0); }

}  // namespace

BENCHMARK(BM_EngineLoadTabPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseTabPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad200kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse200kEvents)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
