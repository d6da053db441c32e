#pragma once
// Preparing track sounds (`packs_prepare`): the pack instruments of the sampler's slots and the
// pack tones of some channels are loaded (or taken from the caches), built into a new sampler
// and handed to the engine. Runs on a blocking-pool thread; two requests may overlap, and the
// newer one supersedes the older.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/sampler/sampler.hpp"
#include "packs/engine_link.hpp"
#include "packs/instrument.hpp"
#include "packs/sounds.hpp"

namespace quav::packs {

struct SlotRequest {
  std::string pack, instrument;
};

struct ToneRequest {
  std::uint8_t channel = 0;
  std::string pack, tone;
};

struct PrepareRequest {
  std::vector<std::optional<SlotRequest>> slots;  // none: an empty slot
  std::vector<ToneRequest> tones;
  SoundOwner owner = SoundOwner::None;
};

// The arguments as the front end sends them: `slots` an array of null, {pack, instrument} or
// [pack, instrument]; `tones` absent, null, or an array of {channel, pack, tone} or [channel,
// pack, tone]. Errors are the reader's messages for the command layer's argument text.
Result<std::vector<std::optional<SlotRequest>>> read_slots(const nlohmann::json& slots);
Result<std::vector<ToneRequest>> read_tone_slots(const nlohmann::json* tones);

struct PrepareOptions {
  LogFn log;
  LoadOptions load;
};

// Per slot: none when its instrument is ready (an empty slot is), else why not. Whole-call
// failures: "Another tab's sounds are being loaded", "no audio output" (no `engine`), "no output
// device", "the engine's queue is full".
using SlotAnswers = std::vector<std::optional<std::string>>;
Result<SlotAnswers> load_sounds(Sounds& sounds, EngineLink* engine, const PrepareRequest& request,
                                const PrepareOptions& options = {});

// The answer's JSON: null or the text per slot.
nlohmann::ordered_json slot_answers_json(const SlotAnswers& answers);

// Reads a tone's amp-model text and decodes its cabinet.
Result<std::shared_ptr<const LoadedTone>> load_tone(const Pack& pack, const Tone& tone);

// Builds a tone chain per prepared tone at the rate; a tone that fails is logged and left out.
struct PreparedTone {
  std::string pack;
  std::uint8_t channel = 0;
  std::shared_ptr<const LoadedTone> tone;
};
sampler::StripEntries set_up_tones(const std::vector<PreparedTone>& tones, std::uint32_t rate, const LogFn& log);

// Builds the command for the output's rate and queues it, building again whenever the rate
// changed meanwhile. Fails with "no output device", "the engine's queue is full" or, when
// `current` no longer holds at the push, "Another tab's sounds are being loaded".
Status push_at_output_rate(EngineLink& engine, const std::function<engine::EngineCommand(std::uint32_t)>& build,
                           const std::function<bool()>& current);

inline constexpr const char* kSuperseded = "Another tab's sounds are being loaded";
inline constexpr const char* kNoAudioOutput = "no audio output";
inline constexpr const char* kNoOutputDevice = "no output device";
inline constexpr const char* kQueueFull = "the engine's queue is full";

}  // namespace quav::packs
