#pragma once
// What the three decoders share: folding frames to mono against the frame limit.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "packs/decode/decode.hpp"
#include "packs/decode/source.hpp"

namespace quav::packs::detail {

// What a decoder keeps of the frames: floats (cabinets), or the 16-bit values an instrument
// keeps, made frame by frame so that the floats of a whole file never exist beside them.
enum class Keep { Floats, Pcm16 };

struct MonoSample {
  std::uint32_t rate = 0;
  std::vector<float> floats;        // Keep::Floats
  std::vector<std::int16_t> pcm16;  // Keep::Pcm16
};

class MonoFrames {
 public:
  // `stated` is the frame count the header gives (0 when unknown): room is made for it up front.
  // A stream that claims more than the limit can only be refused, whether its frames run past
  // the limit or fall short of the claim: its frames are counted and not kept.
  MonoFrames(std::uint32_t rate, std::uint64_t stated, Keep keep)
      : limit_(max_frames(rate)), keep_(keep), counting_(stated > limit_) {
    if (counting_) return;
    const auto room = static_cast<std::size_t>(stated);
    if (keep_ == Keep::Floats) floats_.reserve(room);
    if (keep_ == Keep::Pcm16) pcm16_.reserve(room);
  }

  // From here on frames are counted and not kept.
  void count_only() {
    counting_ = true;
    std::vector<float>().swap(floats_);
    std::vector<std::int16_t>().swap(pcm16_);
  }
  bool counting() const { return counting_; }

  bool full() const { return count_ >= limit_; }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t size() const { return count_; }
  // Appends one frame; false (nothing added) once the limit is reached.
  bool push(float mono) {
    if (full()) return false;
    ++count_;
    if (counting_) return true;
    if (keep_ == Keep::Floats)
      floats_.push_back(mono);
    else
      pcm16_.push_back(to_pcm16(mono));
    return true;
  }
  MonoSample take(std::uint32_t rate) { return MonoSample{rate, std::move(floats_), std::move(pcm16_)}; }

 private:
  std::uint64_t limit_;
  Keep keep_;
  bool counting_ = false;
  std::uint64_t count_ = 0;
  std::vector<float> floats_;
  std::vector<std::int16_t> pcm16_;
};

// Each decoder reads its stream from the source; a failed read ends it with any text (the
// caller reports the source's failure instead).
Result<MonoSample> decode_wav(ByteSource& source, Keep keep);
Result<MonoSample> decode_flac(ByteSource& source, Keep keep);
Result<MonoSample> decode_ogg(ByteSource& source, Keep keep);
// The format from the first four bytes, else from the extension, as `decode_sample` chooses it.
Result<MonoSample> decode_any(const std::filesystem::path& path, ByteSource& source, Keep keep);

}  // namespace quav::packs::detail
