#pragma once
// The sounds state: the two packs folders, the caches of loaded instruments, tones and the drum
// kit with the stamps they were loaded under, what each owner of sounds uses, the drum beats'
// pack and the generation that lets a newer sounds request supersede an older one. One per
// process; every map has its own lock, held for one look-up, store, drop or prune only.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"
#include "engine/tone/tone_chain.hpp"
#include "packs/instrument.hpp"
#include "packs/listing.hpp"

namespace quav::packs {

// (pack id, instrument or tone id)
struct SoundKey {
  std::string pack, sound;
  bool operator==(const SoundKey&) const = default;
};
struct SoundKeyHash {
  std::size_t operator()(const SoundKey& k) const;
};

// What a cached sound was loaded from.
struct CacheStamp {
  std::filesystem::path folder;
  std::string version;
  std::uint64_t stamp = 0;
  bool operator==(const CacheStamp&) const;
};

// One pack tone ready for the engine's tone chain.
struct LoadedTone {
  std::string id, use;
  std::shared_ptr<const tone::PreparedTone> settings;
};

struct CachedInstrument {
  CacheStamp stamp;
  std::shared_ptr<const LoadedInstrument> instrument;
};
struct CachedTone {
  CacheStamp stamp;
  std::shared_ptr<const LoadedTone> tone;
};

enum class SoundOwner : std::uint8_t { None, Tab, Reference };

// The owner named by a request: "tab", "reference", or none.
Result<SoundOwner> sound_owner(const std::optional<std::string>& name);

struct InUseSounds {
  std::vector<SoundKey> instruments, tones;
};

using InstrumentCache = Guarded<std::unordered_map<SoundKey, CachedInstrument, SoundKeyHash>>;
using ToneCache = Guarded<std::unordered_map<SoundKey, CachedTone, SoundKeyHash>>;

struct Sounds {
  Sounds(std::optional<std::filesystem::path> user, std::optional<std::filesystem::path> shipped)
      : user_folder(std::move(user)), shipped_folder(std::move(shipped)) {}

  const std::optional<std::filesystem::path> user_folder;     // "Sound Packs" in the application data
  const std::optional<std::filesystem::path> shipped_folder;  // "packs" in the resource folder
  InstrumentCache instrument_cache;
  InstrumentCache kit_cache;  // at most one entry: the drum beats' kit
  Guarded<std::optional<std::string>> beats_kit;
  ToneCache tone_cache;
  Guarded<std::unordered_map<SoundOwner, InUseSounds>> in_use;
  std::atomic<std::uint64_t> load_generation{0};

  std::vector<ListedPack> list() const { return list_packs(shipped_folder, user_folder); }
};

// The answer of `packs_index` over the state's two folders.
inline nlohmann::ordered_json packs_index(const Sounds& sounds) { return packs_index_json(sounds.list()); }

// SipHash-1-3 (keys 0) over the metadata of each file and then of "pack.json": 1, size, 1,
// write time, or 0, 0 for a file whose metadata cannot be read. Paths are not fed.
CacheStamp instrument_stamp(const Pack& pack, const std::vector<std::filesystem::path>& files);
// The stamp of a listed pack's instrument, or none (no such readable pack or instrument).
std::optional<CacheStamp> instrument_cache_key(const std::vector<ListedPack>& packs, std::string_view pack_id,
                                               std::string_view instrument_id);
// The stamp of a tone: its amp file, then its cabinet file; none when a path leaves the pack.
std::optional<CacheStamp> tone_cache_key(const Pack& pack, const Tone& tone);

// A hit only with a stamp equal to the entry's in folder, version and hash.
std::shared_ptr<const LoadedInstrument> cached_instrument(InstrumentCache& cache, const SoundKey& key,
                                                          const std::optional<CacheStamp>& stamp);
std::shared_ptr<const LoadedTone> cached_tone(ToneCache& cache, const SoundKey& key,
                                              const std::optional<CacheStamp>& stamp);
// Stores (replacing) when there is a stamp; a sound without one is used but never stored.
void store_instrument(InstrumentCache& cache, const SoundKey& key, const std::optional<CacheStamp>& stamp,
                      std::shared_ptr<const LoadedInstrument> instrument);
void store_tone(ToneCache& cache, const SoundKey& key, const std::optional<CacheStamp>& stamp,
                std::shared_ptr<const LoadedTone> tone);
template <class Cache>
void drop_sound(Cache& cache, const SoundKey& key) {
  cache.lock()->erase(key);
}

// Replaces the owner's record, then drops every instrument and tone no owner uses. The kit
// cache is left alone.
void prune_sounds(Sounds& sounds, SoundOwner owner, InUseSounds in_use);

std::uint64_t next_load_generation(Sounds& sounds);

}  // namespace quav::packs
