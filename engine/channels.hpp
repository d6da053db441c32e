#pragma once
// The engine's channels: 64, played by the sampler or by four General-MIDI synthesizers of 16
// channels each; the last one belongs to auditions.
#include <cstddef>
#include <cstdint>

namespace quav::engine {

inline constexpr std::size_t kChannelCount = 64;
inline constexpr std::size_t kSynthChannels = 16;
inline constexpr std::size_t kSynthesizerCount = kChannelCount / kSynthChannels;
inline constexpr std::uint8_t kAuditionChannel = kChannelCount - 1;
// A drum kit plays the metronome's beats on its first channel.
inline constexpr std::uint8_t kKitChannel = 0;
// Channel sets travel as one 64-bit mask.
static_assert(kChannelCount <= 64 && kChannelCount % kSynthChannels == 0);

// The synthesizer of the bank that plays `channel`, and the channel's number on it.
constexpr std::size_t synthesizer_of(std::size_t channel) { return channel / kSynthChannels; }
constexpr std::uint8_t synthesizer_channel(std::size_t channel) {
  return static_cast<std::uint8_t>(channel % kSynthChannels);
}

}  // namespace quav::engine
