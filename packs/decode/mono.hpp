#pragma once
// What the three decoders share: folding frames to mono against the frame limit.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "packs/decode/decode.hpp"

namespace quav::packs::detail {

class MonoFrames {
 public:
  // `stated` is the frame count the header gives (0 when unknown): room is made for it up front.
  MonoFrames(std::uint32_t rate, std::uint64_t stated) : limit_(max_frames(rate)) {
    frames_.reserve(static_cast<std::size_t>(std::min(limit_, stated)));
  }

  bool full() const { return frames_.size() >= limit_; }
  std::uint64_t limit() const { return limit_; }
  std::size_t size() const { return frames_.size(); }
  // Appends one frame; false (nothing added) once the limit is reached.
  bool push(float mono) {
    if (full()) return false;
    frames_.push_back(mono);
    return true;
  }
  std::vector<float> take() { return std::move(frames_); }

 private:
  std::uint64_t limit_;
  std::vector<float> frames_;
};

Result<DecodedSample> decode_wav(std::string_view bytes);
Result<DecodedSample> decode_flac(std::string_view bytes);
Result<DecodedSample> decode_ogg(std::string_view bytes);

}  // namespace quav::packs::detail
