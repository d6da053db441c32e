// engine_load's work on the back end for a piece shaped like that of a 6-track, 600-bar tab whose
// five guitars a sampled instrument plays (7,320 events, 33,000 plucks with curves, the figures
// the front end's benchmark prints) and for a 200,000-event piece: the JSON text parsed, decoded
// into a load request and built into the engine's timeline, beside the bare JSON parse of the same
// text (the floor the decoding and building add to) and the stock DOM parser's parse of it. The tab
// piece is read with its plucks as the front end sends them (lists of values) and named (objects),
// which the command accepts too.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"
#include "engine/control.hpp"
#include "engine/score.hpp"

namespace {

enum class Plucks { Lists, Named };

// Notes on eight channels in the order a front end sends them (messages first, then notes), a
// controller every bar on each channel, a click a beat and a pass a bar.

std::string piece_text(std::size_t events, std::size_t plucks = 0, Plucks form = Plucks::Lists) {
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
    const std::string end_tick = std::to_string((i / 6) * 480 + 400);
    const std::string string = std::to_string(1 + i % 6);
    const std::string key = std::to_string(40 + i % 24);
    out += i ? "," : "";
    if (form == Plucks::Lists)
      out += "[" + tick + "," + end_tick + ",0," + string + "," + key + R"(,95,0,0,"start",1,false,0,[)" + bend + "]]";
    else
      out += std::string(R"({"tick":)") + tick + R"(,"endTick":)" + end_tick + R"(,"channel":0,"string":)" + string +
             R"(,"key":)" + key +
             R"(,"velocity":95,"technique":0,"stroke":0,"cue":"start","gain":1,"letRing":false,"vibrato":0,"curve":[)" +
             bend + "]}";
  }
  out += R"(],"sampled":[[0,0],[1,0]]})";
  return out;
}

void load(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto json = quav::parse_json_strict(text);
    auto request = quav::engine::load_request_from_json(*json);
    auto piece = quav::engine::build_piece(std::move(*request));
    benchmark::DoNotOptimize(piece);
  }
  state.counters["json_bytes"] = static_cast<double>(text.size());
}

void parse_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto json = quav::parse_json_strict(text);
    benchmark::DoNotOptimize(json);
  }
}

void stock_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
}

const std::string& tab_piece() {
  static const std::string text = piece_text(7320, 33000);
  return text;
}
const std::string& tab_piece_named() {
  static const std::string text = piece_text(7320, 33000, Plucks::Named);
  return text;
}
const std::string& events_piece() {
  static const std::string text = piece_text(200000);
  return text;
}

void BM_EngineLoadTabPiece(benchmark::State& s) { load(s, tab_piece()); }
void BM_JsonParseTabPiece(benchmark::State& s) { parse_only(s, tab_piece()); }
void BM_StockParseTabPiece(benchmark::State& s) { stock_parse(s, tab_piece()); }
void BM_EngineLoadTabPieceNamed(benchmark::State& s) { load(s, tab_piece_named()); }
void BM_JsonParseTabPieceNamed(benchmark::State& s) { parse_only(s, tab_piece_named()); }
void BM_StockParseTabPieceNamed(benchmark::State& s) { stock_parse(s, tab_piece_named()); }
void BM_EngineLoad200kEvents(benchmark::State& s) { load(s, events_piece()); }
void BM_JsonParse200kEvents(benchmark::State& s) { parse_only(s, events_piece()); }
void BM_StockParse200kEvents(benchmark::State& s) { stock_parse(s, events_piece()); }

}  // namespace

BENCHMARK(BM_EngineLoadTabPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseTabPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockParseTabPiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoadTabPieceNamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseTabPieceNamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockParseTabPieceNamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad200kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse200kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockParse200kEvents)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
