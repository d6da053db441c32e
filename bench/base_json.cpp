// The strict reader against the stock DOM parser on the same text: the cost of catching repeated
// keys while reading.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"

namespace {

// A small nested object, where the fixed cost of a call weighs more than the cost per byte.
std::string command_args() {
  return R"({"id":"0190f3a2-b4c5-7d2e-8f00-1a2b3c4d5e6f","practice":{"speed":0.85,"loop":{"start":1920,"end":7680},)"
         R"("countIn":true,"tracks":[1,2,3,4]},"title":"Blues in A","artist":"Someone","favorite":false})";
}

// An array of 2000 flat objects with the same six keys, so key checking recurs in each small
// object. Entry 17 has tick 4080, channel 1 and data1 57.
std::string big_document() {
  std::string s = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) s += ',';
    s += R"({"tick":)" + std::to_string(i * 240) + R"(,"status":144,"channel":)" + std::to_string(i % 16) +
         R"(,"data1":)" + std::to_string(40 + i % 40) + R"(,"data2":100,"gain":0.75})";
  }
  return s + "]";
}

void BM_StrictSmall(benchmark::State& st) {
  auto text = command_args();
  // The text is built outside the loop, so only parsing and freeing the result are timed.
  // DoNotOptimize keeps the unused result from being optimised away.
  for (auto _ : st) benchmark::DoNotOptimize(quav::parse_json_strict(text));
}
void BM_StockSmall(benchmark::State& st) {
  auto text = command_args();
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
void BM_StrictLarge(benchmark::State& st) {
  auto text = big_document();
  for (auto _ : st) benchmark::DoNotOptimize(quav::parse_json_strict(text));
  // The total bytes parsed over all iterations, from which the library reports throughput.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
void BM_StockLarge(benchmark::State& st) {
  auto text = big_document();
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

BENCHMARK(BM_StrictSmall);
BENCHMARK(BM_StockSmall);
BENCHMARK(BM_StrictLarge);
BENCHMARK(BM_StockLarge);

}  // namespace

BENCHMARK_MAIN();
