/*
 * Keeps loaded sounds from being loaded again while their files are unchanged. A stamp is taken
 * from file metadata, a look-up hits only if the stored stamp equals it, and a store replaces
 * whatever the key held. Pruning gathers what the owners still use and drops the rest. Without a
 * stamp, look-ups miss and stores do nothing, so a sound whose files cannot be resolved is not
 * cached.
 */
#include "packs/sounds.hpp"

#include <unordered_set>

#include "packs/paths.hpp"
#include "packs/siphash.hpp"

namespace quav::packs {

namespace fs = std::filesystem;

// The second hash is mixed with shifted copies of the first before the XOR, so swapping pack and
// sound gives a different input, and equal strings do not simply cancel to 0.
std::size_t SoundKeyHash::operator()(const SoundKey& k) const {
  const std::size_t a = std::hash<std::string>{}(k.pack);
  return a ^ (std::hash<std::string>{}(k.sound) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

bool CacheStamp::operator==(const CacheStamp& o) const {
  return stamp == o.stamp && version == o.version && folder.compare(o.folder) == 0;
}

Result<SoundOwner> sound_owner(const std::optional<std::string>& name) {
  if (!name) return SoundOwner::None;
  if (*name == "tab") return SoundOwner::Tab;
  if (*name == "reference") return SoundOwner::Reference;
  return err("unknown variant `" + *name + "`, expected `tab` or `reference`");
}

CacheStamp instrument_stamp(const Pack& pack, const std::vector<fs::path>& files) {
  const PackRoot root(pack.folder);
  SipHasher h = sip13();
  const auto feed = [&](const fs::path& relative) {
    auto st = root.stat(relative, relative.native());
    if (st) {
      // The leading 1 or 0 tells presence apart from size: an empty file written at time 5 feeds
      // 1, 0, 1, 5, a missing one 0, 0.
      h.write_u64(1);
      h.write_u64(st->size);
      h.write_u64(1);
      h.write_u64(st->write_time);
    } else {
      h.write_u64(0);
      h.write_u64(0);
    }
  };
  for (const fs::path& f : files) feed(f);
  feed("pack.json");
  return CacheStamp{pack.folder, pack.version, h.finish()};
}

std::optional<CacheStamp> instrument_cache_key(const std::vector<ListedPack>& packs, std::string_view pack_id,
                                               std::string_view instrument_id) {
  const Pack* pack = find_listed_pack(packs, pack_id);
  if (!pack) return std::nullopt;
  for (std::size_t i = 0; i < pack->instruments.size(); ++i) {
    // The first instrument with the id decides: if its files cannot be listed there is no stamp,
    // whatever comes later in the list.
    if (pack->instruments[i].id != instrument_id) continue;
    auto files = pack_files(*pack, i);
    if (!files) return std::nullopt;
    return instrument_stamp(*pack, *files);
  }
  return std::nullopt;
}

std::optional<CacheStamp> tone_cache_key(const Pack& pack, const Tone& tone) {
  std::vector<fs::path> files;
  // An unset file is skipped, so a tone with neither is stamped by "pack.json" alone.
  for (const auto* file : {&tone.amp, &tone.cab}) {
    if (!*file) continue;
    auto p = resolve_in_pack({}, **file);
    if (!p) return std::nullopt;
    files.push_back(std::move(*p));
  }
  return instrument_stamp(pack, files);
}

std::shared_ptr<const LoadedInstrument> cached_instrument(InstrumentCache& cache, const SoundKey& key,
                                                          const std::optional<CacheStamp>& stamp) {
  if (!stamp) return nullptr;
  auto g = cache.lock();
  auto it = g->find(key);
  // The shared pointer is copied while the lock is held, so the caller's sound outlives a later
  // prune or replacement.
  if (it == g->end() || !(it->second.stamp == *stamp)) return nullptr;
  return it->second.instrument;
}

std::shared_ptr<const LoadedTone> cached_tone(ToneCache& cache, const SoundKey& key,
                                              const std::optional<CacheStamp>& stamp) {
  if (!stamp) return nullptr;
  auto g = cache.lock();
  auto it = g->find(key);
  if (it == g->end() || !(it->second.stamp == *stamp)) return nullptr;
  return it->second.tone;
}

void store_instrument(InstrumentCache& cache, const SoundKey& key, const std::optional<CacheStamp>& stamp,
                      std::shared_ptr<const LoadedInstrument> instrument) {
  if (!stamp) return;
  // The replaced entry is released after the lock, so a large instrument is never freed under it.
  CachedInstrument old;
  {
    auto g = cache.lock();
    // A new key gets an empty slot first, so there is then nothing to release.
    auto& slot = (*g)[key];
    old = std::exchange(slot, CachedInstrument{*stamp, std::move(instrument)});
  }
}

void store_tone(ToneCache& cache, const SoundKey& key, const std::optional<CacheStamp>& stamp,
                std::shared_ptr<const LoadedTone> tone) {
  if (!stamp) return;
  CachedTone old;
  {
    auto g = cache.lock();
    auto& slot = (*g)[key];
    old = std::exchange(slot, CachedTone{*stamp, std::move(tone)});
  }
}

void prune_sounds(Sounds& sounds, SoundOwner owner, InUseSounds in_use) {
  std::unordered_set<SoundKey, SoundKeyHash> instruments, tones;
  {
    // The keys are copied out under this lock, which is released before either cache is locked, so
    // no two of these locks are held together.
    auto g = sounds.in_use.lock();
    (*g)[owner] = std::move(in_use);
    for (const auto& [who, record] : *g) {
      instruments.insert(record.instruments.begin(), record.instruments.end());
      tones.insert(record.tones.begin(), record.tones.end());
    }
  }
  const auto prune = [](auto& cache, const auto& keep) {
    auto g = cache.lock();
    std::erase_if(*g, [&](const auto& entry) { return !keep.contains(entry.first); });
  };
  prune(sounds.instrument_cache, instruments);
  prune(sounds.tone_cache, tones);
}

// fetch_add returns the value before the addition, so the 1 makes the first generation 1.
std::uint64_t next_load_generation(Sounds& sounds) { return sounds.load_generation.fetch_add(1) + 1; }

}  // namespace quav::packs
