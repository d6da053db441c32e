// The sound-pack commands, the drum-kit thread's start and the engine link they share.
#include "app/dispatch/dispatch.hpp"
#include "app/playback/audio.hpp"
#include "app/sounds/commands.hpp"
#include "app/sounds/sounds.hpp"
#include "packs/beats_kit.hpp"
#include "packs/output_link.hpp"
#include "packs/prepare.hpp"
#include "shell/log.hpp"

namespace quav::app {

// The log hook of both the drum-kit thread and packs_prepare.
void write_packs_log(packs::LogLevel level, std::string_view target, std::string_view text) {
  switch (level) {
    case packs::LogLevel::Info: return shell::log_info(target, text);
    case packs::LogLevel::Warn: return shell::log_warn(target, text);
    case packs::LogLevel::Error: return shell::log_error(target, text);
  }
}

// The link refers to the engine output inside `audio` without owning it, so the caller must hold
// `audio` for as long as the link. The wait callback owns its share of the bank status; it drops
// the wait's result, so the link is not told whether the bank became ready.
std::unique_ptr<packs::EngineLink> output_link(const std::shared_ptr<Audio>& audio) {
  if (!audio || !audio->engine_output()) return nullptr;
  return std::make_unique<packs::OutputLink>(
      *audio->engine_output(),
      [status = audio->gm_bank_status](std::chrono::milliseconds t) { (void)status->wait_for(t); });
}

void manage_sounds(App& app, const std::shared_ptr<Audio>& audio) {
  // Either stays empty when its base folder is unknown; the state is registered all the same.
  std::optional<std::filesystem::path> user, shipped;
  if (app.paths().data) user = *app.paths().data / "Sound Packs";
  if (app.paths().resources) shipped = *app.paths().resources / "packs";
  auto sounds = std::make_shared<Sounds>(std::move(user), std::move(shipped));
  // Registered before the task is spawned, so the commands find the state even while the drum kit
  // is still loading.
  app.manage(sounds);

  packs::BeatsKitHooks hooks;
  hooks.log = &write_packs_log;
  hooks.emit_beats_kit = [&host = app.host()](const std::string& id) {
    host.emit("beats-kit", nlohmann::ordered_json(id));
  };
  // It holds the audio state, so the output it pushes to outlives it; the runtime finishes it
  // before the states go.
  app.runtime().spawn_blocking([sounds, audio, hooks = std::move(hooks)] {
    // Created inside the task, so it is destroyed before the captured `audio` it points into.
    auto link = output_link(audio);
    packs::load_beats_kit(*sounds, link.get(), hooks);
  });
}

void handlers::beats_kit_pack(App& app, Request& request, const Command&) {
  auto sounds = take_state<Sounds>(app, request, "sounds");
  if (!sounds) return;
  request.resolve(packs::beats_kit_pack_json(*sounds));
}

void handlers::packs_index(App& app, Request& request, const Command&) {
  auto sounds = take_state<Sounds>(app, request, "sounds");
  if (!sounds) return;
  request.resolve(packs::packs_index(*sounds));
}

// Every argument is checked before the engine is involved, so a bad one fails the request by name
// with nothing loaded.
void handlers::packs_prepare(App& app, Request& request, const Command&) {
  auto sounds = take_state<Sounds>(app, request, "sounds");
  if (!sounds) return;
  const Args args = request.args();
  QUAV_ARG(slots_value, request, args.value("slots"));
  auto slots = packs::read_slots(slots_value);
  if (!slots) return request.fail(args.error("slots", slots.error()));
  QUAV_ARG(tones_value, request, args.optional_value("tones"));
  // A missing `tones` goes in as a null pointer, leaving its meaning to read_tone_slots.
  auto tones = packs::read_tone_slots(tones_value ? &*tones_value : nullptr);
  if (!tones) return request.fail(args.error("tones", tones.error()));
  QUAV_ARG(owner_name, request, args.optional_text("owner"));
  if (owner_name) {
    // The command layer's wording for a choice outside the list.
    QUAV_ARG(checked, request, args.choice("owner", {"tab", "reference"}));
    (void)checked;
  }
  // Runs without an owner as well, so sound_owner decides what a missing one means.
  auto owner = packs::sound_owner(owner_name);
  if (!owner) return request.fail(args.error("owner", owner.error()));

  // A missing Audio state is no error here: the link is then null and load_sounds still runs.
  // Declared before the link so that it is destroyed after it.
  const std::shared_ptr<Audio> audio = app.state<Audio>();
  auto link = output_link(audio);
  packs::PrepareOptions options;
  options.log = &write_packs_log;
  auto answers = packs::load_sounds(*sounds, link.get(), {std::move(*slots), std::move(*tones), *owner}, options);
  if (!answers) return request.fail(answers.error());
  request.resolve(packs::slot_answers_json(*answers));
}

}  // namespace quav::app
