/*
 * Turns one parsed SFZ instrument of a pack into sampler regions with their decoded 16-bit
 * samples. Each distinct sample path is listed once, the list is cut into contiguous runs, and
 * each run is decoded on its own worker. The results are joined in the order of the runs, so a
 * sample index given to a region before decoding still holds afterwards. Round-robin places and,
 * for drums, a key map with substitutes are then worked out from the regions, and everything is
 * passed to sampler::make_instrument.
 */
#include "packs/instrument.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "packs/constants.hpp"
#include "packs/decode/decode.hpp"
#include "packs/paths.hpp"

namespace quav::packs {

namespace fs = std::filesystem;

// Each row is a key and the keys that may stand in for it, best first. Places left over in a row
// are 0, which ends its list.
const std::array<DrumSubstitute, 24> kDrumSubstitutes{{
    {22, {42, 44, 46}},
    {26, {46, 42, 44}},
    {35, {36}},
    {36, {35}},
    {37, {38, 40}},
    {38, {40}},
    {39, {38, 40}},
    {40, {38}},
    {41, {43, 45, 47, 48, 50}},
    {42, {44, 46}},
    {43, {41, 45, 47, 48, 50}},
    {44, {42, 46}},
    {45, {47, 43, 48, 41, 50}},
    {46, {42, 44}},
    {47, {45, 48, 50, 43, 41}},
    {48, {50, 47, 45, 43, 41}},
    {49, {57, 55, 52}},
    {50, {48, 47, 45, 43, 41}},
    {51, {59, 53}},
    {52, {57, 49, 55}},
    {53, {51, 59}},
    {55, {49, 57, 52}},
    {57, {49, 55, 52}},
    {59, {51, 53}},
}};

// Keys that play map to themselves, and a silent key takes the first substitute that plays: with
// 42 and 44 silent and 46 playing, 42 maps to 46. Substitutes are looked up in `plays` and not in
// `map`, so one substitution never leads on to another. A key with no match keeps its zeroed
// entry.
KitKeyMap build_kit_key_map(const std::array<bool, 128>& plays) {
  KitKeyMap map{};
  for (std::size_t k = 0; k < 128; ++k)
    if (plays[k]) map[k] = sampler::KitKey{1, static_cast<std::uint8_t>(k)};
  for (const DrumSubstitute& row : kDrumSubstitutes) {
    if (plays[row.key]) continue;
    for (std::uint8_t s : row.substitutes) {
      if (s == 0) break;
      if (plays[s]) {
        map[row.key] = sampler::KitKey{1, s};
        break;
      }
    }
  }
  return map;
}

// The runs are views into `paths`, which must outlive them. The chunk is rounded up, so there are
// never more runs than processors: 10 paths on 4 processors give runs of 3, 3, 3 and 1. No paths
// give no runs.
std::vector<std::span<const std::string>> split_into_runs(std::span<const std::string> paths, unsigned processors) {
  std::vector<std::span<const std::string>> runs;
  // A processor count of 0 means it is not known, and would otherwise be a division by zero.
  const std::size_t p = processors == 0 ? kFallbackProcessors : processors;
  const std::size_t chunk = std::max<std::size_t>(1, (paths.size() + p - 1) / p);
  for (std::size_t at = 0; at < paths.size(); at += chunk)
    runs.push_back(paths.subspan(at, std::min(chunk, paths.size() - at)));
  return runs;
}

std::shared_ptr<const LoadedInstrument> empty_instrument() { return std::make_shared<const LoadedInstrument>(); }

namespace {

using RunResult = std::optional<Result<std::vector<Pcm16Sample>>>;

// Regions agree for a random round robin when all of these match: keys, velocities, centre,
// trigger and each controller range (present or not, then its ends).
using RandomGroupKey = std::array<int, 15>;

RandomGroupKey random_group_key(const SfzRegion& r) {
  RandomGroupKey k{r.lokey, r.hikey, r.lovel, r.hivel, r.pitch_keycenter, static_cast<int>(r.trigger)};
  // The 6 values above and 3 for each of the 3 controller ranges fill the key's 15 places exactly;
  // one more range needs a larger array.
  std::size_t at = 6;
  for (const auto* range : {&r.cc102, &r.cc103, &r.cc104}) {
    k[at++] = range->has_value();
    k[at++] = *range ? (*range)->low : 0;
    k[at++] = *range ? (*range)->high : 0;
  }
  return k;
}

// (group size, position) per region: random layers ordered by their low ends, else the
// sequence opcodes; both capped at 255.
std::vector<std::pair<std::uint8_t, std::uint8_t>> round_robins(const std::vector<SfzRegion>& regions) {
  std::map<RandomGroupKey, std::vector<float>> lows;
  for (const SfzRegion& r : regions)
    if (r.random) lows[random_group_key(r)].push_back(r.random->low);
  // The binary search below needs sorted lists.
  for (auto& [key, list] : lows) std::sort(list.begin(), list.end());
  const auto cap = [](std::uint64_t v) {
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, kMaxRoundRobin));
  };
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  out.reserve(regions.size());
  for (const SfzRegion& r : regions) {
    if (r.random) {
      const std::vector<float>& list = lows.at(random_group_key(r));
      // Counts the layers that start lower: with low ends 0 and 0.5, the region at 0.5 gets size 2
      // and position 2. Layers with equal low ends share a position.
      const auto below = std::lower_bound(list.begin(), list.end(), r.random->low) - list.begin();
      out.emplace_back(cap(list.size()), cap(static_cast<std::uint64_t>(below) + 1));
    } else {
      out.emplace_back(cap(r.seq_length), cap(r.seq_position));
    }
  }
  return out;
}

sampler::SamplerRegion sampler_region(const SfzRegion& r, std::uint64_t sample, std::uint64_t frames,
                                      std::pair<std::uint8_t, std::uint8_t> rr) {
  sampler::SamplerRegion s;
  s.sample = sample;
  // In 64 bits: a loop end of 4,294,967,295 plus one does not wrap to 0.
  const std::uint64_t loop_end = std::min<std::uint64_t>(frames, std::uint64_t{r.loop_end.value_or(0)} + 1);
  // The file's loop end is the last frame played, the sampler's is one past it and no further than
  // the sample. A loop of 100 to 199 in a 150-frame sample becomes 100 to 150, and one that starts
  // at frame 150 or later is switched off.
  const bool loops = (r.loop_mode == SfzLoopMode::LoopContinuous || r.loop_mode == SfzLoopMode::LoopSustain) &&
                     r.loop_start && r.loop_end && *r.loop_start < loop_end;
  s.loop_on = loops ? 1 : 0;
  s.loop_start = loops ? *r.loop_start : 0;
  s.loop_end = loops ? static_cast<std::uint32_t>(loop_end) : 0;
  s.offset = r.offset;
  s.tune = r.tune;
  // Decibels to a linear factor: -6 gives about 0.5.
  s.gain = std::pow(10.0f, r.volume / 20.0f);
  s.release = r.ampeg_release.value_or(0.0f);
  // No flag goes with this range, unlike the string and stroke ranges: a region without cc103 gets
  // 0 to 0.
  s.technique_lo = r.cc103 ? r.cc103->low : 0;
  s.technique_hi = r.cc103 ? r.cc103->high : 0;
  s.has_string_range = r.cc102 ? 1 : 0;
  s.string_lo = r.cc102 ? r.cc102->low : 0;
  s.string_hi = r.cc102 ? r.cc102->high : 0;
  s.has_stroke_range = r.cc104 ? 1 : 0;
  s.stroke_lo = r.cc104 ? r.cc104->low : 0;
  s.stroke_hi = r.cc104 ? r.cc104->high : 0;
  s.release_trigger = r.trigger == SfzTrigger::Release ? 1 : 0;
  s.key_lo = r.lokey;
  s.key_hi = r.hikey;
  s.pitch_center = r.pitch_keycenter;
  s.velocity_lo = r.lovel;
  s.velocity_hi = r.hivel;
  s.round_robin_size = rr.first;
  s.round_robin_position = rr.second;
  return s;
}

std::jthread start_default(std::function<void()> body) { return std::jthread(std::move(body)); }

// Decodes the runs on one worker each; every worker has ended when this returns.
Result<std::vector<Pcm16Sample>> decode_runs(const std::vector<std::span<const std::string>>& runs,
                                             const PackRoot& root, const fs::path& base, const LoadOptions& options) {
  // One slot per run, sized before any worker starts and not resized. Each worker writes only its
  // own slot, so no lock is needed.
  std::vector<RunResult> results(runs.size());
  std::optional<std::string> refused;
  {
    // Declared after `results` and inside the block, so the threads are joined before the slots
    // are read or destroyed.
    std::vector<std::jthread> workers;
    workers.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      auto body = [&results, &runs, &root, &base, i] {
        // An exception that left the thread's function would end the whole program, so it becomes
        // an error in the slot.
        try {
          results[i] = decode_sample_files(runs[i], root, base);
        } catch (...) {
          results[i] = err("A sample decoder failed");
        }
      };
      try {
        // A std::jthread that cannot start throws std::system_error. The workers already running
        // still finish their runs before the refusal is returned.
        workers.push_back(options.start_worker ? options.start_worker(body) : start_default(body));
      } catch (const std::system_error&) {
        refused = "A sample decoder could not be started";
        break;
      }
    }
  }  // joins every worker started
  if (refused) return err(*refused);
  std::vector<Pcm16Sample> samples;
  // Taken in the order of the runs, not of finishing, which keeps the sample indexes right and
  // makes the error reported that of the earliest failed run.
  for (RunResult& r : results) {
    // An empty slot means the worker's body never ran, which a custom start_worker can bring
    // about.
    if (!r) return err("A sample decoder failed");
    if (!*r) return err(std::move(*r).error());
    for (Pcm16Sample& s : r->value()) samples.push_back(std::move(s));
  }
  return samples;
}

}  // namespace

Result<std::shared_ptr<const LoadedInstrument>> load_instrument_samples(const Pack& pack, std::size_t index,
                                                                        const LoadOptions& options) {
  if (index >= pack.instruments.size() || index >= pack.parsed_sfz.size()) return err("No such instrument");
  const Instrument& instrument = pack.instruments[index];
  auto sfz = resolve_in_pack({}, instrument.sfz);
  if (!sfz) return Err{std::move(sfz).error()};
  const fs::path base = folder_of(*sfz);
  const std::vector<SfzRegion>& regions = pack.parsed_sfz[index].regions;

  std::vector<std::string> paths;
  std::vector<std::uint64_t> sample_of(regions.size());
  // The keys are views of the sample names inside the pack's regions, so those strings must stay
  // unchanged while this map is used.
  std::unordered_map<std::string_view, std::uint64_t> seen;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // The current length of `paths` is the index a new name will get. Samples a, b, a give the
    // paths a, b and the indexes 0, 1, 0.
    auto [it, inserted] = seen.emplace(regions[i].sample, paths.size());
    if (inserted) paths.push_back(regions[i].sample);
    sample_of[i] = it->second;
  }

  const unsigned processors = options.processors != 0 ? options.processors : std::thread::hardware_concurrency();
  const auto runs = split_into_runs(paths, processors);
  const PackRoot root(pack.folder);
  auto samples = decode_runs(runs, root, base, options);
  if (!samples) return Err{std::move(samples).error()};

  const auto rr = round_robins(regions);
  std::vector<sampler::SamplerRegion> out;
  out.reserve(regions.size());
  // Reads the frame counts, so it has to run before the samples are moved into make_instrument.
  for (std::size_t i = 0; i < regions.size(); ++i)
    out.push_back(sampler_region(regions[i], sample_of[i], (*samples)[sample_of[i]].frames.size(), rr[i]));

  std::optional<KitKeyMap> kit;
  if (instrument.role == "drums") {
    // Only attack regions make a key count as playing; one that has just a release sound still
    // gets a substitute. The key ranges index this array directly and must lie within 0 to 127.
    std::array<bool, 128> plays{};
    for (const SfzRegion& r : regions)
      if (r.trigger == SfzTrigger::Attack)
        for (int k = r.lokey; k <= r.hikey; ++k) plays[static_cast<std::size_t>(k)] = true;
    kit = build_kit_key_map(plays);
  }
  auto made = sampler::make_instrument(std::move(out), std::move(*samples), kit);
  if (!made) return Err{std::move(made).error()};
  return std::move(made).value();
}

}  // namespace quav::packs
