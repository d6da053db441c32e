/*
 * Turns a request for instruments and tones into a sampler running in the audio engine. read_slots
 * and read_tone_slots parse the request; load_sounds then takes each sound from the caches or from
 * its pack, builds the sampler for the output's rate and pushes it. A sound that fails is logged
 * and left out while the rest goes on, but a newer request or a failed push ends the load with an
 * error. The caches and the load generation in Sounds are the state that loads share.
 */
#include "packs/prepare.hpp"

#include <chrono>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "packs/constants.hpp"
#include "packs/decode/decode.hpp"
#include "packs/json_text.hpp"
#include "packs/paths.hpp"

namespace quav::packs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// For a key of which only the presence matters, as for "architecture" in load_tone.
constexpr JsonShape kMarkShape{JsonShape::Kind::Mark};

Result<std::string> text_of(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// A record given as an object with these keys, or as an array of its values in this order.
Result<std::vector<const Json*>> record_values(const Json& v, std::initializer_list<const char*> keys,
                                               std::string_view what) {
  // The pointers lead into `v`, which must outlive them. They follow the order of `keys`, so
  // callers can index them whichever form was given.
  std::vector<const Json*> out;
  if (v.is_object()) {
    for (const char* k : keys) {
      auto it = v.find(k);
      if (it == v.end()) return err(std::string("missing field `") + k + "`");
      out.push_back(&*it);
    }
    return out;
  }
  if (v.is_array()) {
    // An array has no names to go by, so its length must match exactly; an object may hold further
    // keys, which are ignored.
    if (v.size() != keys.size())
      return err("invalid length " + std::to_string(v.size()) + ", expected " + std::string(what));
    for (const Json& e : v) out.push_back(&e);
    return out;
  }
  return err(invalid_type(v, what));
}

void log_to(const LogFn& log, LogLevel level, std::string_view target, const std::string& text) {
  if (log) log(level, target, text);
}

// Channels 0 and 3 give "[0, 3]", and no strips give "[]".
std::string channel_list(const sampler::StripEntries& strips) {
  std::string out = "[";
  for (std::size_t i = 0; i < strips.size(); ++i) out += (i ? ", " : "") + std::to_string(strips[i].first);
  return out + "]";
}

const Tone* find_tone(const Pack& pack, std::string_view id) {
  for (const Tone& t : pack.tones)
    if (t.id == id) return &t;
  return nullptr;
}

// Returns the index, not the instrument, because the pack's parsed SFZ files are kept in a
// parallel list. Ids are unique within a pack, so the first match is the only one.
std::optional<std::size_t> find_instrument(const Pack& pack, std::string_view id) {
  for (std::size_t i = 0; i < pack.instruments.size(); ++i)
    if (pack.instruments[i].id == id) return i;
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::optional<SlotRequest>>> read_slots(const Json& slots) {
  if (!slots.is_array()) return err(invalid_type(slots, "a sequence"));
  std::vector<std::optional<SlotRequest>> out;
  for (const Json& s : slots) {
    // A null slot is kept as an empty entry, so positions in the result match those in the
    // request. One malformed slot refuses the whole list.
    if (s.is_null()) {
      out.emplace_back();
      continue;
    }
    auto values = record_values(s, {"pack", "instrument"}, "a slot: {pack, instrument} or [pack, instrument]");
    if (!values) return Err{std::move(values).error()};
    auto pack = text_of(*(*values)[0]);
    if (!pack) return Err{std::move(pack).error()};
    auto instrument = text_of(*(*values)[1]);
    if (!instrument) return Err{std::move(instrument).error()};
    out.push_back(SlotRequest{std::move(*pack), std::move(*instrument)});
  }
  return out;
}

Result<std::vector<ToneRequest>> read_tone_slots(const Json* tones) {
  std::vector<ToneRequest> out;
  // Tones are optional: no value and null both mean none.
  if (!tones || tones->is_null()) return out;
  if (!tones->is_array()) return err(invalid_type(*tones, "a sequence"));
  for (const Json& t : *tones) {
    auto values =
        record_values(t, {"channel", "pack", "tone"}, "a tone: {channel, pack, tone} or [channel, pack, tone]");
    if (!values) return Err{std::move(values).error()};
    const Json& channel = *(*values)[0];
    // A fraction is refused as a wrong type, and an integer that json_u8 turns down as a wrong
    // value.
    if (!channel.is_number_integer()) return err(invalid_type(channel, "u8"));
    auto c = json_u8(channel);
    if (!c) return err(invalid_value(channel, "u8"));
    auto pack = text_of(*(*values)[1]);
    if (!pack) return Err{std::move(pack).error()};
    auto tone = text_of(*(*values)[2]);
    if (!tone) return Err{std::move(tone).error()};
    out.push_back(ToneRequest{*c, std::move(*pack), std::move(*tone)});
  }
  return out;
}

nlohmann::ordered_json slot_answers_json(const SlotAnswers& answers) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Null stands for a slot that loaded or was empty, a text for one that failed.
  for (const auto& a : answers) out.push_back(a ? nlohmann::ordered_json(*a) : nlohmann::ordered_json(nullptr));
  return out;
}

// The result does not depend on the output rate: it holds the model text, the impulse response and
// the levels. set_up_tones builds the chain from them, so one loaded tone serves any rate.
Result<std::shared_ptr<const LoadedTone>> load_tone(const Pack& pack, const Tone& tone) {
  const PackRoot root(pack.folder);
  auto settings = std::make_shared<tone::PreparedTone>();
  if (tone.amp) {
    const std::string& amp = *tone.amp;
    auto bytes = read_sample_bytes(root, {}, amp);
    if (!bytes) return err("Amp model cannot be read: " + amp + " (" + bytes.error() + ")");
    if (!is_valid_utf8(*bytes)) return err("Amp model cannot be read: " + amp + " (the file is not valid UTF-8)");
    // Only whether it parses and names an architecture counts here: the model is read when its
    // chain is built.
    static constexpr JsonField kArchitecture[] = {{"architecture", &kMarkShape}};
    static constexpr JsonShape kModelShape{JsonShape::Kind::Record, nullptr, kArchitecture};
    auto doc = parse_json_kept(*bytes, kModelShape);
    // A file that does not parse, is no object or lacks the key gets the same answer.
    if (!doc || !doc->is_object() || !doc->contains("architecture"))
      return err("Amp model is no Neural Amp Modeler file: " + amp);
    settings->amp_model_json = std::move(*bytes);
  }
  if (tone.cab) {
    const std::string& cab = *tone.cab;
    auto decoded = decode_pack_sample(root, {}, cab);
    if (!decoded) return err("Cabinet cannot be read: " + cab + " (" + decoded.error().text + ")");
    // A file can decode without error and still hold no frames, which would leave nothing to use
    // as an impulse response.
    if (decoded->frames.empty()) return err("Cabinet holds no sound: " + cab);
    settings->cabinet = tone::ImpulseResponse{std::move(decoded->frames), decoded->sample_rate};
  }
  settings->eq_low = tone.eq.low;
  settings->eq_mid = tone.eq.mid;
  settings->eq_high = tone.eq.high;
  settings->reverb_mix = tone.reverb.mix;
  settings->reverb_size = tone.reverb.size;
  settings->input_db = tone.input_db;
  settings->output_db = tone.output_db;
  return std::make_shared<const LoadedTone>(LoadedTone{tone.id, tone.use, std::move(settings)});
}

sampler::StripEntries set_up_tones(const std::vector<PreparedTone>& tones, std::uint32_t rate, const LogFn& log) {
  sampler::StripEntries out;
  for (const PreparedTone& t : tones) {
    auto chain = tone::build_tone(t.tone->settings, rate);
    if (!chain) {
      // A chain that cannot be built costs only its own channel, so the result may be shorter than
      // `tones`.
      log_to(log, LogLevel::Error, kAudioLogTarget,
             "tone " + t.pack + " › " + t.tone->id + " not set up: " + chain.error());
      continue;
    }
    out.emplace_back(t.channel, std::move(*chain));
  }
  return out;
}

// Repeats until the push meets the rate it was built for. Built for 48000 while the device has
// moved to 44100, the push answers RateChanged with 44100 and the next round builds for that.
// `build` may therefore run several times and must not use up what it captures.
Status push_at_output_rate(EngineLink& engine, const std::function<engine::EngineCommand(std::uint32_t)>& build,
                           const std::function<bool()>& current) {
  std::uint32_t rate = engine.sample_rate();
  for (;;) {
    if (rate == 0) return err(kNoOutputDevice);
    std::uint32_t now = 0;
    // build(rate) runs before push_for_rate is entered, so the costly work is done outside the
    // locks that the push takes.
    switch (engine.push_for_rate(rate, build(rate), current, &now)) {
      case EngineLink::Push::Pushed: return {};
      case EngineLink::Push::RateChanged: rate = now; break;  // the device changed: build for its rate
      case EngineLink::Push::NoOutput: return err(kNoOutputDevice);
      case EngineLink::Push::QueueFull: return err(kQueueFull);
      case EngineLink::Push::Superseded: return err(kSuperseded);
    }
  }
}

Result<SlotAnswers> load_sounds(Sounds& sounds, EngineLink* engine, const PrepareRequest& request,
                                const PrepareOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t generation = next_load_generation(sounds);
  // Turns false as soon as another load moves the generation on. It is asked between slow steps
  // here, and once more by the push.
  const auto current = [&] { return sounds.load_generation.load() == generation; };
  // Taken once, so all slots and tones of this load see the same packs.
  const std::vector<ListedPack> packs = sounds.list();

  InUseSounds in_use;
  std::vector<std::shared_ptr<const LoadedInstrument>> instruments;
  SlotAnswers answers;
  for (const auto& slot : request.slots) {
    if (!current()) return err(kSuperseded);
    if (!slot) {
      instruments.push_back(empty_instrument());
      answers.emplace_back();
      continue;
    }
    const SoundKey key{slot->pack, slot->instrument};
    // Noted before loading, so a sound counts as in use even when its load fails.
    in_use.instruments.push_back(key);
    // The same stamp serves the lookup and the later store, so an entry is filed under the pack
    // state seen before its samples were read.
    const auto stamp = instrument_cache_key(packs, key.pack, key.sound);
    auto loaded = cached_instrument(sounds.instrument_cache, key, stamp);
    // A hit here is also stored in the instrument cache below.
    if (!loaded) loaded = cached_instrument(sounds.kit_cache, key, stamp);
    std::optional<std::string> failure;
    if (!loaded) {
      const Pack* pack = find_listed_pack(packs, key.pack);
      const auto index = pack ? find_instrument(*pack, key.sound) : std::nullopt;
      if (!pack) {
        failure = "The pack \"" + key.pack + "\" is missing";
      } else if (!index) {
        failure = "The pack has no instrument \"" + key.sound + "\"";
      } else if (auto r = load_instrument_samples(*pack, *index, options.load)) {
        loaded = std::move(*r);
      } else {
        failure = std::move(r).error();
      }
    }
    // Asked again because loading may have taken long: a superseded load stops before it touches
    // the cache.
    if (!current()) return err(kSuperseded);
    if (loaded) {
      store_instrument(sounds.instrument_cache, key, stamp, loaded);
      instruments.push_back(std::move(loaded));
      answers.emplace_back();
    } else {
      log_to(options.log, LogLevel::Error, kLogTarget,
             "instrument " + key.pack + " › " + key.sound + " not loaded: " + *failure);
      drop_sound(sounds.instrument_cache, key);
      // The empty instrument holds the place, so instruments and answers stay in step with the
      // request's slots.
      instruments.push_back(empty_instrument());
      answers.push_back(std::move(failure));
    }
  }
  if (!current()) return err(kSuperseded);

  std::vector<PreparedTone> prepared;
  for (const ToneRequest& t : request.tones) {
    const SoundKey key{t.pack, t.tone};
    in_use.tones.push_back(key);
    const Pack* pack = find_listed_pack(packs, key.pack);
    const Tone* tone = pack ? find_tone(*pack, key.sound) : nullptr;
    // Starts out as the error for a missing pack and is replaced once more is known. A stamp is
    // set only when the tone was found, which is also the only way to a loaded value.
    Result<std::shared_ptr<const LoadedTone>> loaded = err("The pack \"" + key.pack + "\" is missing");
    std::optional<CacheStamp> stamp;
    if (pack && !tone) loaded = err("The pack has no tone \"" + key.sound + "\"");
    if (tone) {
      stamp = tone_cache_key(*pack, *tone);
      if (auto hit = cached_tone(sounds.tone_cache, key, stamp))
        loaded = std::move(hit);
      else
        loaded = load_tone(*pack, *tone);
    }
    if (loaded) {
      store_tone(sounds.tone_cache, key, stamp, *loaded);
      prepared.push_back(PreparedTone{key.pack, t.channel, std::move(*loaded)});
    } else {
      // A failed tone is only logged: the answers cover the instrument slots alone.
      log_to(options.log, LogLevel::Error, kLogTarget,
             "tone " + key.pack + " › " + key.sound + " not loaded: " + loaded.error());
      drop_sound(sounds.tone_cache, key);
    }
  }
  if (!current()) return err(kSuperseded);

  // Done before the engine is looked at, so a load without audio output still fills and prunes the
  // caches. It must follow both loops, which collect in_use.
  prune_sounds(sounds, request.owner, std::move(in_use));
  if (!engine) return err(kNoAudioOutput);

  std::string channels;
  std::size_t sounding = 0;
  // Counts the instruments that have regions, so slots without any do not show up in the log.
  for (const auto& i : instruments) sounding += i->regions.empty() ? 0 : 1;
  // Passes `instruments` without moving it, since a changed rate calls this again. `channels` is
  // overwritten each time and so ends up describing the sampler that was pushed.
  const auto build = [&](std::uint32_t rate) {
    auto strips = set_up_tones(prepared, rate, options.log);
    channels = channel_list(strips);
    return engine::EngineCommand::set_sampler(sampler::new_sampler(instruments, std::move(strips), rate));
  };
  if (auto pushed = push_at_output_rate(*engine, build, current); !pushed) return Err{std::move(pushed).error()};

  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log_to(options.log, LogLevel::Info, kLogTarget,
         std::to_string(sounding) + " instruments loaded, tones on channels " + channels + ", in " +
             std::to_string(ms) + " ms");
  // Reached only after a successful push, so the wait delays the answer and not the new sampler.
  engine->wait_for_gm_bank(kGmBankWait);
  return answers;
}

}  // namespace quav::packs
