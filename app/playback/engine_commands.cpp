// The engine commands: transport, speed, loop, click, channels and volume, the drone and
// auditions, the shared clock, and loading pieces. Each decodes its arguments, fills one engine
// command and queues it; none waits for the audio thread.
#include <ctime>
#include <string>
#include <string_view>

#include "app/dispatch/args.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/playback/audio.hpp"
#include "app/playback/commands.hpp"
#include "app/playback/engine_send.hpp"
#include "app/playback/records.hpp"
#include "base/json.hpp"
#include "engine/score.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

using engine::EngineCommand;
using nlohmann::json;

constexpr const char* kPlaybackLog = "quavelin_lib::playback";
// One second of the front end's load counter, which counts Unix milliseconds times 1000.
constexpr std::uint64_t kGenerationWarnGap = 1'000'000;
// Electric Guitar (clean), counted from 0.
constexpr std::uint8_t kDefaultAuditionProgram = 27;

// The texts of the event conversion, answered as they are rather than as argument errors.
bool is_conversion_error(std::string_view text) {
  return text.starts_with("data byte ") || text.starts_with("unknown MIDI status ");
}

// Whether the piece reads when every event's status is one the conversion never refuses: the
// reading of the whole piece comes before the conversion of its events.
Status reads_apart_from_conversion(const json& piece) {
  json copy = piece;
  json* events = nullptr;
  if (copy.is_object() && copy.contains("events"))
    events = &copy["events"];
  else if (copy.is_array() && copy.size() > 4)
    events = &copy[4];
  if (events && events->is_array())
    for (json& e : *events)
      if (e.is_array() && e.size() == 5 && json_u8(e[1])) e[1] = 224;
  auto r = engine::load_request_from_json(copy);
  if (!r) return err(std::move(r).error());
  return {};
}

// Raises `newest` to `generation` when that is larger.
void raise_generation(std::atomic<std::uint64_t>& newest, std::uint64_t generation) {
  std::uint64_t seen = newest.load();
  while (generation > seen && !newest.compare_exchange_weak(seen, generation)) {}
}

}  // namespace

// ---- the commands ----

void handlers::engine_play(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::play>(app, request);
}
void handlers::engine_pause(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::pause>(app, request);
}
void handlers::engine_audition_stop(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::stop_audition>(app, request);
}

void handlers::engine_clear_loop(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::clear_loop>(app, request);
}

void handlers::engine_now_ms(App&, Request& request, const Command&) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return request.resolve(0.0);
  const double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  request.resolve(seconds * 1000.0);
}

void handlers::engine_play_with_count_in(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(at_tick, request, args.u64("atTick"));
  QUAV_ARG(beats, request, args.u32("beats"));
  QUAV_ARG(beat_ms, request, args.f64("beatMs"));
  QUAV_ARG(lead_ms, request, args.f64("leadMs"));
  send_command(*audio, request, EngineCommand::play_with_count_in(beats, at_tick, beat_ms, lead_ms));
}

void handlers::engine_stop(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(to_tick, request, args.u64("toTick"));
  send_command(*audio, request, EngineCommand::stop(to_tick));
}

void handlers::engine_seek(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(tick, request, args.u64("tick"));
  send_command(*audio, request, EngineCommand::seek(tick));
}

void handlers::engine_set_speed(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(scale, request, args.f64("scale"));
  send_command(*audio, request, EngineCommand::set_speed(scale));
}

void handlers::engine_set_loop(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(start, request, args.u64("startTick"));
  QUAV_ARG(end, request, args.u64("endTick"));
  send_command(*audio, request, EngineCommand::set_loop(start, end));
}

void handlers::engine_set_click(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(on, request, args.boolean("on"));
  send_command(*audio, request, EngineCommand::set_click(on ? 1 : 0));
}

void handlers::engine_set_click_subdivision(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("subdivision"));
  auto code = read_subdivision(value);
  if (!code) return request.fail(args.error("subdivision", code.error()));
  send_command(*audio, request, EngineCommand::set_click_subdivision(*code));
}

void handlers::engine_set_audible_channels(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(channels, request, args.u8_list("channels"));
  std::uint64_t mask = 0;
  for (std::uint8_t c : channels)
    if (c < 64) mask |= std::uint64_t{1} << c;
  send_command(*audio, request, EngineCommand::set_audible_channels(mask));
}

void handlers::engine_set_channel_gain(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(channel, request, args.u8("channel"));
  QUAV_ARG(gain, request, args.f32("gain"));
  send_command(*audio, request, EngineCommand::set_channel_gain(channel, gain));
}

void handlers::engine_set_volume(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(volume, request, args.f32("volume"));
  send_command(*audio, request, EngineCommand::set_volume(volume));
}

void handlers::engine_set_click_gain(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(gain, request, args.f32("gain"));
  send_command(*audio, request, EngineCommand::set_click_gain(gain));
}

void handlers::engine_set_drone(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.optional_value("drone"));
  auto command = read_drone(value ? *value : json());
  if (!command) return request.fail(args.error("drone", command.error()));
  send_command(*audio, request, std::move(*command));
}

void handlers::engine_audition(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(notes_value, request, args.value("notes"));
  auto notes = read_audition_notes(notes_value);
  if (!notes) return request.fail(args.error("notes", notes.error()));
  QUAV_ARG(target_value, request, args.optional_value("target"));
  auto target = read_audition_target(target_value);
  if (!target) return request.fail(args.error("target", target.error()));
  engine::AuditionTarget where{false, kDefaultAuditionProgram};
  if (*target) {
    if (!(*target)->on_sampler && (*target)->slot_or_program > 127)
      return request.fail("No General-MIDI program " + std::to_string((*target)->slot_or_program));
    where = **target;
  }
  // Built whole here; the engine only swaps it in. Refused, it is freed on this thread.
  send_command(*audio, request, EngineCommand::start_audition(make_audition(std::move(*notes), where)));
}

void handlers::engine_load(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  auto loads = take_state<PieceLoads>(app, request, "loads");
  if (!loads) return;
  const Args args = request.args();
  // A piece runs to megabytes of text: it is read where it lies in the arguments.
  QUAV_ARG(piece_ref, request, args.value_ref("piece"));
  const json& piece = *piece_ref;
  auto decoded = engine::load_request_from_json(piece);
  if (!decoded) {
    if (!is_conversion_error(decoded.error())) return request.fail(args.error("piece", decoded.error()));
    if (auto st = reads_apart_from_conversion(piece); !st) return request.fail(args.error("piece", st.error()));
  }
  QUAV_ARG(generation, request, args.u64("generation"));
  AudioOutputPort* port = audio->port();
  if (!port) return request.fail(kNoAudioOutput);
  // Counted before any check of the piece, so an invalid newer load still supersedes older ones.
  raise_generation(loads->newest, generation);
  if (!decoded) return request.fail(decoded.error());

  auto built = engine::build_piece(std::move(*decoded));
  if (!built) return request.fail(std::string(engine::piece_error_name(built.error())));
  EngineCommand command = EngineCommand::load_piece(std::make_unique<engine::Piece>(std::move(*built)));
  Status queued;
  bool dropped = false;
  std::uint64_t newest = 0;
  {
    std::lock_guard lock(port->command_lock());
    newest = loads->newest.load();
    if (newest == generation)
      queued = port->push_locked(std::move(command));
    else
      dropped = true;
  }
  // A dropped piece goes with `command`, after the lock is released.
  if (dropped) shell::log_info(kPlaybackLog, "piece " + std::to_string(generation) + " dropped, a newer one was sent");
  // Pages number their loads from the clock; a load far below the newest means the clock went
  // back since an earlier page, and every load of this page would be dropped.
  if (dropped && newest - generation > kGenerationWarnGap)
    shell::log_warn(kPlaybackLog, "piece " + std::to_string(generation) + " dropped far below the newest generation " +
                                      std::to_string(newest) + ": has the clock gone back?");
  request.resolve_status(queued);
}

}  // namespace quav::app
