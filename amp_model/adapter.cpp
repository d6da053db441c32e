/*
 * Wraps a built model in a handle that processes sample runs of varying length in place. A load
 * reads the text, checks its shape, builds and resets the model, then plays a probe through the
 * same amp_model_process that callers use, so the handle must be complete by then. Inside load()
 * failures travel as exceptions, which amp_model_load turns into a message and a null handle.
 */
#include "amp_model/adapter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/check.hpp"
#include "amp_model/model.hpp"
#include "amp_model/model_file.hpp"

namespace quav::amp_model {

// scratch holds max_block samples, the same limit the model was reset with; amp_model_process
// relies on the two agreeing.
struct AmpModel {
  std::unique_ptr<Model> model;
  std::vector<float> scratch;
  std::int32_t max_block = 0;
};

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr std::size_t kProbeFrames = 2048;

std::mutex g_load_mutex;
std::once_flag g_fast_tanh_once;

void write_error(char* error, std::size_t len, const std::string& text) {
  if (error == nullptr || len == 0) return;
  // Longer text is cut to leave room for the terminator: with len 4, "abcdef" becomes "abc".
  const std::size_t n = std::min(text.size(), len - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

// Silence, then a full-scale tone: what a load plays through a model to see it answer.
std::vector<float> probe_signal() {
  std::vector<float> x(kProbeFrames, 0.0f);
  for (std::size_t i = kProbeFrames / 4; i < kProbeFrames; ++i) x[i] = static_cast<float>(std::sin(0.07 * i));
  return x;
}

AmpModel* load(const char* json, std::size_t json_len, std::int32_t max_block) {
  if (max_block < 1) throw std::runtime_error("the max block must be at least 1");
  const std::string_view text = json == nullptr ? std::string_view() : std::string_view(json, json_len);
  ModelFile file = read_model_file(text);
  check_model_shape(file.doc, 0, [&](const nlohmann::json& weights) { return weight_count(file, weights); });
  // Weights are cut only where the check refuses their count, as judged from the keys before
  // them: a file that gives its architecture or config after its weights is read once more, whole.
  if (file.weights_cut) file = read_model_file(text, true);
  auto built = build_model(file.doc, std::move(file.weights));
  if (!built) throw std::runtime_error(built.error());
  std::unique_ptr<Model> model = std::move(*built);
  if (model->in_channels() != 1 || model->out_channels() != 1) throw std::runtime_error("not a mono amp model");
  model->reset(model->expected_sample_rate().value_or(kDefaultRate), max_block);
  auto handle = std::make_unique<AmpModel>();
  handle->model = std::move(model);
  handle->scratch.assign(static_cast<std::size_t>(max_block), 0.0f);
  handle->max_block = max_block;
  // Weights can be finite and still overflow every sum (a file of 3e38s): such a model would
  // only ever play infinities.
  std::vector<float> probe = probe_signal();
  // With max_block 64 the 2048 probe samples run as 32 pieces, so history carried between blocks
  // is exercised too.
  amp_model_process(handle.get(), probe.data(), static_cast<std::int32_t>(probe.size()));
  if (!std::all_of(probe.begin(), probe.end(), [](float v) { return std::isfinite(v); }))
    throw std::runtime_error("the model's output is not finite");
  // The probe has left its tone in the model's history; clearing keeps it out of the first real
  // block.
  handle->model->clear();
  // Ownership passes to the caller only here, so a throw above frees the model through its
  // unique_ptr.
  return handle.release();
}

}  // namespace

AmpModel* amp_model_load(const char* json, std::size_t json_len, std::int32_t max_block, char* error,
                         std::size_t error_len) noexcept {
  try {
    // This has to come before the build, because make_lstm fixes its form of tanh while building.
    std::call_once(g_fast_tanh_once, [] { use_fast_tanh_for_tanh(); });
    std::lock_guard lock(g_load_mutex);
    try {
      return load(json, json_len, max_block);
    } catch (const std::exception& e) {
      write_error(error, error_len, e.what());
    } catch (...) {
      write_error(error, error_len, "unknown error");
    }
  } catch (...) {
    // Reached when call_once, the lock or the making of a message in an inner handler throws.
    write_error(error, error_len, "unknown error");
  }
  return nullptr;
}

void amp_model_process(AmpModel* m, float* samples, std::int32_t count) noexcept {
  if (m == nullptr || samples == nullptr) return;
  for (std::int32_t done = 0; done < count; done += m->max_block) {
    const std::int32_t n = std::min(m->max_block, count - done);
    // The model reads from scratch, so its input and output do not overlap. A count of 100 with
    // max_block 64 gives pieces of 64 and 36; a count of 0 or less does nothing.
    std::copy(samples + done, samples + done + n, m->scratch.begin());
    m->model->process(m->scratch.data(), samples + done, n);
  }
}

void amp_model_clear(AmpModel* m) noexcept {
  if (m != nullptr) m->model->clear();
}

double amp_model_sample_rate(const AmpModel* m) noexcept {
  if (m == nullptr) return kDefaultRate;
  return m->model->expected_sample_rate().value_or(kDefaultRate);
}

std::int32_t amp_model_loudness(const AmpModel* m, double* out) noexcept {
  if (m == nullptr) return 0;
  auto l = m->model->loudness();
  if (!l) return 0;
  // With a null out, the return value still tells whether a loudness exists.
  if (out != nullptr) *out = *l;
  return 1;
}

void amp_model_free(AmpModel* m) noexcept { delete m; }

}  // namespace quav::amp_model
