// Amp-model cost per sample: our runtime (through the adapter, as the strips call it) beside a
// direct per-sample form of the same network with plain loops, on the same weights.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/adapter.hpp"
#include "amp_model/tests/fixtures.hpp"

namespace {

using quav::amp_model::fast_tanh;
namespace fx = quav::amp_model::testing;

constexpr int kBlock = 256;

std::vector<int> dilations() {
  std::vector<int> d;
  for (int v = 1; v <= 512; v *= 2) d.push_back(v);
  return d;
}

std::vector<fx::ArraySpec> wavenet_spec(int channels) {
  return {{1, 1, channels / 2, channels, 3, dilations(), "Tanh", false, false},
          {channels, 1, 1, channels / 2, 3, dilations(), "Tanh", false, true}};
}

void per_sample_counter(benchmark::State& state) {
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_adapter(benchmark::State& state, const nlohmann::json& file) {
  const std::string text = file.dump();
  char error[512];
  auto* m = quav::amp_model::amp_model_load(text.data(), text.size(), 4096, error, sizeof error);
  if (!m) {
    state.SkipWithError(error);
    return;
  }
  auto x = fx::test_signal(kBlock);
  for (auto _ : state) {
    quav::amp_model::amp_model_process(m, x.data(), kBlock);
    benchmark::DoNotOptimize(x.data());
  }
  per_sample_counter(state);
  quav::amp_model::amp_model_free(m);
}

// The same WaveNet, one sample at a time, with ring-buffer histories and scalar loops.
class DirectWaveNet {
 public:
  DirectWaveNet(const std::vector<fx::ArraySpec>& specs, const std::vector<float>& w) {
    std::size_t p = 0;
    for (const auto& s : specs) {
      Array a;
      a.C = s.channels;
      a.head = s.head_size;
      a.in = s.input_size;
      for (int i = 0; i < a.C * a.in; ++i) a.rechannel.push_back(w[p++]);
      for (int d : s.dilations) {
        Layer l;
        l.d = d;
        l.conv.resize(a.C * a.C * 3);
        for (int i = 0; i < a.C; ++i)
          for (int j = 0; j < a.C; ++j)
            for (int k = 0; k < 3; ++k) l.conv[(k * a.C + i) * a.C + j] = w[p++];
        for (int i = 0; i < a.C; ++i) l.bias.push_back(w[p++]);
        for (int i = 0; i < a.C; ++i) l.mix.push_back(w[p++]);
        for (int i = 0; i < a.C * a.C; ++i) l.w1.push_back(w[p++]);
        for (int i = 0; i < a.C; ++i) l.b1.push_back(w[p++]);
        l.size = 1;
        while (l.size < 2 * d + 1) l.size *= 2;
        l.hist.assign(static_cast<std::size_t>(l.size) * a.C, 0.0f);
        a.layers.push_back(std::move(l));
      }
      for (int i = 0; i < a.head * a.C; ++i) a.head_w.push_back(w[p++]);
      a.head_b.assign(a.head, 0.0f);
      if (s.head_bias)
        for (int i = 0; i < a.head; ++i) a.head_b[i] = w[p++];
      arrays_.push_back(std::move(a));
    }
    scale_ = w[p++];
  }

  float tick(float x) {
    float in[32], cur[32], z[32], head_in[32], head_out[32];
    in[0] = x;
    int in_n = 1;
    int head_n = 0;
    for (auto& a : arrays_) {
      for (int i = 0; i < a.C; ++i) {
        float s = 0;
        for (int j = 0; j < in_n; ++j) s += a.rechannel[i * a.in + j] * in[j];
        cur[i] = s;
      }
      for (int i = 0; i < a.C; ++i) head_in[i] = head_n ? head_out[i] : 0.0f;
      for (auto& l : a.layers) {
        const int mask = l.size - 1;
        float* now = &l.hist[static_cast<std::size_t>(l.pos) * a.C];
        for (int i = 0; i < a.C; ++i) now[i] = cur[i];
        for (int i = 0; i < a.C; ++i) {
          float s = l.bias[i] + l.mix[i] * x;
          for (int k = 0; k < 3; ++k) {
            const float* h = &l.hist[static_cast<std::size_t>((l.pos - l.d * (2 - k)) & mask) * a.C];
            const float* wk = &l.conv[(k * a.C + i) * a.C];
            for (int j = 0; j < a.C; ++j) s += wk[j] * h[j];
          }
          z[i] = fast_tanh(s);
          head_in[i] += z[i];
        }
        for (int i = 0; i < a.C; ++i) {
          float s = l.b1[i];
          for (int j = 0; j < a.C; ++j) s += l.w1[i * a.C + j] * z[j];
          cur[i] += s;
        }
        l.pos = (l.pos + 1) & mask;
      }
      for (int i = 0; i < a.head; ++i) {
        float s = a.head_b[i];
        for (int j = 0; j < a.C; ++j) s += a.head_w[i * a.C + j] * head_in[j];
        head_out[i] = s;
      }
      head_n = a.head;
      for (int i = 0; i < a.C; ++i) in[i] = cur[i];
      in_n = a.C;
    }
    return scale_ * head_out[0];
  }

 private:
  struct Layer {
    int d = 1, size = 1, pos = 0;
    std::vector<float> conv, bias, mix, w1, b1, hist;
  };
  struct Array {
    int C = 0, head = 0, in = 0;
    std::vector<float> rechannel, head_w, head_b;
    std::vector<Layer> layers;
  };
  std::vector<Array> arrays_;
  float scale_ = 1;
};

class DirectLstm {
 public:
  DirectLstm(int hidden, const std::vector<float>& w) : h_(hidden) {
    std::size_t p = 0;
    for (int i = 0; i < 4 * h_ * (1 + h_); ++i) W_.push_back(w[p++]);
    for (int i = 0; i < 4 * h_; ++i) b_.push_back(w[p++]);
    for (int i = 0; i < h_; ++i) hs_.push_back(w[p++]);
    for (int i = 0; i < h_; ++i) cs_.push_back(w[p++]);
    for (int i = 0; i < h_; ++i) head_.push_back(w[p++]);
    head_b_ = w[p++];
    xh_.assign(1 + h_, 0.0f);
    g_.assign(4 * h_, 0.0f);
  }
  float tick(float x) {
    xh_[0] = x;
    for (int i = 0; i < h_; ++i) xh_[1 + i] = hs_[i];
    for (int r = 0; r < 4 * h_; ++r) {
      float s = b_[r];
      for (int c = 0; c <= h_; ++c) s += W_[r * (1 + h_) + c] * xh_[c];
      g_[r] = s;
    }
    float out = head_b_;
    for (int k = 0; k < h_; ++k) {
      const float i = 1 / (1 + std::exp(-g_[k])), f = 1 / (1 + std::exp(-g_[h_ + k]));
      const float o = 1 / (1 + std::exp(-g_[3 * h_ + k]));
      cs_[k] = f * cs_[k] + i * fast_tanh(g_[2 * h_ + k]);
      hs_[k] = o * fast_tanh(cs_[k]);
      out += head_[k] * hs_[k];
    }
    return out;
  }

 private:
  int h_;
  std::vector<float> W_, b_, hs_, cs_, head_, xh_, g_;
  float head_b_ = 0;
};

template <class Direct>
void run_direct(benchmark::State& state, Direct& net) {
  auto x = fx::test_signal(kBlock);
  for (auto _ : state) {
    for (auto& v : x) v = net.tick(v);
    benchmark::DoNotOptimize(x.data());
  }
  per_sample_counter(state);
}

void BM_WaveNet_Ours(benchmark::State& state) {
  const auto spec = wavenet_spec(static_cast<int>(state.range(0)));
  run_adapter(state, fx::wavenet_file(spec, fx::fixed_weights(fx::wavenet_weight_count(spec), 1, 0.1f)));
}
void BM_WaveNet_Direct(benchmark::State& state) {
  const auto spec = wavenet_spec(static_cast<int>(state.range(0)));
  DirectWaveNet net(spec, fx::fixed_weights(fx::wavenet_weight_count(spec), 1, 0.1f));
  run_direct(state, net);
}
void BM_Lstm_Ours(benchmark::State& state) {
  run_adapter(state, fx::lstm_file(1, 1, 16, fx::fixed_weights(fx::lstm_weight_count(1, 1, 16), 1)));
}
void BM_Lstm_Direct(benchmark::State& state) {
  DirectLstm net(16, fx::fixed_weights(fx::lstm_weight_count(1, 1, 16), 1));
  run_direct(state, net);
}

BENCHMARK(BM_WaveNet_Ours)->Arg(16)->Arg(8)->ArgName("channels");
BENCHMARK(BM_WaveNet_Direct)->Arg(16)->Arg(8)->ArgName("channels");
BENCHMARK(BM_Lstm_Ours);
BENCHMARK(BM_Lstm_Direct);

}  // namespace

BENCHMARK_MAIN();
