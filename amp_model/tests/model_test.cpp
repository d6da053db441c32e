// The runtime against plain reference implementations written from the weight-order notes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "amp_model/activations.hpp"
#include "amp_model/model.hpp"
#include "amp_model/tests/fixtures.hpp"
#include "amp_model/wavenet_rows.hpp"

namespace quav::amp_model {
namespace {

using testing::ArraySpec;
using Seq = std::vector<std::vector<double>>;  // channel x time

// The reference has to use the same tanh as the model. When Tanh resolves to the fast form,
// std::tanh would add the approximation's error to each comparison. An unknown name fails the test
// instead of passing as silence.
double act(const std::string& name, double x) {
  if (name == "Tanh")
    return resolved(Activation::Tanh) == Activation::FastTanh ? fast_tanh(static_cast<float>(x)) : std::tanh(x);
  if (name == "Fasttanh") return fast_tanh(static_cast<float>(x));
  if (name == "ReLU") return x > 0 ? x : 0;
  if (name == "Hardtanh") return std::clamp(x, -1.0, 1.0);
  if (name == "Sigmoid") return 1 / (1 + std::exp(-x));
  ADD_FAILURE() << "no reference for " << name;
  return 0;
}
double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// Whole-signal WaveNet with zero history before t = 0.
std::vector<double> reference_wavenet(const std::vector<ArraySpec>& arrays, const std::vector<float>& w,
                                      const std::vector<double>& x) {
  const std::size_t T = x.size();
  std::size_t p = 0;
  // Weights are taken strictly in file order, so the order of the loops below is the file format.
  // at() throws if the list is too short.
  auto next = [&] { return static_cast<double>(w.at(p++)); };
  // The first array's input is the signal as a single channel, so its input_size must be 1.
  Seq prev_out{x};
  Seq head_prev;
  for (std::size_t ai = 0; ai < arrays.size(); ++ai) {
    const auto& a = arrays[ai];
    // A gated layer has twice the rows: the first C go through the activation, the next C through
    // the sigmoid that scales them.
    const int C = a.channels, Z = a.gated ? 2 * C : C, K = a.kernel_size;
    Seq X(C, std::vector<double>(T, 0.0));
    for (int i = 0; i < C; ++i)
      for (int j = 0; j < a.input_size; ++j) {
        // The input matrix is stored by output channel, then input channel, and has no bias.
        const double r = next();
        for (std::size_t t = 0; t < T; ++t) X[i][t] += r * prev_out[j][t];
      }
    // A later array goes on adding to the head output of the one before, so that array's head_size
    // must equal this one's channels.
    Seq head = ai == 0 ? Seq(C, std::vector<double>(T, 0.0)) : head_prev;
    for (int d : a.dilations) {
      // The convolution weights run by output row, then input channel, then tap, with the oldest
      // tap first.
      std::vector<std::vector<std::vector<double>>> conv(Z,
                                                         std::vector<std::vector<double>>(C, std::vector<double>(K)));
      for (int i = 0; i < Z; ++i)
        for (int j = 0; j < C; ++j)
          for (int k = 0; k < K; ++k) conv[i][j][k] = next();
      std::vector<double> bias(Z), mix(Z);
      for (auto& b : bias) b = next();
      // There is one mix weight for each row, so the reference covers a condition_size of 1 only.
      for (auto& m : mix) m = next();
      std::vector<std::vector<double>> w1(C, std::vector<double>(C));
      for (auto& row : w1)
        for (auto& v : row) v = next();
      std::vector<double> b1(C);
      for (auto& b : b1) b = next();
      // z is worked out for the whole signal before X changes, so the taps below see this layer's
      // input and not its output.
      Seq z(Z, std::vector<double>(T));
      for (int i = 0; i < Z; ++i)
        for (std::size_t t = 0; t < T; ++t) {
          // The condition is the model's own input in each array, not the output of the array
          // before.
          double s = bias[i] + mix[i] * x[t];
          for (int j = 0; j < C; ++j)
            for (int k = 0; k < K; ++k) {
              // The last tap falls on the current frame. With K = 3 and d = 4, the taps read
              // frames t - 8, t - 4 and t. The casts to a signed type matter: an unsigned
              // difference would wrap to a huge index instead of going below 0.
              const long src = static_cast<long>(t) - static_cast<long>(d) * (K - 1 - k);
              // Frames before the start count as zeros, so they are left out of the sum.
              if (src >= 0) s += conv[i][j][k] * X[j][src];
            }
          z[i][t] = s;
        }
      Seq act_out(C, std::vector<double>(T));
      for (int i = 0; i < C; ++i)
        for (std::size_t t = 0; t < T; ++t) {
          double v = act(a.activation, z[i][t]);
          if (a.gated) v *= sigmoid(z[C + i][t]);
          act_out[i][t] = v;
          // The head takes the activated value before the 1x1 mix, while the next layer gets the
          // mixed one.
          head[i][t] += v;
        }
      for (int i = 0; i < C; ++i)
        for (std::size_t t = 0; t < T; ++t) {
          double s = b1[i];
          for (int j = 0; j < C; ++j) s += w1[i][j] * act_out[j][t];
          // The mix is added to the layer's input as a residual. It reads act_out, which is
          // complete by now, so updating X in place is sound.
          X[i][t] += s;
        }
    }
    Seq head_out(a.head_size, std::vector<double>(T, 0.0));
    for (int i = 0; i < a.head_size; ++i)
      for (int j = 0; j < C; ++j) {
        // The head matrix follows the array's last layer in the file, and its biases are there
        // only if head_bias is set.
        const double r = next();
        for (std::size_t t = 0; t < T; ++t) head_out[i][t] += r * head[j][t];
      }
    if (a.head_bias)
      for (int i = 0; i < a.head_size; ++i) {
        const double b = next();
        for (auto& v : head_out[i]) v += b;
      }
    // The next array gets two things: the residual channels as its input and the head output as
    // the start of its own head sum.
    prev_out = X;
    head_prev = head_out;
  }
  // The output scale is the last weight of the list. The reference never sees the config's
  // head_scale.
  const double scale = next();
  // A list that is too short has already thrown in next(), so this finds one that is too long.
  EXPECT_EQ(p, w.size()) << "reference read a different number of weights";
  std::vector<double> y(T);
  // The output is channel 0 of the last array's head.
  for (std::size_t t = 0; t < T; ++t) y[t] = scale * head_prev[0][t];
  return y;
}

// Works frame by frame, carrying each layer's hidden and cell state in its L. A frame holds one
// sample, so input has to be 1.
std::vector<double> reference_lstm(int layers, int input, int hidden, const std::vector<float>& w,
                                   const std::vector<double>& x) {
  std::size_t p = 0;
  auto next = [&] { return static_cast<double>(w.at(p++)); };
  struct L {
    std::vector<std::vector<double>> W;
    std::vector<double> b, h, c;
  };
  std::vector<L> ls(layers);
  for (int l = 0; l < layers; ++l) {
    // The first layer sees the input and its own hidden state; later ones see the hidden state of
    // the layer below and their own.
    const int width = (l == 0 ? input : hidden) + hidden;
    // The rows come in four blocks of hidden: input gate, forget gate, candidate and output gate,
    // which is how the update below indexes them.
    ls[l].W.assign(4 * hidden, std::vector<double>(width));
    for (auto& row : ls[l].W)
      for (auto& v : row) v = next();
    for (int i = 0; i < 4 * hidden; ++i) ls[l].b.push_back(next());
    // The starting hidden and cell states are part of the weights, so a fresh model need not start
    // from zeros.
    for (int i = 0; i < hidden; ++i) ls[l].h.push_back(next());
    for (int i = 0; i < hidden; ++i) ls[l].c.push_back(next());
  }
  // The output weights and their bias come once, after the last layer.
  std::vector<double> hw(hidden);
  for (auto& v : hw) v = next();
  const double hb = next();
  EXPECT_EQ(p, w.size());
  // Follows the model's choice of tanh, as act() does.
  auto tanh_ref = [](double v) {
    return resolved(Activation::Tanh) == Activation::FastTanh ? fast_tanh(static_cast<float>(v)) : std::tanh(v);
  };
  std::vector<double> y;
  for (double s : x) {
    std::vector<double> in{s};
    for (auto& l : ls) {
      std::vector<double> xh = in;
      // The matrix columns cover the layer's input first and its previous hidden state after it.
      xh.insert(xh.end(), l.h.begin(), l.h.end());
      // The gates are computed in full from the old hidden state before any entry of it is
      // replaced.
      std::vector<double> g(4 * hidden);
      for (int i = 0; i < 4 * hidden; ++i) {
        g[i] = l.b[i];
        for (std::size_t j = 0; j < xh.size(); ++j) g[i] += l.W[i][j] * xh[j];
      }
      for (int k = 0; k < hidden; ++k) {
        // The cell state is updated first, because the hidden state on the next line is taken from
        // the new cell value.
        l.c[k] = sigmoid(g[hidden + k]) * l.c[k] + sigmoid(g[k]) * tanh_ref(g[2 * hidden + k]);
        l.h[k] = sigmoid(g[3 * hidden + k]) * tanh_ref(l.c[k]);
      }
      in = l.h;
    }
    double o = hb;
    for (int k = 0; k < hidden; ++k) o += hw[k] * in[k];
    y.push_back(o);
  }
  return y;
}

// Runs the model on x in blocks of the sizes given (cycled), in place.
std::vector<float> run(Model& m, std::vector<float> x, std::vector<int> blocks) {
  std::size_t at = 0, b = 0;
  while (at < x.size()) {
    // The last block is cut to what is left: 2000 samples in blocks of 300 end with one of 200.
    // The list must not be empty and its sizes must be positive, or the loop could not advance.
    const int n = std::min<int>(blocks[b++ % blocks.size()], static_cast<int>(x.size() - at));
    // Input and output are the same memory, so each use of run() also checks that the model can
    // work in place.
    m.process(x.data() + at, x.data() + at, n);
    at += n;
  }
  return x;
}

// The order matters: FixedSizeKernelsMatchTheGenericPath picks its results by index from this
// list, with 4 and 5 the AVX2 and portable frame kernels and 6 the generic path.
constexpr WaveNetKernels kEveryWaveNetKernel[] = {
    WaveNetKernels::kBest,       WaveNetKernels::kAvx2,           WaveNetKernels::kPortable, WaveNetKernels::kFrames,
    WaveNetKernels::kFramesAvx2, WaveNetKernels::kFramesPortable, WaveNetKernels::kGeneric};

struct WaveNetCase {
  const char* name;
  std::vector<ArraySpec> arrays;
};

// The same weights run through the reference once and through the model in each kernel form, with
// uneven blocks so that state must carry correctly across their edges.
TEST(WaveNet, MatchesReference) {
  const std::vector<WaveNetCase> cases = {
      {"one array", {{1, 1, 1, 3, 3, {1, 2, 4}, "Tanh", false, false}}},
      {"two arrays with head bias",
       {{1, 1, 2, 4, 3, {1, 2, 4, 8}, "Tanh", false, false}, {4, 1, 1, 2, 3, {1, 3}, "Tanh", false, true}}},
      {"gated", {{1, 1, 2, 3, 2, {1, 5}, "Tanh", true, false}, {3, 1, 1, 2, 3, {2}, "Sigmoid", true, true}}},
      {"relu, kernel 1", {{1, 1, 1, 2, 1, {1, 1}, "ReLU", false, true}}},
      // Narrow layers of fast tanh, which have a kernel of their own.
      {"narrow, 4 and 2 channels",
       {{1, 1, 2, 4, 3, {1, 2, 4, 8}, "Fasttanh", false, false}, {4, 1, 1, 2, 3, {1, 3}, "Fasttanh", false, true}}},
      {"narrow, 3 then 1 channel, kernel 2",
       {{1, 1, 1, 3, 2, {1, 5}, "Fasttanh", false, true}, {3, 1, 1, 1, 2, {2, 7}, "Fasttanh", false, true}}},
      {"narrow, kernel 1", {{1, 1, 1, 2, 1, {1, 1}, "Fasttanh", false, true}}},
  };
  for (const auto& c : cases) {
    const auto w = testing::fixed_weights(testing::wavenet_weight_count(c.arrays), 7);
    const auto file = testing::wavenet_file(c.arrays, w);
    // The reference starts from zero history; a silent lead longer than the receptive field
    // brings it to the settled state the model warms itself into.
    const std::size_t lead = 64;
    auto x = testing::test_signal(2000);
    // The longest reach among the cases is 38 frames, from the arrays with dilations 1, 2, 4, 8
    // and 1, 3 at kernel size 3: 2 x 15 + 2 x 4. The 64 silent frames cover it.
    std::vector<double> xd(lead, 0.0);
    xd.insert(xd.end(), x.begin(), x.end());
    const auto want = reference_wavenet(c.arrays, w, xd);
    for (auto kernels : kEveryWaveNetKernel) {
      SCOPED_TRACE(::testing::Message() << c.name << ", kernels " << static_cast<int>(kernels));
      auto built = make_wavenet(file["config"], w, kernels);
      ASSERT_TRUE(built.ok()) << built.error();
      Model& m = **built;
      // 300 is also the largest block used below.
      m.reset(48000, 300);
      const auto got = run(m, x, {1, 300, 17, 128, 64, 255});
      // The reference's silent lead is skipped. The tolerance has a fixed part for values near
      // zero and a part that grows with the value, since the reference sums in double and the
      // model gives floats.
      for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(got[t], want[lead + t], 2e-5 + 2e-4 * std::fabs(want[lead + t])) << "frame " << t;
    }
  }
}

TEST(WaveNet, LongDilationsRewindTheirHistory) {
  // Dilations past the rewind room, run long enough to rewind several times.
  const std::vector<ArraySpec> arrays = {{1, 1, 1, 2, 3, {1, 700}, "Tanh", false, false}};
  const auto w = testing::fixed_weights(testing::wavenet_weight_count(arrays), 3);
  auto built = build_model(testing::wavenet_file(arrays, w));
  ASSERT_TRUE(built.ok()) << built.error();
  (*built)->reset(48000, 4096);
  // The receptive field reaches back 2 x (1 + 700) = 1402 frames, so 1500 silent ones settle the
  // reference.
  const std::size_t lead = 1500;
  auto x = testing::test_signal(12000);
  std::vector<double> xd(lead, 0.0);
  xd.insert(xd.end(), x.begin(), x.end());
  const auto want = reference_wavenet(arrays, w, xd);
  // The 12000 samples take more than two rounds of these blocks, whose sizes add up to 5196.
  const auto got = run(**built, x, {4096, 100, 1000});
  for (std::size_t t = 0; t < x.size(); ++t)
    ASSERT_NEAR(got[t], want[lead + t], 2e-5 + 2e-4 * std::fabs(want[lead + t])) << "frame " << t;
}

// Needs no reference model: the run-time-sized path is the yardstick, so a fault shared by it and
// the others would have to show in the tests against the reference.
TEST(WaveNet, FixedSizeKernelsMatchTheGenericPath) {
  // Every width with a frame kernel of its own, for the fused fast-tanh layer and the split conv
  // and mixer kernels (other activations, gated), and the channel-major kernel (fast tanh, gated
  // or not); a dilation past the rewind room; odd block sizes.
  const std::vector<int> dilations = {1, 2, 8, 300, 1100};
  struct Case {
    const char* activation;
    bool gated;
  };
  for (int C : {2, 4, 8, 16})
    for (auto c : {Case{"Fasttanh", false}, Case{"Fasttanh", true}, Case{"Tanh", false}, Case{"ReLU", false},
                   Case{"Sigmoid", true}}) {
      SCOPED_TRACE(::testing::Message() << C << " channels, " << c.activation << (c.gated ? ", gated" : ""));
      // The second array is half as wide but never below 2, so widths 2, 4, 8 and 16 give 2, 2, 4
      // and 8.
      const int C2 = std::max(2, C / 2);
      const std::vector<ArraySpec> arrays = {{1, 1, C2, C, 3, dilations, c.activation, c.gated, false},
                                             {C, 1, 1, C2, 3, dilations, c.activation, c.gated, true}};
      const auto file = testing::wavenet_file(
          arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays), static_cast<std::uint32_t>(C), 0.3f));
      const auto w = file["weights"].get<std::vector<float>>();
      const auto x = testing::test_signal(5000);
      std::vector<std::vector<float>> got;
      for (auto kernels : kEveryWaveNetKernel) {
        auto built = make_wavenet(file["config"], w, kernels);
        ASSERT_TRUE(built.ok()) << built.error();
        (*built)->reset(48000, 300);
        // Results are stored in the order of kEveryWaveNetKernel, which the indices below rely on.
        got.push_back(run(**built, x, {128, 1, 77, 300, 128}));
      }
      // The plain and AVX2 frame kernels differ in vector width only, not in the order of any
      // sum; AVX-512 and the channel-major kernel's AVX2 and AVX-512 forms fuse their
      // multiply-adds, and the generic path and the channel-major kernel sum in their own orders.
      EXPECT_EQ(got[4], got[5]);
      // Index 4 is left out because it has just been compared exactly with 5, and 6 is what the
      // rest are measured against.
      for (std::size_t t = 0; t < x.size(); ++t)
        for (std::size_t other : {0, 1, 2, 3, 5})
          ASSERT_NEAR(got[other][t], got[6][t], 1e-5 + 1e-4 * std::fabs(got[6][t])) << "frame " << t;
    }
}

// The register width the channel-major kernel runs at for `kernels` on this processor.
int row_lanes_for(WaveNetKernels kernels) {
#if defined(__x86_64__)
  const bool avx512 = __builtin_cpu_supports("avx512f");
  // The AVX2 form also needs FMA, so a processor with only one of the two counts as having
  // neither.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  const bool avx512 = false, avx2 = false;
#endif
  if (kernels == WaveNetKernels::kPortable) return 4;
  // A wish for a form the processor lacks falls to the next narrower one: kBest without AVX-512
  // gives 8 lanes with AVX2 and 4 without.
  if (kernels == WaveNetKernels::kBest && avx512) return 16;
  return avx2 ? 8 : 4;
}

// The frames before which a reference run from zero history has settled as the model's warm-up
// leaves it: longer than the whole receptive field.
std::size_t settle_lead(const std::vector<ArraySpec>& arrays) {
  // A layer reaches back dilation x (kernel size - 1) frames and the reaches add up. Two arrays
  // with dilations 1 to 512 at kernel size 3 give 2 x 2046 + 64 = 4156.
  std::size_t lead = 64;
  for (const auto& a : arrays)
    for (int d : a.dilations) lead += static_cast<std::size_t>(d) * (a.kernel_size - 1);
  return lead;
}

// Checks three things for each form: the expected register width was really chosen, the output is
// close to the reference, and a restarted model repeats its own output exactly.
TEST(WaveNet, ChannelMajorKernelMatchesTheReference) {
  // The widths the kernel is built for, gated or not, with dilations past the rewind room and
  // kernels other than 3; in every form the processor runs (AVX-512, AVX2, SSE), on blocks that are
  // not whole steps of its, then again after clear() and after reset(), which must start it over.
  const std::vector<int> standard = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  const std::vector<int> odd = {3, 1, 1100, 7, 64};
  const std::vector<WaveNetCase> cases = {
      {"16 then 8 (the standard's)",
       {{1, 1, 8, 16, 3, standard, "Fasttanh", false, false}, {16, 1, 1, 8, 3, standard, "Fasttanh", false, true}}},
      {"8 then 4 (the feather's)",
       {{1, 1, 4, 8, 3, {1, 2, 4, 8, 16, 32, 64}, "Fasttanh", false, false},
        {8, 1, 1, 4, 3, {128, 256, 512, 1, 2, 4, 8}, "Fasttanh", false, true}}},
      {"16 gated, kernel 2", {{1, 1, 1, 16, 2, odd, "Fasttanh", true, true}}},
      {"8 gated then 4 gated",
       {{1, 1, 4, 8, 3, odd, "Fasttanh", true, false}, {8, 1, 1, 4, 3, {2, 9}, "Fasttanh", true, true}}},
      {"12 then 6 (the lite's)",
       {{1, 1, 6, 12, 3, odd, "Fasttanh", false, false}, {12, 1, 1, 6, 3, odd, "Fasttanh", false, true}}},
      {"6 gated then 3",
       {{1, 1, 3, 6, 4, {1, 5}, "Fasttanh", true, false}, {6, 1, 1, 3, 3, {2}, "Fasttanh", false, true}}},
      {"2 gated then 1 gated, kernel 1",
       {{1, 1, 1, 2, 1, {1, 1}, "Fasttanh", true, false}, {2, 1, 1, 1, 3, {4, 1}, "Fasttanh", true, true}}},
      {"8 then 16",
       {{1, 1, 16, 8, 3, {1, 2}, "Fasttanh", false, false}, {8, 1, 1, 16, 3, {4}, "Fasttanh", false, true}}},
  };
  // The sizes lie on and just beside multiples of the register widths, such as 127, 128 and 129,
  // so both full steps and leftovers are run.
  const std::vector<int> blocks = {1, 17, 128, 300, 5, 64, 127, 129, 16, 33};
  for (const auto& c : cases) {
    const auto w = testing::fixed_weights(testing::wavenet_weight_count(c.arrays), 13, 0.3f);
    const auto file = testing::wavenet_file(c.arrays, w);
    const std::size_t lead = settle_lead(c.arrays);
    auto x = testing::test_signal(3000);
    std::vector<double> xd(lead, 0.0);
    xd.insert(xd.end(), x.begin(), x.end());
    const auto want = reference_wavenet(c.arrays, w, xd);
    // Only these forms select the channel-major kernel; the frame and generic ones are left to
    // MatchesReference.
    for (auto kernels : {WaveNetKernels::kBest, WaveNetKernels::kAvx2, WaveNetKernels::kPortable}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", kernels " << static_cast<int>(kernels));
      auto built = make_wavenet(file["config"], w, kernels);
      ASSERT_TRUE(built.ok()) << built.error();
      Model& m = **built;
      // Without this check, a model that fell back to the frame kernels would still match the
      // reference and the test would prove nothing about this kernel.
      ASSERT_EQ(detail::row_kernel_lanes(m), row_lanes_for(kernels));
      m.reset(48000, 300);
      const auto got = run(m, x, blocks);
      for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(got[t], want[lead + t], 2e-5 + 2e-4 * std::fabs(want[lead + t])) << "frame " << t;
      m.clear();
      // The same model gets the same blocks, so the arithmetic is the same and the comparison can
      // be exact.
      EXPECT_EQ(run(m, x, blocks), got) << "after clear()";
      // This run's output is dropped. It leaves other history behind, at another block size, for
      // reset() to clear away.
      run(m, x, {77});
      m.reset(48000, 300);
      EXPECT_EQ(run(m, x, blocks), got) << "after reset()";
    }
  }
}

// row_kernel_lanes gives 0 for a model that does not run the channel-major kernel. One unsuitable
// array is enough to keep the whole model off it.
TEST(WaveNet, OtherShapesKeepTheFrameKernels) {
  // Widths the channel-major kernel is not built for, activations other than fast tanh, and a
  // conditioned model all run the frame kernels or the run-time-sized path.
  const std::vector<std::pair<const char*, std::vector<ArraySpec>>> cases = {
      {"5 channels", {{1, 1, 1, 5, 3, {1, 2}, "Fasttanh", false, true}}},
      {"32 channels", {{1, 1, 1, 32, 3, {1, 2}, "Fasttanh", false, true}}},
      {"ReLU", {{1, 1, 1, 8, 3, {1, 2}, "ReLU", false, true}}},
      {"one fast-tanh array, one ReLU",
       {{1, 1, 4, 8, 3, {1}, "Fasttanh", false, false}, {8, 1, 1, 4, 3, {1}, "ReLU", false, true}}},
  };
  for (const auto& [name, arrays] : cases) {
    SCOPED_TRACE(name);
    const auto w = testing::fixed_weights(testing::wavenet_weight_count(arrays), 3);
    // No kernel form is asked for, so this tests the choice that make_wavenet makes by default.
    auto built = make_wavenet(testing::wavenet_file(arrays, w)["config"], w);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(detail::row_kernel_lanes(**built), 0);
  }
}

TEST(WaveNet, SubnormalWeightsRunAsZeros) {
  // Without flush-to-zero on the thread, a product with a subnormal weight takes the processor's
  // slow path; the channel-major kernel takes such weights as the zeros they all but are.
  const std::vector<ArraySpec> arrays = {{1, 1, 4, 8, 3, {1, 2, 4}, "Fasttanh", false, false},
                                         {8, 1, 1, 4, 3, {1, 2}, "Fasttanh", false, true}};
  auto w = testing::fixed_weights(testing::wavenet_weight_count(arrays), 5, 0.3f);
  auto zeroed = w;
  // Every seventh weight from index 3 is replaced, and the bound spares the last one, which scales
  // the output.
  for (std::size_t i = 3; i + 1 < w.size(); i += 7) {
    // 1e-40 lies below the smallest normal float, about 1.2e-38. The step of 7 is odd, so the
    // signs alternate.
    w[i] = (i % 2 ? 1 : -1) * 1e-40f;
    zeroed[i] = 0.0f;
  }
  // Makes sure the value is still subnormal when stored; had it become zero, the two lists would
  // be the same and the test empty.
  ASSERT_EQ(std::fpclassify(w[3]), FP_SUBNORMAL);
  const auto config = testing::wavenet_file(arrays, w)["config"];
  std::vector<std::vector<float>> got;
  for (const auto* weights : {&w, &zeroed}) {
    auto built = make_wavenet(config, *weights);
    ASSERT_TRUE(built.ok()) << built.error();
    // The rule is about the channel-major kernel, so the test must not pass on another one.
    ASSERT_NE(detail::row_kernel_lanes(**built), 0);
    (*built)->reset(48000, 128);
    got.push_back(run(**built, testing::test_signal(1000), {128}));
  }
  // Equality is exact: a subnormal weight that still took part could change a sum or leave a tiny
  // value in place of a zero.
  EXPECT_EQ(got[0], got[1]);
}

// Unlike the WaveNet tests this needs no silent lead, because the model and the reference both
// start from the states stored in the weights.
TEST(Lstm, MatchesReference) {
  struct Case {
    int layers, hidden;
  };
  // Hidden sizes padded to the small kernel's widths, exactly its widths, and past them; each in
  // every kernel form this processor runs (30 fills two 16-lane registers but for its padding).
  for (auto c : {Case{1, 3}, Case{2, 4}, Case{3, 2}, Case{1, 16}, Case{2, 8}, Case{2, 20}, Case{1, 30}, Case{1, 40}}) {
    for (LstmKernels kernels :
         {LstmKernels::kBest, LstmKernels::kAvx2, LstmKernels::kPortable, LstmKernels::kGeneric}) {
      SCOPED_TRACE(::testing::Message() << c.layers << " x " << c.hidden << ", kernels " << static_cast<int>(kernels));
      // The larger scale, 0.8 instead of the default 0.4, drives the gates over more of their
      // range.
      const auto w = testing::fixed_weights(testing::lstm_weight_count(c.layers, 1, c.hidden), 11, 0.8f);
      auto built = make_lstm(testing::lstm_file(c.layers, 1, c.hidden, w)["config"], w, kernels);
      ASSERT_TRUE(built.ok()) << built.error();
      (*built)->reset(48000, 512);
      const auto x = testing::test_signal(1500);
      const auto want = reference_lstm(c.layers, 1, c.hidden, w, {x.begin(), x.end()});
      // The blocks go from 512, the size given to reset(), down to a single frame, so the state
      // must carry over at any edge.
      const auto got = run(**built, x, {512, 1, 33});
      for (std::size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(got[t], want[t], 1e-4) << "frame " << t;
    }
  }
}

// The second reset comes after 256 frames have changed the state. Equal output shows that it went
// back to the states stored in the weights, and did not just carry on.
TEST(Lstm, ResetReturnsToTheInitialState) {
  const auto w = testing::fixed_weights(testing::lstm_weight_count(1, 1, 3), 5, 0.8f);
  auto built = build_model(testing::lstm_file(1, 1, 3, w));
  ASSERT_TRUE(built.ok());
  Model& m = **built;
  m.reset(48000, 256);
  const auto x = testing::test_signal(256);
  const auto first = run(m, x, {256});
  m.reset(48000, 256);
  EXPECT_EQ(run(m, x, {256}), first);
}

// The first three weights are the taps, oldest first, and the fourth is the bias.
TEST(Linear, IsAnFirWithTheLastTapOnTheCurrentSample) {
  nlohmann::json file = {{"version", "0.6.0"},
                         {"architecture", "Linear"},
                         {"config", {{"receptive_field", 3}, {"bias", true}}},
                         {"weights", {0.25, 0.5, 1.0, 0.125}}};
  auto built = build_model(file);
  ASSERT_TRUE(built.ok()) << built.error();
  (*built)->reset(48000, 2);
  // The five samples run as blocks of 2, 2 and 1, so the impulse's response crosses a block edge.
  const auto got = run(**built, {1, 0, 0, 0, 2}, {2});
  // The impulse meets 1.0, 0.5 and 0.25 in turn, each with 0.125 added; then only the bias is
  // left, and the 2 gives 2 x 1.0 + 0.125 = 2.125. The values are exact in binary, so plain
  // equality will do.
  EXPECT_EQ(got, (std::vector<float>{1.125f, 0.625f, 0.375f, 0.125f, 2.125f}));
}

TEST(FastTanh, StaysWithinItsStatedError) {
  double worst = 0;
  // A step of 1/4096 is a power of two, so x and its float copy are the same number at each point
  // and the difference is that of the functions alone.
  for (double x = -12; x <= 12; x += 1.0 / 4096) worst = std::max(worst, std::fabs(fast_tanh(float(x)) - std::tanh(x)));
  EXPECT_LE(worst, kFastTanhMaxError);
  EXPECT_GT(worst, kFastTanhMaxError / 100) << "the stated error is far looser than the approximation";
  // Saturated, within the error of +-1 and never past it.
  for (float x : {8.0f, 30.0f, 1e10f, 3e38f, std::numeric_limits<float>::infinity()}) {
    EXPECT_NEAR(fast_tanh(x), 1.0f, kFastTanhMaxError) << x;
    EXPECT_LE(fast_tanh(x), 1.0f) << x;
    // The function must be exactly odd here, which also carries the bound above over to the
    // negative side.
    EXPECT_EQ(fast_tanh(-x), -fast_tanh(x)) << x;
  }
  EXPECT_EQ(fast_tanh(0.0f), 0.0f);
  // A NaN must come through as one and not be clamped into an ordinary value.
  EXPECT_TRUE(std::isnan(fast_tanh(std::numeric_limits<float>::quiet_NaN())));
}

TEST(BuildModel, RefusesFilesThatDoNotFit) {
  // These 2 channels with dilations 1 and 2 take 49 weights. With gating a layer takes 38 instead
  // of 22, so the same config asks for 81; both numbers appear in the messages below.
  const std::vector<ArraySpec> ok = {{1, 1, 1, 2, 3, {1, 2}, "Tanh", false, false}};
  const auto good_w = testing::fixed_weights(testing::wavenet_weight_count(ok), 1);
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"old version", [](auto& j) { j["version"] = "0.4.9"; },
       "the model's version `0.4.9` is not supported (0.5.0 to 0.7.0)"},
      {"newer version", [](auto& j) { j["version"] = "0.7.1"; },
       "the model's version `0.7.1` is not supported (0.5.0 to 0.7.0)"},
      {"odd version", [](auto& j) { j["version"] = "0.5"; },
       "the model's version `0.5` is not supported (0.5.0 to 0.7.0)"},
      {"architecture", [](auto& j) { j["architecture"] = "ConvNet"; },
       "the model's architecture `ConvNet` is not supported (WaveNet, LSTM and Linear are)"},
      {"short weights", [](auto& j) { j["weights"].erase(j["weights"].size() - 1); },
       "the model's weights do not fit its config: 48 of 49"},
      {"a weight that is text", [](auto& j) { j["weights"][3] = "x"; }, "the model's weight 3 is not a number"},
      {"a weight beyond float", [](auto& j) { j["weights"][0] = 1e300; }, "the model's weight 0 is out of range"},
      {"gated count", [](auto& j) { j["config"]["layers"][0]["gated"] = true; },
       "the model's weights do not fit its config: 49 of 81"},
      {"activation", [](auto& j) { j["config"]["layers"][0]["activation"] = "Softsign"; },
       "the model's activation `Softsign` is not supported"},
      {"dilation", [](auto& j) { j["config"]["layers"][0]["dilations"][1] = 0; },
       "the model's dilation is out of range"},
      {"condition", [](auto& j) { j["config"]["condition_dsp"] = nlohmann::json::object(); },
       "the model's condition_dsp is not supported"},
      {"head", [](auto& j) { j["config"]["head"] = nlohmann::json::object(); },
       "the model's WaveNet head is not supported"},
      {"channels", [](auto& j) { j["config"]["layers"][0]["channels"] = 70000; },
       "the model's channels is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh copy of a file that fits, so its one change is the only reason to
    // refuse it.
    auto j = testing::wavenet_file(ok, good_w);
    c.edit(j);
    auto built = build_model(j);
    // Stops here if the model was built, since there would be no error to read.
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), c.message);
  }
}

TEST(BuildModel, RefusesArraysThatDoNotChain) {
  // The second array must take the first one's channels and add into its head.
  const std::vector<ArraySpec> arrays = {{1, 1, 2, 4, 3, {1}, "Tanh", false, false},
                                         {4, 1, 1, 3, 3, {1}, "Tanh", false, false}};
  auto built =
      build_model(testing::wavenet_file(arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays), 1)));
  ASSERT_FALSE(built.ok());
  // The second array's 4 inputs do match the first one's channels. Its 3 channels against a head
  // size of 2 are what does not fit, and arrays are counted from 0.
  EXPECT_EQ(built.error(), "the model's layer array 1 does not fit the one before it");
}

TEST(BuildModel, RefusesAHistoryTooLongToKeep) {
  // The layer would reach back 39999 x 40000 = 1,599,960,000 frames, while the file needs only
  // 40007 weights. The list fits the config, so the length of the history is what gets refused.
  const std::vector<ArraySpec> arrays = {{1, 1, 1, 1, 40000, {40000}, "Tanh", false, false}};
  auto built =
      build_model(testing::wavenet_file(arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays), 1)));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "the model's receptive field is too long");
}

TEST(BuildModel, RefusesLayersTooWideToRunWithoutTheHeap) {
  struct Case {
    int channels;
    bool gated;
    // The pairs sit on both sides of the limit. Rows times channels give 181 x 181 = 32761 and 256
    // x 128 = 32768, which build, and 182 x 182 = 33124 and 258 x 129 = 33282, which do not.
    bool builds;
  } cases[] = {{181, false, true}, {182, false, false}, {128, true, true}, {129, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + (c.gated ? " gated" : ""));
    const std::vector<ArraySpec> arrays = {{1, 1, 1, c.channels, 1, {1}, "Tanh", c.gated, false}};
    auto built =
        build_model(testing::wavenet_file(arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays), 1)));
    EXPECT_EQ(built.ok(), c.builds);
    // Only a refused model has an error to compare.
    if (!built.ok()) {
      EXPECT_EQ(built.error(), "the model is too large to run");
    }
  }
}

}  // namespace
}  // namespace quav::amp_model
