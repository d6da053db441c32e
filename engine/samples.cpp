/*
 * Synthesizes the metronome clicks and drum sounds as WAV bytes in memory, decodes them back to
 * mono floats and resamples them for the mixer. The chain runs backwards by demand:
 * resample_builtin_samples asks builtin_samples, which decodes what builtin_recording holds, and
 * that was filled by make_recording. The bytes and the decoded sounds sit in function-local
 * statics, built on first use and then shared, while resampling makes a new set for the rate it is
 * given. The decoder also accepts WAV layouts that the writer here does not produce.
 */
#include "engine/samples.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace quav::engine {

namespace {

// Assembles the value byte by byte, so the result is little-endian on any host and needs no
// alignment. The cast comes before the shift because p[3] << 24 as a signed int could overflow.
// The caller must have checked that four bytes are there.
std::uint32_t rd_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t rd_u16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// Our own generator of the built-in sounds: deterministic synthesis, so the program
// carries no recorded data. Each sound is laid out with the format and length the mixer expects.
struct Recipe {
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint32_t frames;
  std::uint32_t total_bytes;  // with the extra chunk the decoder must skip
};

// Rows follow the order of BuiltinSample, as kPeaks does. total_bytes must exceed 44 plus the
// sample data by at least 20, or the unsigned sizes in make_recording wrap around.
constexpr std::array<Recipe, kBuiltinSampleCount> kRecipes{{
    {2, 48000, 2137, 9716},
    {2, 48000, 2152, 9774},
    {1, 44100, 26113, 52304},
    {1, 44100, 20891, 41860},
    {1, 44100, 34424, 68926},
    {1, 44100, 58226, 116530},
    {1, 44100, 392721, 785520},
}};

// Peak levels of the stored sounds. With the mixer's click gains and the +9 dB master gain
// the accented click peaks near 0.47 at the device (its fade-in takes the top off) and one
// drum hit at full velocity near 0.5: heard clearly, yet well under the limiter's 0.8, so it
// does not duck a piece or the drone on every beat. The mixer gives both clicks one gain, so
// the accent's weight lives in the recordings: the plain click sits 5 dB below the accented
// one, besides being lower in pitch.
constexpr float kAccentPeak = 0.32f;
constexpr float kPlainPeak = kAccentPeak * 0.56234133f;  // -5 dB
constexpr std::array<float, kBuiltinSampleCount> kPeaks{kAccentPeak, kPlainPeak, 0.39f, 0.39f, 0.39f, 0.39f, 0.71f};

// Xorshift generator: the same seed gives the same noise on every run. The state must not start at
// zero, since zero would stay zero. Output lies between -1 and 1.
struct Noise {
  std::uint32_t s;
  float next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(s) / 2147483648.0f - 1.0f;
  }
};

// Gives frame i of one sound before its level is set. The noise state and the two filter values
// carry over from frame to frame, so a sound must be made with i rising from 0 and the same three
// objects throughout.
float synth_sample(std::size_t index, std::uint32_t i, double rate, Noise& noise, float& hp_prev, float& hp_out) {
  const double t = i / rate;
  constexpr double tau = 2 * std::numbers::pi;
  switch (index) {
    case kAccentClick:
    case kClick: {
      const double f = index == kAccentClick ? 2400.0 : 1600.0;
      const double env = std::exp(-t * 140.0);
      return static_cast<float>(0.85 * env * std::sin(tau * f * t));
    }
    case kKickSample: {
      const double f = 45.0 + 105.0 * std::exp(-t * 30.0);
      // The phase is the integral of a pitch that falls from 150 Hz towards 45 Hz. Multiplying the
      // momentary pitch by t instead would give a different sweep.
      const double phase = tau * (45.0 * t + 105.0 * (1 - std::exp(-t * 30.0)) / 30.0);
      (void)f;
      return static_cast<float>(0.95 * std::exp(-t * 7.5) * std::sin(phase));
    }
    case kSnareSample: {
      const double tone = std::sin(tau * 190.0 * t) * std::exp(-t * 25.0);
      const double n = noise.next() * std::exp(-t * 11.0);
      return static_cast<float>(0.5 * tone + 0.45 * n);
    }
    default: {
      // Cymbals: high-passed noise with a decay to suit each.
      const float n = noise.next();
      // One-pole high-pass: it needs the previous input, so hp_prev may be overwritten only after
      // this line.
      hp_out = 0.92f * (hp_out + n - hp_prev);
      hp_prev = n;
      // A larger rate dies away faster: after 0.1 s the closed hat is down to exp(-6), about
      // 0.002, and the open hat to exp(-0.45), about 0.64.
      const double decay = index == kClosedHatSample ? 60.0 : index == kOpenHatSample ? 4.5 : 0.8;
      return static_cast<float>(0.6 * hp_out * std::exp(-t * decay));
    }
  }
}

// Writes the header and chunks first, then renders the whole sound into a float buffer, because
// the peak needed for scaling is known only after the last frame.
std::string make_recording(std::size_t index) {
  const Recipe& r = kRecipes[index];
  const std::uint32_t data_bytes = r.frames * r.channels * 2;
  // The 44 bytes are the RIFF header (12), the fmt chunk (24) and the data chunk's header (8). For
  // the accented click 9716 - 44 - 8548 leaves 1124: a LIST length of 1116 and 1104 zero bytes
  // inside it.
  const std::uint32_t extra = r.total_bytes - 44 - data_bytes;  // a whole chunk, header included
  std::string s;
  s.reserve(r.total_bytes);
  s += "RIFF";
  put_u32(s, r.total_bytes - 8);
  s += "WAVE";
  s += "fmt ";
  put_u32(s, 16);
  put_u16(s, 1);
  put_u16(s, r.channels);
  put_u32(s, r.rate);
  put_u32(s, r.rate * r.channels * 2);
  put_u16(s, static_cast<std::uint16_t>(r.channels * 2));
  put_u16(s, 16);
  s += "LIST";
  put_u32(s, extra - 8);
  s += "INFOISFT";
  put_u32(s, extra - 20);
  s.append(extra - 20, '\0');
  s += "data";
  put_u32(s, data_bytes);
  Noise noise{0x9E3779B9u + static_cast<std::uint32_t>(index) * 7919u};
  float hp_prev = 0, hp_out = 0;
  std::vector<float> wave(r.frames);
  float peak = 0;
  for (std::uint32_t i = 0; i < r.frames; ++i) {
    wave[i] = synth_sample(index, i, r.rate, noise, hp_prev, hp_out);
    peak = std::fmax(peak, std::fabs(wave[i]));
  }
  // Scaling to the peak cancels the overall factors in synth_sample; only the balance within a
  // sound, such as snare tone against noise, survives. An all-silent wave stays silent instead of
  // dividing by zero.
  const float scale = peak > 0 ? kPeaks[index] / peak : 0.0f;
  for (std::uint32_t i = 0; i < r.frames; ++i) {
    const float v = wave[i] * scale;
    const long q = std::lround(std::fmax(-1.0f, std::fmin(1.0f, v)) * 32767.0f);
    // Every channel gets the same value, so the decoder's average over channels returns it
    // unchanged.
    for (std::uint16_t c = 0; c < r.channels; ++c) put_u16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
  }
  return s;
}

}  // namespace

// Walks the chunks first and interprets the samples afterwards, so fmt and data may come in either
// order and other chunks are skipped. If one of them occurs twice, the later one counts.
Result<DecodedSample> decode_builtin_wav(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
    return err("not a RIFF/WAVE file");
  std::size_t pos = 12;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool have_fmt = false;
  const unsigned char* data = nullptr;
  std::size_t data_len = 0;
  while (pos + 8 <= n) {
    const std::uint32_t len = rd_u32(p + pos + 4);
    const unsigned char* body = p + pos + 8;
    // Cannot wrap, because the loop condition guarantees eight bytes for the chunk header.
    const std::size_t avail = n - pos - 8;
    if (len > avail) return err("a WAV chunk runs past the end of the file");
    if (std::memcmp(p + pos, "fmt ", 4) == 0) {
      if (len < 16) return err("the WAV fmt chunk is too short");
      format = rd_u16(body);
      channels = rd_u16(body + 2);
      rate = rd_u32(body + 4);
      bits = rd_u16(body + 14);
      // 0xFFFE marks the extensible format, whose real format code is in the first two bytes of
      // the sub-format field at offset 24; hence the need for 26 bytes.
      if (format == 0xFFFE && len >= 26) format = rd_u16(body + 24);
      have_fmt = true;
    } else if (std::memcmp(p + pos, "data", 4) == 0) {
      data = body;
      data_len = len;
    }
    // Chunks are padded to an even length: a body of 5 bytes advances pos by 14. Widening len
    // first keeps the sum out of 32-bit arithmetic.
    pos += 8 + std::size_t{len} + (len & 1);
  }
  if (!have_fmt) return err("the WAV file has no fmt chunk");
  if (!data) return err("the WAV file has no data chunk");
  if (channels == 0) return err("the WAV file has no channels");
  if (rate == 0) return err("the WAV file has sample rate 0");
  const bool is_float = format == 3 && bits == 32;
  if (!is_float && !(format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)))
    return err("unsupported WAV sample format");
  const std::size_t bytes_per = bits / 8;
  const std::size_t frame_bytes = bytes_per * channels;
  // frame_bytes is not zero here, since the checks above leave at least one channel and 8 bits. An
  // incomplete frame at the end is dropped.
  const std::size_t frames = data_len / frame_bytes;
  DecodedSample out;
  out.rate = rate;
  out.frames.resize(frames);
  // Maps full scale to -1: with 16 bits the factor is 1/32768, so -32768 becomes -1 and 32767
  // lands just below 1.
  const double scale = 1.0 / std::ldexp(1.0, bits - 1);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned char* q = data + f * frame_bytes + c * bytes_per;
      double v;
      if (is_float) {
        float x;
        std::memcpy(&x, q, 4);
        v = std::isfinite(x) ? x : 0.0f;
      } else if (bits == 8) {
        // 8-bit WAV samples are unsigned with silence at 128, unlike the wider signed ones.
        v = (static_cast<int>(q[0]) - 128) * scale;
      } else if (bits == 16) {
        v = static_cast<std::int16_t>(rd_u16(q)) * scale;
      } else if (bits == 24) {
        std::int32_t x = std::int32_t(q[0]) | std::int32_t(q[1]) << 8 | std::int32_t(q[2]) << 16;
        // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, minus 16777216 gives -1.
        if (x & 0x800000) x -= 0x1000000;
        v = x * scale;
      } else {
        v = static_cast<std::int32_t>(rd_u32(q)) * scale;
      }
      sum += v;
    }
    out.frames[f] = static_cast<float>(sum / channels);
  }
  return out;
}

// An index out of range yields the first recording. The reference stays valid because the array is
// static.
const std::string& builtin_recording(std::size_t index) {
  static const std::array<std::string, kBuiltinSampleCount> recordings = [] {
    std::array<std::string, kBuiltinSampleCount> a;
    for (std::size_t i = 0; i < kBuiltinSampleCount; ++i) a[i] = make_recording(i);
    return a;
  }();
  return recordings[index < kBuiltinSampleCount ? index : 0];
}

const std::array<DecodedSample, kBuiltinSampleCount>& builtin_samples() {
  static const std::array<DecodedSample, kBuiltinSampleCount> samples = [] {
    std::array<DecodedSample, kBuiltinSampleCount> out;
    for (std::size_t i = 0; i < kBuiltinSampleCount; ++i) {
      auto d = decode_builtin_wav(builtin_recording(i));
      if (!d.ok()) {
        std::fprintf(stderr, "built-in sample %zu does not decode: %s\n", i, d.error().c_str());
        std::abort();
      }
      DecodedSample s = std::move(d.value());
      if (i == kAccentClick || i == kClick) {
        const double r = s.rate;
        // Cuts a click to 40 ms, 1920 frames at 48000 Hz, or leaves it whole if it is shorter.
        const std::size_t keep =
            std::min<std::size_t>(s.frames.size(), static_cast<std::size_t>(std::llround(r * 0.04)));
        s.frames.resize(keep);
        if (keep == 0) {
          std::fprintf(stderr, "built-in click %zu has no frames\n", i);
          std::abort();
        }
        std::size_t a = static_cast<std::size_t>(std::llround(r * 0.003));
        if (a == 0) a = 1;
        a = std::min(a, keep);
        // Fades in over 3 ms, 144 frames at 48000 Hz, starting from exactly 0 so that the click
        // begins without a step.
        for (std::size_t j = 0; j < a; ++j) s.frames[j] *= static_cast<float>(j) / static_cast<float>(a);
        std::size_t d2 = static_cast<std::size_t>(std::llround(r * 0.008));
        // At least two frames, because the fade divides by d2 - 1. At 48000 Hz it covers 384
        // frames and the last is multiplied by 0.
        d2 = std::min(std::max<std::size_t>(d2, 2), keep);
        if (d2 >= 2) {
          for (std::size_t j = 0; j < d2; ++j)
            s.frames[keep - d2 + j] *= static_cast<float>(d2 - 1 - j) / static_cast<float>(d2 - 1);
        } else {
          s.frames[keep - 1] = 0;
        }
      }
      out[i] = std::move(s);
    }
    return out;
  }();
  return samples;
}

std::vector<float> resample_linear(const std::vector<float>& in, double s, double R) {
  const std::size_t n = in.size();
  if (n == 0) return {};
  if (s == R) return in;
  const double m_real = std::round(static_cast<double>(n) * R / s);
  // A length that is not a number, not positive or at least 1e9 gives an empty result rather than
  // an invalid conversion or a huge allocation.
  const std::size_t m = m_real > 0 && m_real < 1e9 ? static_cast<std::size_t>(m_real) : 0;
  std::vector<float> out(m);
  for (std::size_t k = 0; k < m; ++k) {
    // Computed from k each time, so rounding errors do not add up along the sound.
    const double p = static_cast<double>(k) * s / R;
    const std::size_t i = std::min(static_cast<std::size_t>(p), n - 1);
    const double f = p - static_cast<double>(i);
    // Past the last input frame both neighbours are that frame, so the end is held: two frames at
    // double rate become four, and the fourth reads position 1.5.
    out[k] = static_cast<float>(f * in[std::min(i + 1, n - 1)] + (1 - f) * in[i]);
  }
  return out;
}

Mixer resample_builtin_samples(double R) {
  Mixer m;
  const auto& src = builtin_samples();
  for (std::size_t i = 0; i < kBuiltinSampleCount; ++i) m.samples[i] = resample_linear(src[i].frames, src[i].rate, R);
  // 4 ms in output frames, 192 at 48000 Hz, and not below one frame.
  m.click_release = std::max(0.004 * R, 1.0);
  m.click_gain = GainRamp{1, 1, 0, 0};
  m.click_ramp_length = std::max<std::uint32_t>(rate_frames(R, 0.005), 1);
  return m;
}

// Rounds to whole frames and saturates at both ends, since converting an out-of-range double to an
// integer is undefined. The negated comparison also turns a value that is not a number into 0.
std::uint32_t rate_frames(double rate, double seconds) {
  const double v = std::round(rate * seconds);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace quav::engine
