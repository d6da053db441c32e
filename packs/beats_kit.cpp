/*
 * Chooses, loads and installs the kit the drum beats play on. install_kit looks in two caches
 * before it decodes samples, pushes a sampler built for the output rate to the engine, and only
 * then records the pack id, renews kit_cache and calls the hooks. load_beats_kit turns a failure
 * into a warning, so the outcome is read through beats_kit_pack.
 */
#include "packs/beats_kit.hpp"

#include "engine/sampler/sampler.hpp"
#include "packs/constants.hpp"
#include "packs/prepare.hpp"

namespace quav::packs {

namespace {

// `pack` is borrowed from the list, so install_kit keeps that list alive while it uses the choice.
struct KitChoice {
  const Pack* pack = nullptr;
  std::size_t instrument = 0;
};

// The first shipped pack read without error that has a drums instrument, and its first one.
std::optional<KitChoice> choose_kit(const std::vector<ListedPack>& packs) {
  for (const ListedPack& l : packs) {
    const Pack* p = l.pack();
    if (!p || !l.shipped) continue;
    for (std::size_t i = 0; i < p->instruments.size(); ++i)
      if (p->instruments[i].role == "drums") return KitChoice{p, i};
  }
  return std::nullopt;
}

Status install_kit(Sounds& sounds, EngineLink* engine, const BeatsKitHooks& hooks) {
  const auto packs = sounds.list();
  const auto choice = choose_kit(packs);
  if (!choice) return err("no pack Quavelin ships has a drum kit");
  const Pack& pack = *choice->pack;
  const SoundKey key{pack.id, pack.instruments[choice->instrument].id};
  const auto stamp = instrument_cache_key(packs, key.pack, key.sound);
  auto kit = cached_instrument(sounds.instrument_cache, key, stamp);
  if (!kit) kit = cached_instrument(sounds.kit_cache, key, stamp);
  if (!kit) {
    auto loaded = load_instrument_samples(pack, choice->instrument, hooks.load);
    if (!loaded) return Err{std::move(loaded).error()};
    kit = std::move(*loaded);
  }
  if (!engine) return err(kNoAudioOutput);
  const auto build = [&](std::uint32_t rate) {
    return engine::EngineCommand::set_kit(sampler::new_sampler({kit}, {}, rate));
  };
  // Everything below depends on this push: when it fails, the recorded pack id and kit_cache stay
  // as they were.
  if (auto pushed = push_at_output_rate(*engine, build, [] { return true; }); !pushed) return pushed;

  *sounds.beats_kit.lock() = key.pack;
  {
    auto g = sounds.kit_cache.lock();
    // Cleared first so that the cache holds one kit at most; without a stamp it is left empty.
    g->clear();
    if (stamp) g->emplace(key, CachedInstrument{*stamp, kit});
  }
  if (hooks.log) hooks.log(LogLevel::Info, kLogTarget, "drum kit loaded for the drum beats");
  if (hooks.emit_beats_kit) hooks.emit_beats_kit(key.pack);
  return {};
}

}  // namespace

void load_beats_kit(Sounds& sounds, EngineLink* engine, const BeatsKitHooks& hooks) {
  if (auto st = install_kit(sounds, engine, hooks); !st && hooks.log)
    hooks.log(LogLevel::Warn, kLogTarget,
              "the drum beats play on the built-in drums, without their kit: " + st.error());
}

std::optional<std::string> beats_kit_pack(Sounds& sounds) { return *sounds.beats_kit.lock(); }

nlohmann::ordered_json beats_kit_pack_json(Sounds& sounds) {
  auto id = beats_kit_pack(sounds);
  return id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
}

}  // namespace quav::packs
