/*
 * Builds a guitar-style tone chain from its settings and runs it on audio in place. Building does
 * the work that can be refused, such as loading the model, pairing resamplers and preparing the
 * cabinet, and returns an error text instead of a partial chain. Processing then goes through
 * input gain, amp, DC blocker, cabinet, equaliser and output gain, with a check after the stages
 * that silences a block holding a non-finite sample and resets the stage. Those faults are counted
 * in process-wide atomics, which a separate call turns into messages.
 */
#include "engine/tone/tone_chain.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

namespace quav::tone {

namespace {

// The amp library's message up to its first NUL, with invalid UTF-8 replaced by U+FFFD.
std::string decode_message(const char* buf, std::size_t cap) {
  // With no NUL in the buffer, find() stops at cap and the whole buffer is used.
  const std::size_t n = std::find(buf, buf + cap, '\0') - buf;
  std::string out;
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(buf);
  while (i < n) {
    const unsigned char c = s[i];
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid
    // lead.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // The mask keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for four. C3
      // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
      std::uint32_t cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      // The smallest code point that needs each length, indexed by length. Anything below it is an
      // overlong form, such as C0 80 for 0; surrogates and values above 10FFFF are refused too.
      const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(buf + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // read.
      ++i;
    }
  }
  return out;
}

// A non-finite setting means unity gain. A large finite one can still give infinity, which the
// last guard in process() catches.
float db_to_gain(float db) { return std::isfinite(db) ? std::pow(10.0f, db / 20.0f) : 1.0f; }

// Indexed by the value of ToneStage, as are the texts below, so the two orders must stay the same.
std::array<std::atomic<std::uint32_t>, kToneStageCount> g_stage_faults{};

const char* stage_text(std::size_t stage) {
  static constexpr const char* kTexts[kToneStageCount] = {"amp model", "DC blocker", "cabinet", "equaliser"};
  return kTexts[stage];
}

bool all_finite(const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string> take_tone_fault_notices() {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kToneStageCount; ++k) {
    // Reading and zeroing in one step loses no fault that is counted meanwhile on another thread.
    // The counts guard no other data, so relaxed order is enough.
    const std::uint32_t chains = g_stage_faults[k].exchange(0, std::memory_order_relaxed);
    if (chains == 0) continue;
    out.push_back(std::string("tone chain: the ") + stage_text(k) + " produced a non-finite sample in " +
                  std::to_string(chains) + (chains == 1 ? " strip" : " strips") +
                  "; it was reset and its block silenced");
  }
  return out;
}

// Steps through the source at m = from / to frames per output frame and scales by m, so the taps
// keep about the same sum and the cabinet its level. For {1, 3} from 24 to 48 kHz, the last tap is
// at 1.5: halfway from 3 to the silence past the end, times 0.5, is 0.75. Both rates must be above
// 0, and the caller bounds the length.
std::vector<float> resample_impulse(const std::vector<float>& s, std::uint32_t from, std::uint32_t to) {
  const double m = static_cast<double>(from) / to;
  const std::size_t n = static_cast<std::size_t>(std::ceil(s.size() / m));
  std::vector<float> out(n);
  auto at = [&](std::size_t i) { return i < s.size() ? s[i] : 0.0f; };
  for (std::size_t j = 0; j < n; ++j) {
    const double pos = j * m;
    const std::size_t i = static_cast<std::size_t>(pos);
    const double frac = pos - i;
    out[j] = static_cast<float>((at(i) + (at(i + 1) - at(i)) * frac) * m);
  }
  return out;
}

Result<std::unique_ptr<ToneChain>> build_tone(std::shared_ptr<const PreparedTone> tone, std::uint32_t rate) {
  if (!tone) return err("no tone to build");
  if (rate == 0) return err("a tone needs a sample rate above 0 Hz");
  auto chain = std::unique_ptr<ToneChain>(new ToneChain());
  ToneChain& c = *chain;
  c.rate_ = rate;
  const double R = rate;

  if (tone->amp_model_json) {
    char error[kAmpErrorBytes] = {};
    const std::string& text = *tone->amp_model_json;
    c.amp_.reset(amp_model::amp_model_load(text.data(), text.size(), static_cast<std::int32_t>(kStripBlock), error,
                                           sizeof error));
    if (!c.amp_) return err("Amp model: " + decode_message(error, sizeof error));
    // Clamped first, because converting a double outside the range of the integer type is
    // undefined.
    const double model_rate = std::clamp(std::round(amp_model::amp_model_sample_rate(c.amp_.get())), 0.0, 4294967295.0);
    const auto mrate = static_cast<std::uint32_t>(model_rate);
    if (mrate != rate) {
      auto fwd = Resampler::create(rate, mrate, kAmpResampleChunk);
      if (!fwd) return err(std::move(fwd).error());
      auto rev = Resampler::create(mrate, rate, fwd->output_chunk());
      if (!rev) return err(std::move(rev).error());
      // Each chunk taken in must return as many frames, or the queue would slowly drain or
      // overflow. For 44.1 and 48 kHz it goes 294 to 320 to 294.
      if (rev->output_chunk() != fwd->input_chunk())
        return err(std::to_string(rate) + " Hz and " + std::to_string(mrate) +
                   " Hz do not resample in matching chunks");
      const std::size_t chunk = fwd->input_chunk();
      c.chunk_in_.assign(chunk, 0.0f);
      c.model_buf_.assign(fwd->output_chunk(), 0.0f);
      // Starts with one chunk of silence, the path's fixed delay. At most chunk + 1 frames wait in
      // it, so two chunks are room enough.
      c.queue_.assign(2 * chunk, 0.0f);
      c.queue_len_ = chunk;
      c.forward_ = std::move(*fwd);
      c.reverse_ = std::move(*rev);
    }
    double loudness = 0;
    // The comparison is also false for NaN, which leaves the gain alone.
    if (amp_model::amp_model_loudness(c.amp_.get(), &loudness) == 1 && std::fabs(loudness) <= 100.0)
      c.loudness_gain_ = static_cast<float>(std::pow(10.0, (-18.0 - loudness) / 20.0));
  }

  std::size_t cabinet_frames = 0;
  if (tone->cabinet) {
    const ImpulseResponse& ir = *tone->cabinet;
    if (ir.frames.empty()) return err("Cabinet: no impulse response");
    if (ir.sample_rate != 0 && ir.sample_rate != rate) {
      // Check the resampled length before making it: a tiny stated rate would blow it up.
      const double n = std::ceil(ir.frames.size() * (R / ir.sample_rate));
      if (n > static_cast<double>(kMaxImpulseFrames))
        return err("Cabinet: the impulse response is too long (" + std::to_string(static_cast<std::uint64_t>(n)) +
                   " frames, at most " + std::to_string(kMaxImpulseFrames) + ")");
      auto conv = Convolver::create(resample_impulse(ir.frames, ir.sample_rate, rate), kCabinetPartition);
      if (!conv) return err("Cabinet: " + conv.error());
      c.cabinet_ = std::move(*conv);
    } else {
      auto conv = Convolver::create(ir.frames, kCabinetPartition);
      if (!conv) return err("Cabinet: " + conv.error());
      c.cabinet_ = std::move(*conv);
    }
    cabinet_frames = c.cabinet_->ir_length();
  }

  c.eq_ = make_equaliser(static_cast<float>(R), tone->eq_low, tone->eq_mid, tone->eq_high);
  c.input_gain_ = db_to_gain(tone->input_db);
  c.output_gain_ = db_to_gain(tone->output_db);
  // One minus 2 pi x 5 / R puts the cutoff near 5 Hz; at 48 kHz the coefficient is about 0.99935.
  c.dc_coefficient_ = static_cast<float>(1.0 - 10.0 * std::numbers::pi / R);
  c.tail_frames_ =
      (c.amp_ ? kAmpTailFrames : 0) + static_cast<std::uint64_t>(std::floor(0.1 * R)) + cabinet_frames + 512;
  // Moved last, since the settings are read up to here.
  c.settings_ = std::move(tone);
  return chain;
}

// After each frame, chunk_fill_ plus the unread part of the queue equals one chunk. The queue
// therefore runs low just as a new chunk is ready, and a block of any length gets as many frames
// as it gave.
void ToneChain::run_resampled(float* x, std::size_t n) noexcept {
  const std::size_t chunk = chunk_in_.size();
  for (std::size_t i = 0; i < n; ++i) {
    chunk_in_[chunk_fill_++] = x[i];
    if (chunk_fill_ == chunk) {
      const std::size_t unread = queue_len_ - queue_read_;
      // Moves the unread frame to the front, making room for a whole chunk behind it.
      std::copy(queue_.begin() + queue_read_, queue_.begin() + queue_len_, queue_.begin());
      queue_len_ = unread;
      queue_read_ = 0;
      forward_->process(chunk_in_.data(), model_buf_.data());
      amp_model::amp_model_process(amp_.get(), model_buf_.data(), static_cast<std::int32_t>(model_buf_.size()));
      reverse_->process(model_buf_.data(), queue_.data() + queue_len_);
      queue_len_ += chunk;
      chunk_fill_ = 0;
    }
    // Read after the refill, so there is a frame to take even when this input completed the chunk.
    x[i] = queue_[queue_read_++];
  }
}

void ToneChain::process(float* x, std::size_t n) noexcept {
  // Frames past kStripBlock are left as they came in.
  n = std::min(n, kStripBlock);
  for (std::size_t i = 0; i < n; ++i) x[i] *= input_gain_;
  if (amp_) {
    if (forward_)
      run_resampled(x, n);
    else
      amp_model::amp_model_process(amp_.get(), x, static_cast<std::int32_t>(n));
    // Checked before the next stage, so that a bad number never enters the memory of the DC
    // blocker, cabinet or equaliser.
    guard(ToneStage::Amp, x, n);
    for (std::size_t i = 0; i < n; ++i) {
      const float u = loudness_gain_ * x[i];
      // A first-order high-pass that feeds back its own output: an infinite value would stay in it
      // for good, hence the reset in guard().
      const float y = u - dc_prev_in_ + dc_coefficient_ * dc_prev_out_;
      dc_prev_in_ = u;
      dc_prev_out_ = y;
      x[i] = y;
    }
    guard(ToneStage::DcBlocker, x, n);
  }
  if (cabinet_) {
    cabinet_->process(x, convolver_out_.data(), n);
    std::copy_n(convolver_out_.begin(), n, x);
    guard(ToneStage::Cabinet, x, n);
  }
  eq_.process(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] *= output_gain_;
  guard(ToneStage::Equaliser, x, n);
}

void ToneChain::guard(ToneStage stage, float* x, std::size_t n) noexcept {
  if (all_finite(x, n)) return;
  switch (stage) {
    case ToneStage::Amp: clear_amp(); break;
    case ToneStage::DcBlocker: dc_prev_in_ = dc_prev_out_ = 0; break;
    case ToneStage::Cabinet: cabinet_->clear(); break;
    case ToneStage::Equaliser: eq_.clear(); break;
  }
  // The whole block goes silent, since its other samples came from the same spoiled state.
  std::fill_n(x, n, 0.0f);
  const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(stage));
  // One bit per stage keeps a chain that fails in every block from being counted again.
  if ((faults_noted_ & bit) == 0) {
    faults_noted_ |= bit;
    g_stage_faults[static_cast<std::size_t>(stage)].fetch_add(1, std::memory_order_relaxed);
  }
}

// The resampling path is reset with the model because bad output may still sit in the reverse
// filter and the queue.
void ToneChain::clear_amp() noexcept {
  amp_model::amp_model_clear(amp_.get());
  clear_resampling();
}

void ToneChain::clear_resampling() noexcept {
  if (!forward_) return;
  forward_->clear();
  reverse_->clear();
  std::fill(chunk_in_.begin(), chunk_in_.end(), 0.0f);
  std::fill(queue_.begin(), queue_.end(), 0.0f);
  chunk_fill_ = 0;
  queue_read_ = 0;
  // Restores the opening chunk of silence, so the delay is the same as in a new chain.
  queue_len_ = chunk_in_.size();
}

void ToneChain::clear() noexcept {
  clear_resampling();
  if (cabinet_) cabinet_->clear();
  dc_prev_in_ = dc_prev_out_ = 0;
  eq_.clear();
}

}  // namespace quav::tone
