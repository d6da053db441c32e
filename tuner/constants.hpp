#pragma once
// Every tunable of the tuner in one place.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quav::tuner {

// Tuner thread.
inline constexpr std::chrono::milliseconds kPassInterval{250};
// A main-thread question unanswered for this long counts as "not shown": at exit the loop
// stops answering, and the tuner thread must never hang on it.
inline constexpr std::chrono::milliseconds kQuestionTimeout{1000};

// Input side.
inline constexpr std::chrono::seconds kRetryAfter{1};
inline constexpr std::int64_t kFirstDataStallSeconds = 3;
inline constexpr std::int64_t kDataStallSeconds = 1;
inline constexpr std::uint32_t kQueueDivisor = 4;  // the queue holds 1/4 s of audio

// Listener.
inline constexpr std::chrono::milliseconds kListenerPark{10};

// Pitch detection.
inline constexpr std::uint32_t kMaxAnalysedRate = 48000;
inline constexpr double kLowestHz = 27.0;
inline constexpr double kHighestLagHz = 4000.0;  // sets the shortest lag searched
inline constexpr double kHighestHz = 1400.0;
inline constexpr std::size_t kMinLagFloor = 2;
inline constexpr float kGateOpenRms = 0.003162f;  // about -50 dBFS
inline constexpr float kGateCloseRms = 0.001f;    // -60 dBFS
inline constexpr double kDipThreshold = 0.15;
inline constexpr double kAgreeCents = 30.0;
inline constexpr std::size_t kHistory = 3;

}  // namespace quav::tuner
