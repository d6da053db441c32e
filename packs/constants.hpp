#pragma once
// Every limit and fixed number of the sound packs in one place.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quav::packs {

// Every pack file is read whole; anything larger is refused before a byte is read.
inline constexpr std::uint64_t kMaxPackFileBytes = 268'435'456;
inline constexpr std::uint32_t kMaxPackFileMegabytes = 256;

// The SFZ expansion's bounds: include nesting, include lines per instrument, expanded bytes.
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr std::uint32_t kMaxIncludes = 256;
inline constexpr std::uint64_t kMaxExpandedBytes = 16'777'216;

// Decoded samples: at most min(rate, kMaxLimitRate) * kMaxSampleSeconds frames.
inline constexpr std::uint32_t kMaxLimitRate = 384'000;
inline constexpr std::uint32_t kMaxSampleSeconds = 120;

// The only manifest format this build reads.
inline constexpr std::uint32_t kManifestFormat = 1;

// Processors assumed when the system reports none.
inline constexpr unsigned kFallbackProcessors = 4;

// Round-robin group sizes and positions are stored in a byte.
inline constexpr std::uint32_t kMaxRoundRobin = 255;

// How long a prepared sound waits for the General-MIDI bank before it answers anyway.
inline constexpr std::chrono::seconds kGmBankWait{60};

inline constexpr std::string_view kLogTarget = "quavelin_lib::sounds";
inline constexpr std::string_view kAudioLogTarget = "quavelin_lib::audio";

}  // namespace quav::packs
