// The readers of the playback commands' records: metronome settings, the drone, audition notes
// and targets, and the click subdivision. Each answers the reader's message on failure, before the
// command layer puts the argument's name around it.
#include "app/playback/records.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatch/args.hpp"
#include "base/json.hpp"

namespace quav::app {

namespace {

using engine::EngineCommand;
using nlohmann::json;

// ---- readers of the records inside the arguments, worded as the command layer words its own ----

struct Field {
  const char* name;
  bool required;
};

// A record's fields given as an object (by name; null for an optional field counts as absent) or
// as an array in declared order, at least `min_array` long. Absent fields are null pointers.
Result<std::vector<const json*>> record_fields(const json& v, std::span<const Field> fields, std::size_t min_array,
                                               const std::string& what) {
  std::vector<const json*> out(fields.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto it = v.find(fields[i].name);
      if (it != v.end() && !(it->is_null() && !fields[i].required))
        out[i] = &*it;
      else if (fields[i].required)
        return err(std::string("missing field `") + fields[i].name + "`");
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() < min_array || v.size() > fields.size())
      return err("invalid length " + std::to_string(v.size()) + ", expected " + what + " with " +
                 std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!v[i].is_null() || fields[i].required) out[i] = &v[i];
    return out;
  }
  return err(invalid_type(v, what));
}

#define QUAV_READ(decl, expr)                             \
  auto decl##_r = (expr);                                 \
  if (!decl##_r) return err(std::move(decl##_r).error()); \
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

}  // namespace

Result<std::uint8_t> read_subdivision(const json& v) {
  std::string name;
  if (v.is_string())
    name = v.get<std::string>();
  else if (v.is_object() && v.size() == 1)
    name = v.begin().key();
  else
    return err(invalid_type(v, "enum Subdivision"));
  if (v.is_object() && !v.begin()->is_null()) return err(invalid_type(*v.begin(), "unit"));
  if (name == "none") return std::uint8_t{0};
  if (name == "eighth") return std::uint8_t{1};
  if (name == "triplet") return std::uint8_t{2};
  return err("unknown variant `" + name + "`, expected one of `none`, `eighth`, `triplet`");
}

Result<engine::MetronomeSettings> read_metronome_settings(const json& v) {
  static constexpr Field fields[] = {{"bpm", true},    {"beats", true},       {"accents", true}, {"subdivision", true},
                                     {"sound", true},  {"skipPercent", true}, {"ramp", false},   {"countIn", true},
                                     {"muted", false}, {"startBar", false}};
  QUAV_READ(f, record_fields(v, fields, 8, "struct MetronomeJson"));
  engine::MetronomeRequest q;
  QUAV_READ(bpm, read_i64(*f[0]));
  QUAV_READ(beats, read_i64(*f[1]));
  if (!f[2]->is_array()) return err(invalid_type(*f[2], "a sequence"));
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
  return engine::clamp_metronome_settings(q);
}

Result<EngineCommand> read_drone(const json& v) {
  if (v.is_null()) return EngineCommand::set_drone(0, 0.0f, 0);
  static constexpr Field fields[] = {{"note", true}, {"gain", true}};
  QUAV_READ(f, record_fields(v, fields, 2, "struct DroneJson"));
  QUAV_READ(note, read_u8(*f[0]));
  QUAV_READ(gain, read_f32(*f[1]));
  return EngineCommand::set_drone(1, gain, note);
}

Result<std::vector<engine::AuditionNoteRequest>> read_audition_notes(const json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  static constexpr Field fields[] = {{"key", true},      {"velocity", true}, {"string", false},
                                     {"offsetMs", true}, {"lengthMs", true}, {"releaseMs", false}};
  std::vector<engine::AuditionNoteRequest> notes;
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

Result<std::optional<engine::AuditionTarget>> read_audition_target(const std::optional<json>& target) {
  if (!target || target->is_null()) return std::optional<engine::AuditionTarget>{};
  // Tried in this order, as two shapes without a tag: a program first, then a sound slot.
  if (target->is_object()) {
    for (const char* key : {"program", "slot"}) {
      auto it = target->find(key);
      if (it == target->end()) continue;
      if (auto n = json_u8(*it); n && it->is_number_integer())
        return std::optional<engine::AuditionTarget>(engine::AuditionTarget{key[0] == 's', *n});
    }
  }
  return err("data did not match any variant of untagged enum AuditionTargetJson");
}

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

}  // namespace quav::app
