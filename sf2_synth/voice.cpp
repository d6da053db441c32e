/*
 * Turns a preset and instrument region pair into the parameters of one note, and advances the
 * envelopes, LFOs and filter that shape it. SynthVoice::start() sums and clamps the generators,
 * converts them to seconds, hertz and factors, and starts the oscillator, envelopes, LFOs and
 * filter with them. Envelopes and LFOs work out their value from a running sample count rather
 * than from the previous value, so rounding does not build up. Note off takes two steps: end()
 * records the request, release() carries it out. modulate_cutoff() reads the values last computed,
 * so the modulation LFO and envelope have to be processed before it.
 */
#include "sf2_synth/voice.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace quav::sf2_synth {
namespace {

// Timecents to seconds, cents to a factor.
double timecents(double x) { return std::exp2(x / 1200.0); }
// Absolute cents to Hz.
double absolute_cents(double x) { return 8.176 * std::exp2(x / 1200.0); }

// e^x, or 0 once x is below ln 0.001; NaN also reads as silence.
double decay_curve(double x) {
  // About -60 dB, the same level below which VolumeEnvelope::process reports the voice as
  // finished.
  constexpr double kFloor = static_cast<double>(-6.9077554f);
  return !(x >= kFloor) ? 0.0 : std::exp(x);
}

// The stage walk of both envelopes: skip every timed stage whose end t has reached.
template <class Env>
void walk_stages(Env& e, double t) {
  // One call may pass several stages: with delay, attack and hold of about 1 ms each, a first
  // chunk of 256 samples at 44100 Hz (5.8 ms) lands straight in Decay. The step of one relies on
  // the numeric order of EnvelopeStage, and Decay and Release are left alone because they lie past
  // Hold.
  while (e.stage <= EnvelopeStage::Hold) {
    const double end = e.stage == EnvelopeStage::Delay    ? e.attack_start
                       : e.stage == EnvelopeStage::Attack ? e.hold_start
                                                          : e.decay_start;
    if (t < end) break;
    e.stage = static_cast<EnvelopeStage>(static_cast<int>(e.stage) + 1);
  }
}

// Modulation may not take the filter below the lowest cutoff a file can set; far below it a
// float filter has no precision left.
const float kLowestCutoff = static_cast<float>(absolute_cents(generator_range(gen::kInitialFilterFc).min));

}  // namespace

void VolumeEnvelope::start(std::int32_t rate, double delay, double attack, double hold, double decay, float sustain,
                           double release_seconds) {
  sample_rate = rate;
  attack_slope = 1.0 / attack;
  // e^-9.226 is about -80 dB, so the times count a fall of 80 dB. decay_curve cuts off at -60 dB,
  // so a decay of 1 s towards a sustain of 0 is silent after about 0.75 s.
  decay_slope = -9.226 / decay;
  release_slope = -9.226 / release_seconds;
  attack_start = delay;
  hold_start = delay + attack;
  decay_start = hold_start + hold;
  release_start = 0;
  release_level = 0;
  sustain_level = sustain;
  processed = 0;
  stage = EnvelopeStage::Delay;
  value = 0;
  // Sets value and priority for time zero, so the voice can be ranked before its first chunk is
  // rendered.
  process(0);
}

// The priority bands decide which voice is taken when the pool is full: release lies in 0 to 1,
// decay in 1 to 2, hold at 3, attack from 3 to 4 and delay at 4. A voice that is fading out thus
// goes before one that has just begun.
bool VolumeEnvelope::process(std::size_t n) {
  processed += n;
  const double t = static_cast<double>(processed) / sample_rate;
  walk_stages(*this, t);
  switch (stage) {
    case EnvelopeStage::Delay:
      value = 0;
      priority = 4;
      return true;
    case EnvelopeStage::Attack:
      value = static_cast<float>(attack_slope * (t - attack_start));
      priority = 3 + value;
      return true;
    case EnvelopeStage::Hold:
      value = 1;
      priority = 3;
      return true;
    case EnvelopeStage::Decay:
      value = static_cast<float>(std::max(decay_curve(decay_slope * (t - decay_start)), double{sustain_level}));
      priority = 1 + value;
      // A sustain above 0.001 keeps the voice alive until its release; a lower one ends it during
      // the decay, without a note off.
      return value > 0.001f;
    case EnvelopeStage::Release:
      value = static_cast<float>(release_level * decay_curve(release_slope * (t - release_start)));
      priority = value;
      return value > 0.001f;
  }
  return false;
}

void VolumeEnvelope::release() {
  stage = EnvelopeStage::Release;
  release_start = static_cast<double>(processed) / sample_rate;
  // The release starts from the level reached so far, so a note let go in mid-attack fades from
  // there without a jump.
  release_level = value;
}

void ModulationEnvelope::start(std::int32_t rate, double delay, double attack, double hold, double decay, float sustain,
                               double release_seconds) {
  sample_rate = rate;
  attack_slope = 1.0 / attack;
  decay_slope = 1.0 / decay;
  release_slope = 1.0 / release_seconds;
  attack_start = delay;
  hold_start = delay + attack;
  decay_start = hold_start + hold;
  decay_end = decay_start + decay;
  // Only the duration for now. release() adds the time of the note off to it, which is why that
  // may run just once per start().
  release_end = release_seconds;
  release_level = 0;
  sustain_level = sustain;
  processed = 0;
  stage = EnvelopeStage::Delay;
  value = 0;
  process(0);
}

void ModulationEnvelope::process(std::size_t n) {
  processed += n;
  const double t = static_cast<double>(processed) / sample_rate;
  walk_stages(*this, t);
  switch (stage) {
    case EnvelopeStage::Delay: value = 0; break;
    case EnvelopeStage::Attack: value = static_cast<float>(attack_slope * (t - attack_start)); break;
    case EnvelopeStage::Hold: value = 1; break;
    case EnvelopeStage::Decay:
      // A straight line from 1 at decay_start to 0 at decay_end, held once it meets the sustain
      // level: a decay of 2 s towards 0.5 gets there after 1 s.
      value = static_cast<float>(std::max(decay_slope * (decay_end - t), double{sustain_level}));
      break;
    case EnvelopeStage::Release:
      // The slope times the time left runs from 1 to 0, so the release takes its full time
      // whatever level it starts from. Past release_end the product is negative and is held at 0.
      value = static_cast<float>(std::max(release_level * release_slope * (release_end - t), 0.0));
      break;
  }
}

void ModulationEnvelope::release() {
  stage = EnvelopeStage::Release;
  release_end += static_cast<double>(processed) / sample_rate;
  release_level = value;
}

void Lfo::start(std::int32_t rate, double delay_seconds, double frequency) {
  sample_rate = rate;
  value = 0;
  processed = 0;
  // An LFO this slow is switched off and its value stays 0, which also avoids dividing by a zero
  // frequency below.
  active = frequency > 0.001;
  delay = delay_seconds;
  period = active ? 1.0 / frequency : 0.0;
}

void Lfo::process(std::size_t n) {
  if (!active) return;
  processed += n;
  const double t = static_cast<double>(processed) / sample_rate;
  if (t < delay) {
    value = 0;
    return;
  }
  // A triangle wave that starts at 0 when the delay ends: phase 0.25 gives 1, 0.5 gives 0, 0.75
  // gives -1. Phase 0.6 falls in the middle branch and gives 4 * (0.5 - 0.6) = -0.4.
  const double phase = std::fmod(t - delay, period) / period;
  if (phase < 0.25)
    value = static_cast<float>(4 * phase);
  else if (phase < 0.75)
    value = static_cast<float>(4 * (0.5 - phase));
  else
    value = static_cast<float>(4 * (phase - 1));
}

void LowPassFilter::set_low_pass(float f, float r) {
  // Written as a negation so a NaN cutoff also ends up here. At 44100 Hz the filter passes its
  // input through from about 22006 Hz up.
  if (!(f < 0.499f * static_cast<float>(sample_rate))) {
    active = false;
    return;
  }
  active = true;
  // A resonance below 0 dB is outside the format, and the formula's pole at r = 5/6 would
  // turn the filter unstable and its output infinite.
  const double rr = std::max(r, 1.0f);
  // At r = 1 this gives 0.7071, the Q of a response that is flat up to the cutoff with no peak.
  const double q = rr - 0.29289323 / (1 + 6 * (rr - 1));
  // Worked out in double: at low cutoffs 1 - cos w is below a float's precision, and rounding
  // could put a pole on or past the unit circle.
  const double w = 2 * std::numbers::pi * f / sample_rate;
  const double cosw = std::cos(w);
  const double alpha = std::sin(w) / (2 * q);
  const double a0 = 1 + alpha;
  // All coefficients are divided by a0, so process() needs no division. The sample history stays
  // as it is, which lets the cutoff move in mid-note without a break in the signal.
  b0 = static_cast<float>((1 - cosw) / 2 / a0);
  b1 = static_cast<float>((1 - cosw) / a0);
  b2 = static_cast<float>((1 - cosw) / 2 / a0);
  a1 = static_cast<float>(-2 * cosw / a0);
  a2 = static_cast<float>((1 - alpha) / a0);
}

void LowPassFilter::process(float* block, std::size_t n) {
  if (active) {
    // Held in locals: the block is floats too, so the members could alias it and would be
    // stored and reloaded on every sample.
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    float px1 = x1, px2 = x2, py1 = y1, py2 = y2;
    for (std::size_t i = 0; i < n; ++i) {
      const float x = block[i];
      // The previous output comes last, so each sample waits on one product and one sum.
      const float y = c0 * x + c1 * px1 + c2 * px2 - d2 * py2 - d1 * py1;
      px2 = px1;
      px1 = x;
      py2 = py1;
      py1 = y;
      block[i] = y;
    }
    // The history carries over to the next call, so a signal cut into chunks comes out as if
    // filtered in one piece.
    x1 = px1;
    x2 = px2;
    y1 = py1;
    y2 = py2;
    return;
  }
  // Passing through, the state follows the input so the filter can take over smoothly.
  if (n == 0) return;
  // x2 has to be set before x1 changes: for a block of one sample, the older sample is the
  // previous x1.
  x2 = n >= 2 ? block[n - 2] : x1;
  x1 = block[n - 1];
  y1 = x1;
  y2 = x2;
}

#if defined(__SSE2__)
namespace {

// Four filters as the lanes of one register, each lane computed as `process` computes it.
struct FilterLanes {
  // Copies of the coefficients and history of four filters. The filters themselves are out of date
  // from construction until store().
  __m128 c0, c1, c2, d1, d2, x1, x2, y1, y2;

  explicit FilterLanes(LowPassFilter* const* f)
      : c0(_mm_setr_ps(f[0]->b0, f[1]->b0, f[2]->b0, f[3]->b0)),
        c1(_mm_setr_ps(f[0]->b1, f[1]->b1, f[2]->b1, f[3]->b1)),
        c2(_mm_setr_ps(f[0]->b2, f[1]->b2, f[2]->b2, f[3]->b2)),
        d1(_mm_setr_ps(f[0]->a1, f[1]->a1, f[2]->a1, f[3]->a1)),
        d2(_mm_setr_ps(f[0]->a2, f[1]->a2, f[2]->a2, f[3]->a2)),
        x1(_mm_setr_ps(f[0]->x1, f[1]->x1, f[2]->x1, f[3]->x1)),
        x2(_mm_setr_ps(f[0]->x2, f[1]->x2, f[2]->x2, f[3]->x2)),
        y1(_mm_setr_ps(f[0]->y1, f[1]->y1, f[2]->y1, f[3]->y1)),
        y2(_mm_setr_ps(f[0]->y2, f[1]->y2, f[2]->y2, f[3]->y2)) {}

  // Keeps the order of the sums in process(), since float addition rounds differently in another
  // order.
  __m128 step(__m128 x) {
    __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, x), _mm_mul_ps(c1, x1)), _mm_mul_ps(c2, x2));
    y = _mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(d2, y2)), _mm_mul_ps(d1, y1));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // Writes back only the history, as the coefficients do not change during a block. Without it the
  // next block would go on from old samples.
  void store(LowPassFilter* const* f) const {
    alignas(16) float a[4][4];
    _mm_store_ps(a[0], x1);
    _mm_store_ps(a[1], x2);
    _mm_store_ps(a[2], y1);
    _mm_store_ps(a[3], y2);
    for (int k = 0; k < 4; ++k) f[k]->x1 = a[0][k], f[k]->x2 = a[1][k], f[k]->y1 = a[2][k], f[k]->y2 = a[3][k];
  }

  // Four samples of each lane's block: read across, filtered, written back across.
  void run4(float* const* blocks, std::size_t i) {
    // Unaligned loads, so the blocks may start at any float. The transpose turns four rows of one
    // voice each into four registers of one moment each, which is what step() takes.
    __m128 r0 = _mm_loadu_ps(blocks[0] + i), r1 = _mm_loadu_ps(blocks[1] + i), r2 = _mm_loadu_ps(blocks[2] + i),
           r3 = _mm_loadu_ps(blocks[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    r0 = step(r0);
    r1 = step(r1);
    r2 = step(r2);
    r3 = step(r3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(blocks[0] + i, r0);
    _mm_storeu_ps(blocks[1] + i, r1);
    _mm_storeu_ps(blocks[2] + i, r2);
    _mm_storeu_ps(blocks[3] + i, r3);
  }

  void run1(float* const* blocks, std::size_t i) {
    alignas(16) float y[4];
    _mm_store_ps(y, step(_mm_setr_ps(blocks[0][i], blocks[1][i], blocks[2][i], blocks[3][i])));
    for (int k = 0; k < 4; ++k) blocks[k][i] = y[k];
  }
};

}  // namespace

// Needs eight different filters and blocks of at least n samples, and does not look at `active`:
// an inactive filter would be run with whatever coefficients it holds.
void LowPassFilter::process_group(LowPassFilter* const* f, float* const* blocks, std::size_t n) {
  static_assert(kGroup == 8);
  // Two sets of four, so one set's sums fill the other's wait.
  FilterLanes a(f), b(f + 4);
  std::size_t i = 0;
  // For n = 10 this loop handles samples 0 to 7 in two rounds, and the one below takes 8 and 9
  // singly.
  for (; i + 4 <= n; i += 4) {
    a.run4(blocks, i);
    b.run4(blocks + 4, i);
  }
  for (; i < n; ++i) {
    a.run1(blocks, i);
    b.run1(blocks + 4, i);
  }
  a.store(f);
  b.store(f + 4);
}
#else
void LowPassFilter::process_group(LowPassFilter* const* f, float* const* blocks, std::size_t n) {
  for (std::size_t k = 0; k < kGroup; ++k) f[k]->process(blocks[k], n);
}
#endif

void SynthVoice::start(const PresetRegion& preset, const InstrumentRegion& inst, const std::int16_t* samples,
                       std::int32_t synth_rate, int note_channel, int note_key, int note_velocity) {
  const auto& ig = inst.generators;
  const auto& pg = preset.generators;
  // The preset's offset can carry the sum past the format's range, which holds it again.
  auto ip = [&](int k) { return static_cast<double>(clamp_generator(k, std::int32_t{ig[k]} + pg[k])); };
  // Shortens or stretches a stage by key, with key 60 as the neutral point: an amount of 100 at
  // key 72 gives 100 * (60 - 72) = -1200 timecents, half the time.
  auto key_scale = [&](int k) { return timecents(ip(k) * (60 - note_key)); };

  exclusive_class = ig[gen::kExclusiveClass];
  channel = note_channel;
  key = note_key;
  velocity = note_velocity;

  // Amounts in tenths of a dB become dB here. Velocity 64 gives -11.9, an attenuation of 100
  // counts as 4 dB and a resonance of 60 takes off another 3: -18.9 dB in all, a factor of about
  // 0.11. Velocity 0 gives minus infinity and so a gain of 0.
  const double db = 40 * std::log10(note_velocity / 127.0) - 0.4 * (0.1 * ip(gen::kInitialAttenuation)) -
                    0.5 * (0.1 * ip(gen::kInitialFilterQ));
  note_gain = static_cast<float>(std::pow(10.0, db / 20));
  cutoff = static_cast<float>(absolute_cents(ip(gen::kInitialFilterFc)));
  resonance = static_cast<float>(std::pow(10.0, 0.1 * ip(gen::kInitialFilterQ) / 20));

  vib_lfo_to_pitch = static_cast<float>(0.01 * ip(gen::kVibLfoToPitch));
  mod_lfo_to_pitch = static_cast<float>(0.01 * ip(gen::kModLfoToPitch));
  mod_env_to_pitch = static_cast<float>(0.01 * ip(gen::kModEnvToPitch));
  mod_lfo_to_cutoff = static_cast<std::int32_t>(ip(gen::kModLfoToFilterFc));
  mod_env_to_cutoff = static_cast<std::int32_t>(ip(gen::kModEnvToFilterFc));
  dynamic_cutoff = mod_lfo_to_cutoff != 0 || mod_env_to_cutoff != 0;
  mod_lfo_to_volume = static_cast<float>(0.1 * ip(gen::kModLfoToVolume));
  dynamic_volume = mod_lfo_to_volume > 0.05f;
  instrument_pan = std::clamp(static_cast<float>(0.1 * ip(gen::kPan)), -50.0f, 50.0f);

  // The sustain amount is an attenuation, so 200 means 20 dB down, a level of 0.1. The release
  // lasts at least 10 ms, as a shorter one would be heard as a click.
  vol_env.start(synth_rate, timecents(ip(gen::kDelayVolEnv)), timecents(ip(gen::kAttackVolEnv)),
                timecents(ip(gen::kHoldVolEnv)) * key_scale(gen::kKeynumToVolEnvHold),
                timecents(ip(gen::kDecayVolEnv)) * key_scale(gen::kKeynumToVolEnvDecay),
                std::clamp(static_cast<float>(std::pow(10.0, -(0.1 * ip(gen::kSustainVolEnv)) / 20)), 0.0f, 1.0f),
                std::max(timecents(ip(gen::kReleaseVolEnv)), 0.01));
  // A harder note attacks faster: velocity 1 keeps the full attack time, 127 takes 18/144, an
  // eighth of it. The sustain amount is a decrease in tenths of a percent, so 250 gives a level of
  // 0.75.
  mod_env.start(synth_rate, timecents(ip(gen::kDelayModEnv)),
                timecents(ip(gen::kAttackModEnv)) * (145 - note_velocity) / 144.0,
                timecents(ip(gen::kHoldModEnv)) * key_scale(gen::kKeynumToModEnvHold),
                timecents(ip(gen::kDecayModEnv)) * key_scale(gen::kKeynumToModEnvDecay),
                std::clamp(static_cast<float>(1 - (0.1 * ip(gen::kSustainModEnv)) / 100), 0.0f, 1.0f),
                timecents(ip(gen::kReleaseModEnv)));
  vib_lfo.start(synth_rate, timecents(ip(gen::kDelayVibLfo)), absolute_cents(ip(gen::kFreqVibLfo)));
  mod_lfo.start(synth_rate, timecents(ip(gen::kDelayModLfo)), absolute_cents(ip(gen::kFreqModLfo)));

  // Taken from the instrument alone, like the sample offsets and the root key below. Any mode
  // other than 1 and 3 plays without a loop.
  const int mode = ig[gen::kSampleModes];
  const LoopMode loop = mode == 1 ? LoopMode::Continuous : mode == 3 ? LoopMode::LoopUntilNoteOff : LoopMode::NoLoop;
  // Coarse amounts count in steps of 32768 samples, so fine 100 with coarse 1 moves a position by
  // 32868. The sum is made in 64 bits so that it cannot overflow on the way.
  const auto offset = [&](std::int32_t base, int fine, int coarse) {
    return static_cast<std::int32_t>(std::int64_t{base} + ig[fine] + 32768LL * ig[coarse]);
  };
  const int root = ig[gen::kOverridingRootKey] == -1 ? inst.root_key : ig[gen::kOverridingRootKey];
  oscillator.start_at(samples, synth_rate, inst.sample_rate,
                      offset(inst.sample_start, gen::kStartAddrsOffset, gen::kStartAddrsCoarseOffset),
                      offset(inst.sample_end, gen::kEndAddrsOffset, gen::kEndAddrsCoarseOffset),
                      offset(inst.sample_start_loop, gen::kStartloopAddrsOffset, gen::kStartloopAddrsCoarseOffset),
                      offset(inst.sample_end_loop, gen::kEndloopAddrsOffset, gen::kEndloopAddrsCoarseOffset), root,
                      static_cast<float>(ip(gen::kCoarseTune) + 0.01 * (ip(gen::kFineTune) + inst.pitch_correction)),
                      static_cast<float>(0.01 * ip(gen::kScaleTuning)), loop);

  // The rate has to be set before set_low_pass(), which measures the cutoff against it, and the
  // history cleared so that nothing of an earlier note rings on.
  filter.sample_rate = synth_rate;
  filter.clear();
  filter.set_low_pass(cutoff, resonance);
  smoothed_cutoff = cutoff;

  state = VoiceState::Playing;
  fade_remaining = 0;
  fade_length = 0;
  voice_length = 0;
  chunk_length = 0;
  previous_mix_gain_left = previous_mix_gain_right = current_mix_gain_left = current_mix_gain_right = 0;
  pan_angle = -1;
}

void SynthVoice::end() {
  // The check keeps a repeated note off from sending a voice already in its release back to the
  // waiting state.
  if (state == VoiceState::Playing) state = VoiceState::ReleaseRequested;
}

void SynthVoice::release() {
  vol_env.release();
  mod_env.release();
  oscillator.release();
  state = VoiceState::Released;
}

void SynthVoice::modulate_cutoff() {
  const double cents =
      static_cast<double>(mod_lfo_to_cutoff) * mod_lfo.value + static_cast<double>(mod_env_to_cutoff) * mod_env.value;
  const float next = std::max(static_cast<float>(cutoff * timecents(cents)), kLowestCutoff);
  const float previous = smoothed_cutoff;
  // Moves at most an octave per call, up or down, so a sudden jump does not click. With a cutoff
  // of 1000 Hz and a modulation of 2400 cents the target is 4000 Hz, reached as 2000 and then
  // 4000.
  smoothed_cutoff = std::clamp(next, 0.5f * smoothed_cutoff, 2.0f * smoothed_cutoff);
  // A held cutoff (an envelope at its sustain, say) keeps the coefficients it has.
  if (smoothed_cutoff != previous) filter.set_low_pass(smoothed_cutoff, resonance);
}

}  // namespace quav::sf2_synth
