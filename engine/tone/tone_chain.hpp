#pragma once
// A strip's tone chain: input gain, amp model (at its own rate when it differs from the
// device's), DC blocker, cabinet impulse response, three-band equaliser and output gain.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "amp_model/adapter.hpp"
#include "base/result.hpp"
#include "engine/tone/convolver.hpp"
#include "engine/tone/equaliser.hpp"
#include "engine/tone/resampler.hpp"

namespace quav::tone {

// Frames a strip handles per call; every strip buffer has this size.
inline constexpr std::size_t kStripBlock = 4096;
inline constexpr std::size_t kCabinetPartition = 128;
inline constexpr std::size_t kAmpResampleChunk = 256;
inline constexpr std::size_t kAmpErrorBytes = 512;
inline constexpr std::uint64_t kAmpTailFrames = 8192;

struct ImpulseResponse {
  std::vector<float> frames;      // mono
  std::uint32_t sample_rate = 0;  // 0: unknown, taken as the device's
};

// What the sounds loader prepares for a strip; shared between the loader and the chain.
struct PreparedTone {
  std::optional<std::string> amp_model_json;
  std::optional<ImpulseResponse> cabinet;
  float reverb_mix = 0;                       // 0..1
  float reverb_size = 0;                      // 0..1
  float eq_low = 0, eq_mid = 0, eq_high = 0;  // dB
  float input_db = 0, output_db = 0;
};

// The stages of a chain that keep a history. One that produces a non-finite sample is reset and
// gives silence for that block, so an infinity is never kept or passed on.
enum class ToneStage : std::uint8_t { Amp, DcBlocker, Cabinet, Equaliser };
inline constexpr std::size_t kToneStageCount = 4;

// Control thread: what to log for the stages that went non-finite since the last call, one line
// per stage kind with the number of chains (each chain notes each of its stages once). The
// render thread only bumps lock-free counters.
std::vector<std::string> take_tone_fault_notices();

struct AmpModelFree {
  void operator()(amp_model::AmpModel* m) const noexcept { amp_model::amp_model_free(m); }
};
using AmpModelHandle = std::unique_ptr<amp_model::AmpModel, AmpModelFree>;

class ToneChain {
 public:
  // Render thread: runs the chain in place on n <= kStripBlock frames.
  void process(float* x, std::size_t n) noexcept;
  // Render thread: forgets the signal's history (resamplers and their queue, cabinet, DC
  // blocker, equaliser); the amp model keeps its state.
  void clear() noexcept;

  const std::shared_ptr<const PreparedTone>& settings() const { return settings_; }
  std::uint64_t tail_frames() const { return tail_frames_; }
  std::uint32_t rate() const { return rate_; }
  bool has_amp() const { return amp_ != nullptr; }
  bool resampled() const { return forward_.has_value(); }
  // Frames the resampled amp path holds back (one chunk), 0 on the direct path.
  std::size_t amp_chunk() const { return forward_ ? forward_->input_chunk() : 0; }
  float loudness_gain() const { return loudness_gain_; }
  std::size_t cabinet_length() const { return cabinet_ ? cabinet_->ir_length() : 0; }

 private:
  friend Result<std::unique_ptr<ToneChain>> build_tone(std::shared_ptr<const PreparedTone>, std::uint32_t);
  void run_resampled(float* x, std::size_t n) noexcept;
  void clear_amp() noexcept;
  void clear_resampling() noexcept;
  // Resets the stage and silences the block when the stage left a non-finite sample in it.
  void guard(ToneStage stage, float* x, std::size_t n) noexcept;

  std::vector<float> convolver_out_ = std::vector<float>(kStripBlock);
  std::optional<Convolver> cabinet_;
  std::optional<Resampler> forward_, reverse_;
  std::vector<float> chunk_in_, model_buf_, queue_;
  std::size_t chunk_fill_ = 0, queue_read_ = 0, queue_len_ = 0;
  AmpModelHandle amp_;
  float loudness_gain_ = 1;
  std::shared_ptr<const PreparedTone> settings_;
  std::uint64_t tail_frames_ = 0;
  float input_gain_ = 1, output_gain_ = 1;
  float dc_coefficient_ = 0;
  float dc_prev_in_ = 0, dc_prev_out_ = 0;
  Equaliser eq_;
  std::uint32_t rate_ = 0;
  std::uint8_t faults_noted_ = 0;  // bit per ToneStage
};

// Control thread. Builds a chain for the device rate, or gives "Amp model: ...",
// "Cabinet: ..." or a resampling message; nothing built is left behind on failure.
Result<std::unique_ptr<ToneChain>> build_tone(std::shared_ptr<const PreparedTone> tone, std::uint32_t rate);

// The cabinet response at the device rate: linear interpolation, each tap scaled by the rate
// ratio so the cabinet's gain stays the same.
std::vector<float> resample_impulse(const std::vector<float>& s, std::uint32_t from, std::uint32_t to);

}  // namespace quav::tone
