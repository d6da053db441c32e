// The cabinet convolution (4096 taps, 128-frame blocks) beside FFTConvolver's uniform convolver,
// and a 2 s reverb (96,000 taps) beside the fastest of its two-stage convolvers,
// which the peer tool of /work/shared/peers runs (its `conv` verb; see its README). Both take
// the same impulse and input files; the two sides take turns, several repetitions each, and the
// least CPU time of each counts, as bench_amp_peers does. The error of each side is its largest
// sample difference from a float64 direct convolution, in dB of the reference's peak.
//
// FFTConvolver drops trailing taps under 1e-6, so the impulse here ends well above that and the
// tool's `taps_used` is checked to be the whole of it.
//
// The tool is never linked: it is run as a program, found in $QUAV_PEER_DIR (default
// /work/shared/peers), or named whole by $QUAV_PEER_BENCH. Without it the peer columns print "-".
//
//   bench_convolver_peers [--seconds S] [--reps N]
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/peer_tool.hpp"
#include "engine/tone/convolver.hpp"

namespace {

namespace fs = std::filesystem;
using quav::bench::fmt;
using quav::bench::peer_tool;
using quav::bench::read_f32;
using quav::bench::thread_cpu_s;
using quav::bench::write_f32;
using Json = nlohmann::json;

constexpr std::size_t kBlock = 128;
constexpr int kRate = 48000;
// Output compared with the float64 reference: the first 2 s, every frame for the cabinet and a
// spread of frames for the reverb (a frame of it costs 96,000 products).
constexpr std::size_t kCompared = 2 * kRate;

// A measured-like response: noise under an exponential decay to -40 dB, its magnitude kept at
// least 1e-4 of the start so no trailing tap falls under the peer's cut.
std::vector<float> impulse(std::size_t taps) {
  std::mt19937 rng(1);
  std::normal_distribution<float> d(0.0f, 0.05f);
  std::vector<float> h(taps);
  for (std::size_t i = 0; i < taps; ++i) {
    const float env = std::exp(-4.6f * static_cast<float>(i) / static_cast<float>(taps));
    const float v = d(rng);
    h[i] = env * (v >= 0 ? std::max(v, 2e-3f) : std::min(v, -2e-3f));
  }
  return h;
}

std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(2);
  std::normal_distribution<float> d(0.0f, 0.25f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

std::optional<Json> run_peer(const fs::path& tool, const fs::path& ir, double seconds, const fs::path& input,
                             const std::vector<int>& tails, const fs::path* dump) {
  std::ostringstream cmd;
  cmd << '"' << tool.string() << "\" conv \"" << ir.string() << "\" " << seconds << " --block " << kBlock << " --rate "
      << kRate << " --input \"" << input.string() << "\" --reps 1";
  for (int t : tails) cmd << " --tail " << t;
  if (dump) cmd << " --dump \"" << dump->string() << '"';
  return quav::bench::run_peer(cmd.str());
}

// A float64 direct convolution at some output frames.
struct Reference {
  std::vector<std::size_t> at;
  std::vector<double> y;
};

Reference reference(const std::vector<float>& h, const std::vector<float>& x, std::size_t step) {
  Reference ref;
  for (std::size_t i = 0; i < kCompared; i += step) {
    double s = 0;
    for (std::size_t k = 0; k <= std::min(i, h.size() - 1); ++k) s += static_cast<double>(h[k]) * x[i - k];
    ref.at.push_back(i);
    ref.y.push_back(s);
  }
  return ref;
}

// Largest difference from the reference over its frames, in dB of the reference's peak.
double error_db(const std::vector<float>& y, const Reference& ref) {
  if (y.size() < kCompared) return NAN;
  double peak = 0, diff = 0;
  for (std::size_t k = 0; k < ref.at.size(); ++k) {
    peak = std::max(peak, std::abs(ref.y[k]));
    diff = std::max(diff, std::abs(static_cast<double>(y[ref.at[k]]) - ref.y[k]));
  }
  return 20 * std::log10(std::max(diff, 1e-300) / peak);
}

struct Row {
  const char* name;
  std::size_t taps;
  std::size_t step;         // of the frames compared with the reference
  std::vector<int> tails;   // the peer's two-stage tails to run (the uniform one always runs)
  const char* peer_prefix;  // the peer figures counted: the least of those whose id starts so
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a.rfind("--benchmark_", 0) == 0) {
      // `./dev bench` hands its arguments to every benchmark program; these are the others'.
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--reps N]\n", argv[0]);
      return 2;
    }
  }
  const double wanted = std::max(seconds, static_cast<double>(kCompared) / kRate);
  const std::size_t frames = (static_cast<std::size_t>(wanted * kRate) + kBlock - 1) / kBlock * kBlock;
  const double audio_s = static_cast<double>(frames) / kRate;

  const fs::path tool = peer_tool();
  const bool have_tool = access(tool.c_str(), X_OK) == 0;
  if (!have_tool) std::printf("peer tool %s not found: peer columns skipped\n", tool.c_str());
  const fs::path tmp = fs::temp_directory_path() / ("quav-conv-peers-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  const fs::path input = tmp / "input.f32";
  const std::vector<float> x = noise(frames);
  if (!write_f32(input, x)) {
    std::fprintf(stderr, "cannot write to %s\n", tmp.c_str());
    return 1;
  }
  std::printf(
      "%zu frames (%.2f s) in %zu-frame blocks, %d repetitions each side, alternating; ms of thread CPU per s of "
      "audio, least of the repetitions; errors: largest difference from float64 over the first %.0f s, dB of its "
      "peak\n",
      frames, audio_s, kBlock, reps, static_cast<double>(kCompared) / kRate);
  std::printf("%-22s %8s %10s %7s %8s %9s %10s %7s  %s\n", "row", "ours", "fftconv", "ratio", "err_db", "peer_db",
              "peer_taps", "levels", "peer");

  // The cabinet against the uniform convolver over all its taps; the reverb against the fastest
  // of the two-stage convolver's tails.
  const Row rows[] = {
      {"cabinet 4096 taps", 4096, 1, {1024}, "fftconvolver_uniform"},
      {"reverb 2 s (96000)", 96000, 97, {1024, 4096, 8192}, "fftconvolver_two_stage_"},
  };
  for (const Row& row : rows) {
    const fs::path ir_path = tmp / "ir.f32", dump = tmp / "dump";
    const std::vector<float> h = impulse(row.taps);
    if (!write_f32(ir_path, h)) {
      std::fprintf(stderr, "cannot write to %s\n", tmp.c_str());
      return 1;
    }
    const Reference ref = reference(h, x, row.step);
    auto conv = quav::tone::Convolver::create(h, kBlock);
    if (!conv) {
      std::fprintf(stderr, "convolver: %s\n", conv.error().c_str());
      return 1;
    }
    std::vector<float> ours(frames), scratch(frames);
    double best_ours = INFINITY;
    // the least time of each of the peer's convolvers counted, by id
    std::vector<std::pair<std::string, double>> peer;
    std::size_t taps_used = 0;
    for (int r = 0; r < reps; ++r) {
      float* out = r == 0 ? ours.data() : scratch.data();
      conv->clear();
      const double t0 = thread_cpu_s();
      for (std::size_t at = 0; at < frames; at += kBlock) conv->process(x.data() + at, out + at, kBlock);
      best_ours = std::min(best_ours, (thread_cpu_s() - t0) * 1000 / audio_s);
      if (!have_tool) continue;
      auto j = run_peer(tool, ir_path, audio_s, input, row.tails, r == 0 ? &dump : nullptr);
      if (!j) continue;
      for (const Json& p : (*j)["peers"]) {
        const std::string id = p.value("id", "");
        if (id.rfind(row.peer_prefix, 0) != 0 || !p.contains("ms_per_s")) continue;
        auto it = std::find_if(peer.begin(), peer.end(), [&](const auto& e) { return e.first == id; });
        if (it == peer.end()) it = peer.insert(peer.end(), {id, INFINITY});
        it->second = std::min(it->second, p["ms_per_s"].get<double>());
        taps_used = p.value("taps_used", std::size_t{0});
      }
    }
    auto fastest =
        std::min_element(peer.begin(), peer.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const double best_peer = fastest == peer.end() ? INFINITY : fastest->second;
    const double err_peer = fastest == peer.end() ? NAN : error_db(read_f32(dump / (fastest->first + ".f32")), ref);
    std::printf("%-22s %8.3f %10s %7s %8.1f %9s %10s %7zu  %s\n", row.name, best_ours, fmt(best_peer).c_str(),
                fmt(best_ours / best_peer).c_str(), error_db(ours, ref), fmt(err_peer, "%.1f").c_str(),
                taps_used ? std::to_string(taps_used).c_str() : "-", conv->levels(),
                fastest == peer.end() ? "-" : fastest->first.c_str());
    // the other tails, for the record
    for (const auto& e : peer)
      if (peer.size() > 1)
        std::printf("%-22s %8s %10.3f %7s  %s\n", "", "", e.second, fmt(best_ours / e.second).c_str(), e.first.c_str());
    if (have_tool && taps_used != 0 && taps_used != row.taps)
      std::printf("the peer convolved %zu taps, not %zu: the ratio does not compare\n", taps_used, row.taps);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
