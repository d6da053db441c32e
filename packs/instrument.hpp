#pragma once
// Loading one instrument of a read pack into the sampler's form: regions, the samples decoded
// once each on scoped worker threads, and a drum kit's key map. Runs on the calling thread (a
// sounds request or the drum-kit thread) and blocks it until every worker has ended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "engine/sampler/instrument.hpp"
#include "packs/manifest.hpp"

namespace quav::packs {

using LoadedInstrument = sampler::SamplerInstrument;
using KitKeyMap = sampler::KitKeyMap;

// General-MIDI drum keys and the keys that stand in for them, in order of preference.
struct DrumSubstitute {
  std::uint8_t key;
  std::array<std::uint8_t, 5> substitutes;  // 0 ends the list
};
extern const std::array<DrumSubstitute, 24> kDrumSubstitutes;

// Keys that play as themselves (`plays`), the others of the table sounding with their first
// substitute that plays; a substitute counts only by its own regions.
KitKeyMap build_kit_key_map(const std::array<bool, 128>& plays);

// The distinct sample paths cut into runs for the decoding workers: ceil(n / p) paths a run
// (at least 1), p being the processors (0 read as 4).
std::vector<std::span<const std::string>> split_into_runs(std::span<const std::string> paths, unsigned processors);

struct LoadOptions {
  // The processors to decode on; the system's count when 0.
  unsigned processors = 0;
  // Starts one worker; throws std::system_error when the system refuses, as std::thread does.
  std::function<std::jthread(std::function<void()>)> start_worker;
};

// "No such instrument", the pack-path error, the first failing run's sample error, "A sample
// decoder failed" when a worker ended by an exception, or "A sample decoder could not be
// started" when the system refused a thread. Nothing of a failed load remains.
Result<std::shared_ptr<const LoadedInstrument>> load_instrument_samples(const Pack& pack, std::size_t index,
                                                                        const LoadOptions& options = {});

// An instrument with no regions, no samples and no kit map.
std::shared_ptr<const LoadedInstrument> empty_instrument();

}  // namespace quav::packs
