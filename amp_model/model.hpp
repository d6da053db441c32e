#pragma once
// Our own runtime for amp-model files: JSON with "version", "architecture", "config",
// "weights", an optional "sample_rate" and optional "metadata".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quav::amp_model {

inline constexpr int kMinFileVersion[3] = {0, 5, 0};
inline constexpr int kMaxFileVersion[3] = {0, 7, 0};
// Longest history a single dilated layer may keep, and the most float values the buffers of
// one model may take: a file small enough to read can otherwise ask for gigabytes.
inline constexpr std::uint64_t kMaxLayerHistory = 1u << 20;
inline constexpr std::uint64_t kMaxBufferFloats = 64u << 20;

class Model {
 public:
  virtual ~Model() = default;

  // Control thread. Sizes every buffer for blocks of up to max_block frames and clears the
  // state (warming the network on silence where it has a history); process() allocates nothing
  // afterwards.
  virtual void reset(double sample_rate, int max_block) = 0;
  // Render thread. n <= max_block; `in` and `out` may be the same buffer.
  virtual void process(const float* in, float* out, int n) noexcept = 0;
  // Render thread. Puts the state back where reset() left it, allocating nothing.
  virtual void clear() noexcept = 0;

  int in_channels() const { return in_channels_; }
  int out_channels() const { return out_channels_; }
  // The rate the model was trained at, or none when the file does not say.
  std::optional<double> expected_sample_rate() const { return expected_rate_; }
  std::optional<double> loudness() const { return loudness_; }
  void set_channels(int in, int out) {
    in_channels_ = in;
    out_channels_ = out;
  }
  void set_file_info(std::optional<double> expected_rate, std::optional<double> loudness) {
    expected_rate_ = expected_rate;
    loudness_ = loudness;
  }

 protected:
  int in_channels_ = 1;
  int out_channels_ = 1;
  std::optional<double> expected_rate_;
  std::optional<double> loudness_;
};

// The top-level model's weights as the builders take them, or why one of them cannot be used.
struct ModelWeights {
  std::vector<float> values;
  std::optional<std::string> error;  // the first weight that is not a number or is out of range
};
// The weight as a builder takes it, or the text of why not; `index` names it.
Result<float> weight_value(const nlohmann::json& weight, std::size_t index);

// Builds a model from a parsed file. Refuses unsupported versions and architectures, and any
// config whose weights, shapes or sizes do not fit together, with a short message.
Result<std::unique_ptr<Model>> build_model(const nlohmann::json& file);
// The same with the weights read beside the document (whose own "weights" list is then left
// unread but for its kind).
Result<std::unique_ptr<Model>> build_model(const nlohmann::json& file, ModelWeights weights);

namespace detail {
using Json = nlohmann::json;
// A positive integer field of a config (fractions truncated toward zero), or a message naming it.
Result<int> size_field(const Json& config, const char* key, int max = 65536);
std::string weights_mismatch(std::size_t given, std::uint64_t expected);
// The architectures this runtime builds, and the message for any other.
bool architecture_supported(const std::string& name);
std::string unsupported_architecture(const std::string& name);
// a * b + c without wrapping: a count past 2^64 saturates and so can never match a weights array.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b);
}  // namespace detail

// Each builder checks the weight count against its config before reading any weight.
Result<std::unique_ptr<Model>> make_linear(const nlohmann::json& config, const std::vector<float>& w);
// LSTMs of one input and up to 32 hidden run a kernel of their own, in AVX-512 (hidden sizes of 16
// and 32) or AVX2 where the processor has it; the other values hold one to that kernel's AVX2 or
// plain form or to the run-time-sized path, so each can be checked against the others.
enum class LstmKernels { kBest, kAvx2, kPortable, kGeneric };
Result<std::unique_ptr<Model>> make_lstm(const nlohmann::json& config, const std::vector<float>& w,
                                         LstmKernels kernels = LstmKernels::kBest);
// A WaveNet whose layer arrays are all of common widths (1 to 4, 6, 8, 12 or 16 channels) with
// fast tanh, gated or not, runs a kernel that keeps each history channel by channel, in the widest
// of AVX-512, AVX2 with FMA, or SSE that the processor has. Any other runs kernels built for each
// array's width (2, 4, 8 or 16 channels; AVX-512, AVX2 or plain) where it has one and the
// run-time-sized path otherwise. kAvx2 and kPortable hold the choice to AVX2 at most (as on a
// processor without AVX-512) or to SSE; kFrames* hold a model to the per-width frame kernels (at
// AVX2 at most, or plain), kGeneric to the run-time-sized path, so each can be checked against
// the others.
enum class WaveNetKernels { kBest, kAvx2, kPortable, kFrames, kFramesAvx2, kFramesPortable, kGeneric };
Result<std::unique_ptr<Model>> make_wavenet(const nlohmann::json& config, const std::vector<float>& w,
                                            WaveNetKernels kernels = WaveNetKernels::kBest);

}  // namespace quav::amp_model
