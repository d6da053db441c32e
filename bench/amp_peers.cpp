// Amp models beside the public libraries that run the same files: the standard, feather and nano
// WaveNets and the two small LSTMs, each run by us and by the peer tool (see /work/shared/peers/README.md) on one raw
// float32 input in 128-frame blocks. The two sides take turns, several repetitions each, and
// the least CPU time of each counts; the machine is shared, so only the ratios compare. Our
// output is compared with the peers' own (their --dump) and, for the LSTMs, with a float64
// evaluation of the same weights.
//
// The peer tool is never linked: it is run as a program, found in $QUAV_PEER_DIR (default
// /work/shared/peers), or named whole by $QUAV_PEER_BENCH. Without it the peer columns print "-"
// and the models are built from fixed weights of the same shapes.
//
//   bench_amp_peers [--seconds S] [--reps N] [--ftz]
#include <pmmintrin.h>
#include <unistd.h>
#include <xmmintrin.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/model.hpp"
#include "amp_model/model_file.hpp"
#include "amp_model/tests/fixtures.hpp"
#include "bench/peer_tool.hpp"

namespace {

namespace fs = std::filesystem;
using quav::bench::fmt;
using quav::bench::peer_tool;
using quav::bench::read_f32;
using quav::bench::thread_cpu_s;
using quav::bench::write_f32;
namespace am = quav::amp_model;
namespace fx = quav::amp_model::testing;
using Json = nlohmann::json;

constexpr int kBlock = 128;
constexpr int kRate = 48000;
constexpr double kSettle = 0.5;  // seconds left out of the comparisons: the peers prewarm differently

// The tool's own generated input: a plucked guitar-like line plus a little noise.
std::vector<float> guitar_line(std::size_t frames) {
  static constexpr double kNotes[] = {82.4, 110, 146.8, 196, 246.9, 329.6, 164.8, 220};
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<float> x(frames);
  const std::size_t per_note = kRate / 4;
  for (std::size_t i = 0; i < frames; ++i) {
    const double f = kNotes[(i / per_note) % 8];
    const double t = static_cast<double>(i % per_note) / kRate;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * M_PI * f * h * t) / h * std::exp(-(2.0 + h) * t);
    x[i] = static_cast<float>(0.3 * s + noise(rng));
  }
  return x;
}

// Runs the tool and returns its one line of JSON, or none when it cannot run.
std::optional<Json> run_peer(const fs::path& tool, const fs::path& model, double seconds, const fs::path& input,
                             const fs::path* dump, bool ftz) {
  std::ostringstream cmd;
  cmd << '"' << tool.string() << "\" amp \"" << model.string() << "\" " << seconds << " --block " << kBlock
      << " --rate " << kRate << " --input \"" << input.string() << "\" --reps 1";
  if (dump) cmd << " --dump \"" << dump->string() << '"';
  if (ftz) cmd << " --ftz";
  return quav::bench::run_peer(cmd.str());
}

// float64 evaluation of an LSTM file's weights, as lstm.cpp lays them out.
std::vector<double> lstm_reference(const Json& config, const std::vector<float>& w, const std::vector<float>& x) {
  const int L = config["num_layers"], I = config["input_size"], H = config["hidden_size"];
  struct Layer {
    int width;
    std::vector<double> W, b, h, c;
  };
  std::vector<Layer> layers(L);
  std::size_t at = 0;
  for (int l = 0; l < L; ++l) {
    Layer& ly = layers[l];
    ly.width = l == 0 ? I : H;
    ly.W.assign(w.begin() + at, w.begin() + at + 4 * H * (ly.width + H));
    at += ly.W.size();
    ly.b.assign(w.begin() + at, w.begin() + at + 4 * H);
    at += 4 * H;
    ly.h.assign(w.begin() + at, w.begin() + at + H);
    at += H;
    ly.c.assign(w.begin() + at, w.begin() + at + H);
    at += H;
  }
  std::vector<double> head(w.begin() + at, w.begin() + at + H);
  const double head_b = w[at + H];
  auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
  std::vector<double> y(x.size()), in, g(4 * H);
  for (std::size_t t = 0; t < x.size(); ++t) {
    in.assign(1, x[t]);
    for (Layer& ly : layers) {
      const int cols = ly.width + H;
      for (int r = 0; r < 4 * H; ++r) {
        double s = ly.b[r];
        for (int c = 0; c < ly.width; ++c) s += ly.W[r * cols + c] * in[c];
        for (int c = 0; c < H; ++c) s += ly.W[r * cols + ly.width + c] * ly.h[c];
        g[r] = s;
      }
      for (int k = 0; k < H; ++k) {
        ly.c[k] = sig(g[H + k]) * ly.c[k] + sig(g[k]) * std::tanh(g[2 * H + k]);
        ly.h[k] = sig(g[3 * H + k]) * std::tanh(ly.c[k]);
      }
      in = ly.h;
    }
    double s = head_b;
    for (int k = 0; k < H; ++k) s += head[k] * in[k];
    y[t] = s;
  }
  return y;
}

template <class A, class B>
double max_diff(const A& a, const B& b, std::size_t from) {
  double m = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = from; i < n; ++i) m = std::max(m, std::abs(static_cast<double>(a[i]) - b[i]));
  return n > from ? m : NAN;
}

double rms(const std::vector<float>& y) {
  double s = 0;
  for (float v : y) s += static_cast<double>(v) * v;
  return y.empty() ? 0 : std::sqrt(s / static_cast<double>(y.size()));
}

struct Case {
  const char* name;
  const char* file;  // in the peer folder's models/
  Json fallback;     // the same shape with fixed weights, when the folder is missing
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int reps = 5;
  bool ftz = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--ftz") {
      ftz = true;
    } else if (a.rfind("--benchmark_", 0) == 0) {
      // `./dev bench` hands its arguments to every benchmark program; these are the others'.
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--reps N] [--ftz]\n", argv[0]);
      return 2;
    }
  }
  if (!(seconds > kSettle)) seconds = 10;
  if (ftz) _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
  // As the adapter does before its first load.
  am::use_fast_tanh_for_tanh();

  const fs::path tool = peer_tool();
  const fs::path peer_dir = tool.parent_path();
  const bool have_tool = access(tool.c_str(), X_OK) == 0;
  if (!have_tool) std::printf("peer tool %s not found: peer columns skipped\n", tool.c_str());

  const std::size_t frames = (static_cast<std::size_t>(seconds * kRate) + kBlock - 1) / kBlock * kBlock;
  const double audio_s = static_cast<double>(frames) / kRate;
  const std::size_t settle = static_cast<std::size_t>(kSettle * kRate);
  const fs::path tmp = fs::temp_directory_path() / ("quav-amp-peers-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  const fs::path input = tmp / "input.f32";
  const std::vector<float> x = guitar_line(frames);
  if (!write_f32(input, x)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    return 1;
  }

  std::vector<int> nano_dil = {1, 2, 4, 8, 16, 32, 64};
  std::vector<int> nano_dil2 = {128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  std::vector<fx::ArraySpec> nano = {{1, 1, 2, 4, 3, nano_dil, "Tanh", false, false},
                                     {4, 1, 1, 2, 3, nano_dil2, "Tanh", false, true}};
  // The standard and feather: two arrays of 10 layers, the second at half the first's channels.
  std::vector<int> dil10 = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  auto two_arrays = [&](int ch) {
    return std::vector<fx::ArraySpec>{{1, 1, ch / 2, ch, 3, dil10, "Tanh", false, false},
                                      {ch, 1, 1, ch / 2, 3, dil10, "Tanh", false, true}};
  };
  const auto standard = two_arrays(16), feather = two_arrays(8);
  std::vector<Case> cases = {
      {"WaveNet std", "wavenet-standard.nam",
       fx::wavenet_file(standard, fx::fixed_weights(fx::wavenet_weight_count(standard), 1, 0.1f))},
      {"WaveNet feath", "wavenet-feather.nam",
       fx::wavenet_file(feather, fx::fixed_weights(fx::wavenet_weight_count(feather), 1, 0.1f))},
      {"WaveNet nano", "wavenet-nano.nam",
       fx::wavenet_file(nano, fx::fixed_weights(fx::wavenet_weight_count(nano), 1, 0.1f))},
      {"LSTM 1x16", "lstm-1x16.nam", fx::lstm_file(1, 1, 16, fx::fixed_weights(fx::lstm_weight_count(1, 1, 16), 1))},
      {"LSTM 2x8", "lstm-2x8.nam", fx::lstm_file(2, 1, 8, fx::fixed_weights(fx::lstm_weight_count(2, 1, 8), 1))},
  };

  std::printf(
      "%zu frames (%.2f s) in %d-frame blocks, %d repetitions each side, alternating; ms of thread CPU "
      "per s of audio, least of the repetitions; errors are the largest sample difference past %.1f s\n",
      frames, audio_s, kBlock, reps, kSettle);
  std::printf("%-13s %8s %9s %9s %9s %8s %8s %10s %10s %10s %7s\n", "model", "ours", "neuralau", "namcore", "nam_exact",
              "/neurala", "/fastest", "err_neura", "err_exact", "err_f64", "rms");
  for (const Case& c : cases) {
    const fs::path model_path = peer_dir / "models" / c.file;
    Json file;
    std::vector<float> weights;
    const bool from_file = fs::exists(model_path);
    if (from_file) {
      std::ifstream f(model_path);
      std::stringstream ss;
      ss << f.rdbuf();
      am::ModelFile mf = am::read_model_file(ss.str(), true);
      file = std::move(mf.doc);
      weights = std::move(mf.weights.values);
    } else {
      file = c.fallback;
      weights = file["weights"].get<std::vector<float>>();
    }
    auto built = am::build_model(file, am::ModelWeights{weights, std::nullopt});
    if (!built) {
      std::printf("%-13s cannot build: %s\n", c.name, built.error().c_str());
      continue;
    }
    std::unique_ptr<am::Model> m = std::move(*built);
    m->reset(kRate, kBlock);
    // Other forms of the WaveNet and LSTM kernels, timed in the same turns: AVX2 alone (the peers'
    // own instruction set) where ours would pick AVX-512, and the plain (SSE) form, for processors
    // without AVX2.
    struct Form {
      const char* name;
      std::unique_ptr<am::Model> model;
      double best = INFINITY;
    };
    std::vector<Form> forms;
    // each wanted kernel set, made by `make`, that loads
    auto add_forms = [&](const auto& wanted, auto make) {
      for (const auto& [name, kernels] : wanted) {
        auto p = make(kernels);
        if (!p) continue;
        (*p)->reset(kRate, kBlock);
        forms.push_back({name, std::move(*p)});
      }
    };
    if (file["architecture"] == "LSTM") {
      std::vector<std::pair<const char*, am::LstmKernels>> wanted;
      // AVX-512 runs only gates that fill 16 lanes (hidden sizes padded to 16 or 32).
      const int padded = (file["config"]["hidden_size"].get<int>() + 7) / 8 * 8;
      if (padded % 16 == 0 && __builtin_cpu_supports("avx512f"))
        wanted.emplace_back("  AVX2 only", am::LstmKernels::kAvx2);
      wanted.emplace_back("  plain (SSE)", am::LstmKernels::kPortable);
      add_forms(wanted, [&](am::LstmKernels k) { return am::make_lstm(file["config"], weights, k); });
    }
    if (file["architecture"] == "WaveNet") {
      std::vector<std::pair<const char*, am::WaveNetKernels>> wanted;
      if (__builtin_cpu_supports("avx512f")) wanted.emplace_back("  AVX2 only", am::WaveNetKernels::kAvx2);
      wanted.emplace_back("  plain (SSE)", am::WaveNetKernels::kPortable);
      add_forms(wanted, [&](am::WaveNetKernels k) { return am::make_wavenet(file["config"], weights, k); });
    }

    std::vector<float> ours(frames), scratch(frames);
    double best_ours = INFINITY;
    double best_peer[3] = {INFINITY, INFINITY, INFINITY};  // neuralaudio, nam_core, nam_core_tanh
    const fs::path dump = tmp / c.file;
    bool peer_ran = false;
    for (int r = 0; r < reps; ++r) {
      float* out = r == 0 ? ours.data() : scratch.data();
      const double t0 = thread_cpu_s();
      for (std::size_t at = 0; at < frames; at += kBlock) m->process(x.data() + at, out + at, kBlock);
      best_ours = std::min(best_ours, (thread_cpu_s() - t0) * 1000 / audio_s);
      for (Form& f : forms) {
        const double p0 = thread_cpu_s();
        for (std::size_t at = 0; at < frames; at += kBlock)
          f.model->process(x.data() + at, scratch.data() + at, kBlock);
        f.best = std::min(f.best, (thread_cpu_s() - p0) * 1000 / audio_s);
      }
      if (!have_tool || !from_file) continue;
      auto j = run_peer(tool, model_path, audio_s, input, r == 0 ? &dump : nullptr, ftz);
      if (!j) continue;
      for (const Json& p : (*j)["peers"]) {
        if (!p.contains("ms_per_s")) continue;
        const std::string id = p["id"];
        const int k = id == "neuralaudio" ? 0 : id == "nam_core" ? 1 : id == "nam_core_tanh" ? 2 : -1;
        if (k >= 0) best_peer[k] = std::min(best_peer[k], p["ms_per_s"].get<double>());
        peer_ran = true;
      }
    }
    double err_na = NAN, err_exact = NAN, err_ref = NAN;
    if (peer_ran) {
      err_na = max_diff(ours, read_f32(dump / "neuralaudio.f32"), settle);
      err_exact = max_diff(ours, read_f32(dump / "nam_core_tanh.f32"), settle);
    }
    if (file["architecture"] == "LSTM") err_ref = max_diff(ours, lstm_reference(file["config"], weights, x), settle);
    const double fastest = std::min(best_peer[0], best_peer[1]);
    std::printf("%-13s %8.3f %9s %9s %9s %8s %8s %10s %10s %10s %7.3f\n", c.name, best_ours, fmt(best_peer[0]).c_str(),
                fmt(best_peer[1]).c_str(), fmt(best_peer[2]).c_str(), fmt(best_ours / best_peer[0]).c_str(),
                fmt(best_ours / fastest).c_str(), fmt(err_na, "%.2e").c_str(), fmt(err_exact, "%.2e").c_str(),
                fmt(err_ref, "%.2e").c_str(), rms(ours));
    for (const Form& f : forms)
      std::printf("%-13s %8.3f %9s %9s %9s %8s %8s\n", f.name, f.best, "", "", "", fmt(f.best / best_peer[0]).c_str(),
                  fmt(f.best / fastest).c_str());
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
