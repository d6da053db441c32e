/*
 * Turns front-end requests into engine commands. A handler takes the shared audio state, decodes
 * its arguments, builds one `EngineCommand` and answers the request with the result of queueing
 * it; a bad argument ends the handler before anything is queued. Structured arguments go through
 * `record_fields`, which lets a record arrive as an object or as an array, and then through a
 * reader per record. Loading a piece takes a longer path: it also shares a generation counter
 * between loads, so that a slow older build cannot replace a newer piece.
 */
#include "app/playback.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/audio.hpp"
#include "app/dispatch.hpp"
#include "app/sounds.hpp"
#include "base/json.hpp"
#include "engine/score.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

using nlohmann::json;
using engine::EngineCommand;

constexpr const char* kPlaybackLog = "quavelin_lib::playback";
// Electric Guitar (clean), counted from 0.
constexpr std::uint8_t kDefaultAuditionProgram = 27;

// ---- readers of the records inside the arguments, worded as the command layer words its own ----

// "none", "eighth" or "triplet", also as a one-key object such as {"eighth": null}.
Result<std::uint8_t> read_subdivision(const json& v) {
  // The name comes either from the string itself or from the single key of an object; an empty
  // object or one with two keys is a type error.
  std::string name;
  if (v.is_string()) name = v.get<std::string>();
  else if (v.is_object() && v.size() == 1) name = v.begin().key();
  else return err(invalid_type(v, "enum Subdivision"));
  // The one-key form must carry null: {"triplet": null} gives 2, while {"triplet": 1} is refused
  // even though the name is known.
  if (v.is_object() && !v.begin()->is_null()) return err(invalid_type(*v.begin(), "unit"));
  if (name == "none") return std::uint8_t{0};
  if (name == "eighth") return std::uint8_t{1};
  if (name == "triplet") return std::uint8_t{2};
  return err("unknown variant `" + name + "`, expected one of `none`, `eighth`, `triplet`");
}

// One entry of a record's declaration. Its position in the list is both its place in the array
// form and the index the reader uses on the result, so reordering a list changes which value lands
// where.
struct Field {
  const char* name;
  bool required;
};

// A record's fields given as an object (by name; null for an optional field counts as absent) or
// as an array in declared order, at least `min_array` long. Absent fields are null pointers.
Result<std::vector<const json*>> record_fields(const json& v, std::span<const Field> fields, std::size_t min_array,
                                               const std::string& what) {
  // The pointers refer into `v` and own nothing, so they must not outlive it.
  std::vector<const json*> out(fields.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto it = v.find(fields[i].name);
      // A null in a required field is still handed on, so the field's own reader reports a wrong
      // type instead of a missing field.
      if (it != v.end() && !(it->is_null() && !fields[i].required)) out[i] = &*it;
      else if (fields[i].required) return err(std::string("missing field `") + fields[i].name + "`");
    }
    return out;
  }
  if (v.is_array()) {
    // `min_array` has to reach past the last required field: readers dereference required entries
    // without a check, and only trailing optional fields may be left out.
    if (v.size() < min_array || v.size() > fields.size())
      return err("invalid length " + std::to_string(v.size()) + ", expected " + what + " with " +
                 std::to_string(fields.size()) + " elements");
    // A null holding the place of an optional field leaves its pointer null, the same as leaving
    // it out of an object.
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!v[i].is_null() || fields[i].required) out[i] = &v[i];
    return out;
  }
  return err(invalid_type(v, what));
}

// Declares `decl` from a result, or returns its error from the enclosing function. It expands to
// several statements, so it needs braces under an `if`, and each name can be used once per scope.
#define QUAV_READ(decl, expr)                                \
  auto decl##_r = (expr);                                    \
  if (!decl##_r) return err(std::move(decl##_r).error());    \
  auto decl = std::move(*decl##_r)

// The metronome sounds: the click, then the shipped drum beats in their catalogue order.
constexpr std::string_view kSounds[] = {
    "click",
    "rock-straight-eighths",
    "rock-halftime-sixteenths",
    "hard-rock-crash-quarters",
    "punk-skate-beat",
    "metal-triplet-double-bass",
    "metal-blast-beat",
    "reggae-one-drop-swing",
    "reggaeton-dembow",
};

// The position in `kSounds` is the sound's code, so the table's order matters. "click" becomes {0,
// 0} and the beats count from 0 behind a leading 1: "punk-skate-beat" at index 4 becomes {1, 3}.
Result<engine::MetronomeSound> read_sound(const json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  const std::string name = v.get<std::string>();
  for (std::size_t i = 0; i < std::size(kSounds); ++i) {
    if (name != kSounds[i]) continue;
    if (i == 0) return engine::MetronomeSound{0, 0};
    return engine::MetronomeSound{1, static_cast<std::uint8_t>(i - 1)};
  }
  return err("no metronome sound \"" + name + "\"");
}

// Fills the ramp part of `q` only after all four numbers were read, so a failed read leaves the
// request as it was. The values are not range-checked here; the caller passes the finished request
// through the clamp.
Status read_ramp(const json& v, engine::MetronomeRequest& q) {
  static constexpr Field fields[] = {{"start", true}, {"target", true}, {"increase", true}, {"every", true}};
  QUAV_READ(f, record_fields(v, fields, 4, "struct RampJson"));
  QUAV_READ(start, read_i64(*f[0]));
  QUAV_READ(target, read_i64(*f[1]));
  QUAV_READ(increase, read_i64(*f[2]));
  QUAV_READ(every, read_i64(*f[3]));
  q.has_ramp = true;
  q.ramp_start = start;
  q.ramp_target = target;
  q.ramp_increase = increase;
  q.ramp_every = every;
  return {};
}

// ---- sending ----

std::shared_ptr<Audio> audio_state(App& app, Request& request) { return take_state<Audio>(app, request, "state"); }

// The request is answered with the outcome of queueing, not of the engine carrying the command
// out.
void send(Audio& audio, Request& request, EngineCommand command) {
  request.resolve_status(send_engine_command(audio, std::move(command)));
}

// A handler of one command without arguments.
template <EngineCommand (*Make)()>
void send_plain(App& app, Request& request) {
  // The factory is a template argument, so each plain command gets its own instance. Without the
  // audio state, nothing is built or sent.
  auto audio = audio_state(app, request);
  if (!audio) return;
  send(*audio, request, Make());
}

// The texts of the event conversion, answered as they are rather than as argument errors.
bool is_conversion_error(std::string_view text) {
  // Matches on the opening words of the conversion's messages. If that wording changes, these
  // errors would be answered as argument errors by `engine_load`.
  return text.starts_with("data byte ") || text.starts_with("unknown MIDI status ");
}

// Whether the piece reads when every event's status is one the conversion never refuses: the
// reading of the whole piece comes before the conversion of its events.
Status reads_apart_from_conversion(const json& piece) {
  // Works on a copy because the statuses are overwritten below and the caller's piece is const.
  json copy = piece;
  json* events = nullptr;
  if (copy.is_object() && copy.contains("events")) events = &copy["events"];
  else if (copy.is_array() && copy.size() > 4) events = &copy[4];
  // Only five-element events whose status reads as a byte are patched. A malformed event keeps its
  // contents, so its own error still comes out of the second reading.
  if (events && events->is_array())
    for (json& e : *events)
      if (e.is_array() && e.size() == 5 && json_u8(e[1])) e[1] = 224;
  auto r = engine::load_request_from_json(copy);
  if (!r) return err(std::move(r).error());
  return {};
}

}  // namespace

// ---- readers ----

Result<engine::MetronomeSettings> read_metronome_settings(const json& v) {
  // The order here is the array form: the first eight entries are needed, though the ramp among
  // them may be null, and `muted` and `startBar` may be missing at the end.
  static constexpr Field fields[] = {{"bpm", true},         {"beats", true}, {"accents", true},   {"subdivision", true},
                                   {"sound", true},       {"skipPercent", true}, {"ramp", false}, {"countIn", true},
                                   {"muted", false},      {"startBar", false}};
  QUAV_READ(f, record_fields(v, fields, 8, "struct MetronomeJson"));
  engine::MetronomeRequest q;
  QUAV_READ(bpm, read_i64(*f[0]));
  QUAV_READ(beats, read_i64(*f[1]));
  if (!f[2]->is_array()) return err(invalid_type(*f[2], "a sequence"));
  // The accent count is not compared with `beats` here; the list goes into the request as given.
  for (const json& a : *f[2]) {
    QUAV_READ(accent, read_bool(a));
    q.accents.push_back(accent);
  }
  QUAV_READ(subdivision, read_subdivision(*f[3]));
  QUAV_READ(sound, read_sound(*f[4]));
  QUAV_READ(skip, read_i64(*f[5]));
  if (f[6])
    if (auto st = read_ramp(*f[6], q); !st) return err(st.error());
  QUAV_READ(count_in, read_bool(*f[7]));
  bool muted = false;
  if (f[8]) {
    QUAV_READ(m, read_bool(*f[8]));
    muted = m;
  }
  std::uint64_t start_bar = 0;
  // Read as unsigned so that a number above the signed 64-bit range is accepted and can be limited
  // below.
  if (f[9]) {
    QUAV_READ(s, read_u64(*f[9]));
    start_bar = s;
  }
  q.bpm = bpm;
  q.beats = beats;
  q.subdivision = subdivision;
  q.sound = sound;
  q.skipPercent = skip;
  q.countIn = count_in;
  q.muted = muted;
  // Narrowed here: a start bar beyond the signed range must still clamp to the largest bar.
  q.startBar = static_cast<std::int64_t>(std::min<std::uint64_t>(start_bar, 4294967295u));
  // Ranges are settled in this one place, so start and update apply the same limits; the readers
  // above check only types.
  return engine::clamp_metronome_settings(q);
}

Result<EngineCommand> read_drone(const json& v) {
  // Off is a command of its own with zero gain and note, not an empty result, so the caller sends
  // both cases alike.
  if (v.is_null()) return EngineCommand::set_drone(0, 0.0f, 0);
  static constexpr Field fields[] = {{"note", true}, {"gain", true}};
  QUAV_READ(f, record_fields(v, fields, 2, "struct DroneJson"));
  QUAV_READ(note, read_u8(*f[0]));
  QUAV_READ(gain, read_f32(*f[1]));
  // The factory takes the gain before the note, the reverse of the record's order.
  return EngineCommand::set_drone(1, gain, note);
}

Result<std::vector<engine::AuditionNoteRequest>> read_audition_notes(const json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  static constexpr Field fields[] = {{"key", true},      {"velocity", true}, {"string", false},
                                   {"offsetMs", true}, {"lengthMs", true}, {"releaseMs", false}};
  std::vector<engine::AuditionNoteRequest> notes;
  // The reservation is capped so that a very long list does not claim its memory before its notes
  // are checked; the vector still grows past 1024.
  notes.reserve(std::min<std::size_t>(v.size(), 1024));
  for (const json& n : v) {
    QUAV_READ(f, record_fields(n, fields, 5, "struct AuditionNoteJson"));
    // In the array form the string is positional and so required.
    if (n.is_array() && !f[2]) return err(invalid_type(n[2], "u8"));
    engine::AuditionNoteRequest q;
    QUAV_READ(key, read_u8(*f[0]));
    QUAV_READ(velocity, read_u8(*f[1]));
    q.key = key;
    q.velocity = velocity;
    // Fields that are absent leave the request's own default in place.
    if (f[2]) {
      QUAV_READ(s, read_u8(*f[2]));
      q.string = s;
    }
    QUAV_READ(offset, read_f64(*f[3]));
    QUAV_READ(length, read_f64(*f[4]));
    q.offsetMs = offset;
    q.lengthMs = length;
    if (f[5]) {
      QUAV_READ(release, read_f64(*f[5]));
      q.releaseMs = release;
    }
    notes.push_back(q);
  }
  return notes;
}

// An empty optional means no target was given, and the caller then picks the default. An object
// that fits neither shape is an error instead.
Result<std::optional<engine::AuditionTarget>> read_audition_target(const std::optional<json>& target) {
  if (!target || target->is_null()) return std::optional<engine::AuditionTarget>{};
  // Tried in this order, as two shapes without a tag: a program first, then a sound slot.
  if (target->is_object()) {
    // A key whose value does not fit is passed over rather than refused, so {"program": null,
    // "slot": 3} becomes {true, 3}. The first member is true for a slot, which is what the
    // comparison with 's' yields.
    for (const char* key : {"program", "slot"}) {
      auto it = target->find(key);
      if (it == target->end()) continue;
      if (auto n = json_u8(*it); n && it->is_number_integer())
        return std::optional<engine::AuditionTarget>(engine::AuditionTarget{key[0] == 's', *n});
    }
  }
  return err("data did not match any variant of untagged enum AuditionTargetJson");
}

// Takes the list by value so it can drop entries in place. The sort covers just the first `count`
// events, the part of the storage that is filled.
std::unique_ptr<engine::Audition> make_audition(std::vector<engine::AuditionNoteRequest> notes,
                                                const engine::AuditionTarget& target) {
  // Notes that will not sound do not count towards the 64 taken.
  std::erase_if(notes, [](const engine::AuditionNoteRequest& n) { return n.velocity > 127; });
  auto audition = engine::build_audition(notes, target);
  // A note's end goes before a note starting at the same moment; otherwise list order holds.
  std::stable_sort(audition->events.begin(), audition->events.begin() + static_cast<std::ptrdiff_t>(audition->count),
                   [](const engine::AuditionEvent& x, const engine::AuditionEvent& y) {
                     if (x.time != y.time) return x.time < y.time;
                     return x.velocity < y.velocity;
                   });
  return audition;
}

// A failed exchange puts the current value into `seen`, so the loop compares again. With `newest`
// at 5 and 7 to store, another thread may write 8 first; the exchange fails, `seen` becomes 8 and
// the loop ends with 8 kept. An equal generation writes nothing.
void raise_generation(std::atomic<std::uint64_t>& newest, std::uint64_t generation) {
  std::uint64_t seen = newest.load();
  while (generation > seen && !newest.compare_exchange_weak(seen, generation)) {
  }
}

// ---- the commands ----

void handlers::engine_play(App& app, Request& request, const Command&) { send_plain<&EngineCommand::play>(app, request); }
void handlers::engine_pause(App& app, Request& request, const Command&) { send_plain<&EngineCommand::pause>(app, request); }
void handlers::engine_audition_stop(App& app, Request& request, const Command&) {
  send_plain<&EngineCommand::stop_audition>(app, request);
}

void handlers::engine_play_with_count_in(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(at_tick, request, args.u64("atTick"));
  QUAV_ARG(beats, request, args.u32("beats"));
  QUAV_ARG(beat_ms, request, args.f64("beatMs"));
  QUAV_ARG(lead_ms, request, args.f64("leadMs"));
  // The factory takes the beats before the tick, unlike the order in which the arguments are read.
  send(*audio, request, EngineCommand::play_with_count_in(beats, at_tick, beat_ms, lead_ms));
}

void handlers::engine_stop(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(to_tick, request, args.u64("toTick"));
  send(*audio, request, EngineCommand::stop(to_tick));
}

void handlers::engine_seek(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(tick, request, args.u64("tick"));
  send(*audio, request, EngineCommand::seek(tick));
}

void handlers::engine_set_speed(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(scale, request, args.f64("scale"));
  send(*audio, request, EngineCommand::set_speed(scale));
}

void handlers::engine_set_loop(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(start, request, args.u64("startTick"));
  QUAV_ARG(end, request, args.u64("endTick"));
  send(*audio, request, EngineCommand::set_loop(start, end));
}

void handlers::engine_set_click(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(on, request, args.boolean("on"));
  send(*audio, request, EngineCommand::set_click(on ? 1 : 0));
}

void handlers::engine_set_click_subdivision(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("subdivision"));
  auto code = read_subdivision(value);
  // The readers do not know the argument's name; it is added here, so the message points at
  // "subdivision".
  if (!code) return request.fail(args.error("subdivision", code.error()));
  send(*audio, request, EngineCommand::set_click_subdivision(*code));
}

void handlers::engine_set_audible_channels(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(channels, request, args.u8_list("channels"));
  // One bit per channel: [0, 2] gives binary 101, which is 5. Duplicates set the same bit again,
  // and an empty list gives 0.
  std::uint64_t mask = 0;
  // Shifting a 64-bit value by 64 or more is undefined, so higher channel numbers are skipped
  // without an error.
  for (std::uint8_t c : channels)
    if (c < 64) mask |= std::uint64_t{1} << c;
  send(*audio, request, EngineCommand::set_audible_channels(mask));
}

void handlers::engine_set_channel_gain(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(channel, request, args.u8("channel"));
  QUAV_ARG(gain, request, args.f32("gain"));
  send(*audio, request, EngineCommand::set_channel_gain(channel, gain));
}

void handlers::engine_set_volume(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(volume, request, args.f32("volume"));
  send(*audio, request, EngineCommand::set_volume(volume));
}

void handlers::engine_set_drone(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.optional_value("drone"));
  // A missing argument is turned into a JSON null, which the reader takes as off.
  auto command = read_drone(value ? *value : json());
  if (!command) return request.fail(args.error("drone", command.error()));
  send(*audio, request, std::move(*command));
}

// Notes are decoded before the target, so when both are bad the error for the notes is the one
// answered.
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
    // Only programs are limited to 127 here; a sampler slot passes with any byte value. The
    // refusal is sent as plain text, without the argument's name around it.
    if (!(*target)->on_sampler && (*target)->slot_or_program > 127)
      return request.fail("No General-MIDI program " + std::to_string((*target)->slot_or_program));
    where = **target;
  }
  // Built whole here; the engine only swaps it in. Refused, it is freed on this thread.
  send(*audio, request, EngineCommand::start_audition(make_audition(std::move(*notes), where)));
}

void handlers::metronome_start(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("settings"));
  auto settings = read_metronome_settings(value);
  if (!settings) return request.fail(args.error("settings", settings.error()));
  // Starting carries a fresh seed along with the settings; `metronome_update` sends the settings
  // alone.
  send(*audio, request, EngineCommand::metronome_start(engine::metronome_seed(), *settings));
}

void handlers::metronome_update(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.value("settings"));
  auto settings = read_metronome_settings(value);
  if (!settings) return request.fail(args.error("settings", settings.error()));
  send(*audio, request, EngineCommand::metronome_update(*settings));
}

// Decodes the piece, registers its generation, builds it and queues it if no newer load has come
// in meanwhile. The order of these steps decides which error is answered and which loads are
// superseded.
void handlers::engine_load(App& app, Request& request, const Command&) {
  auto audio = audio_state(app, request);
  if (!audio) return;
  auto loads = take_state<PieceLoads>(app, request, "loads");
  if (!loads) return;
  const Args args = request.args();
  QUAV_ARG(piece, request, args.value("piece"));
  auto decoded = engine::load_request_from_json(piece);
  if (!decoded) {
    // Errors of reading are answered at once as argument errors. A conversion error is held back
    // until the rest of the piece, the generation and the output have been checked, since those
    // failures come first.
    if (!is_conversion_error(decoded.error())) return request.fail(args.error("piece", decoded.error()));
    if (auto st = reads_apart_from_conversion(piece); !st) return request.fail(args.error("piece", st.error()));
  }
  QUAV_ARG(generation, request, args.u64("generation"));
  AudioOutputPort* port = audio->port();
  if (!port) return request.fail(kNoAudioOutput);
  // Counted before any check of the piece, so an invalid newer load still supersedes older ones.
  raise_generation(loads->newest, generation);
  // What is left at this point is a conversion error, answered in its own words.
  if (!decoded) return request.fail(decoded.error());

  // The costly build runs before the command lock is taken, so other senders are not held up by
  // it.
  auto built = engine::build_piece(std::move(*decoded));
  if (!built) return request.fail(std::string(engine::piece_error_name(built.error())));
  EngineCommand command = EngineCommand::load_piece(std::make_unique<engine::Piece>(std::move(*built)));
  // Stays at its success value when the piece is dropped, so a superseded load is answered as a
  // success and not as a failure.
  Status queued;
  bool dropped = false;
  {
    // The check and the push must happen under one lock. Suppose load 7 passes the check and load
    // 8 then raises the counter: 8 still has to wait for the lock, so its piece is queued after 7.
    // Without the lock, 8 could be queued between the two steps and 7 would end up last.
    std::lock_guard lock(port->command_lock());
    // The counter was raised to at least this generation above, so a different value can only be a
    // larger one.
    if (loads->newest.load() == generation) queued = port->push_locked(std::move(command));
    else dropped = true;
  }
  // A dropped piece goes with `command`, after the lock is released.
  if (dropped) shell::log_info(kPlaybackLog, "piece " + std::to_string(generation) + " dropped, a newer one was sent");
  request.resolve_status(queued);
}

}  // namespace quav::app
