/*
 * Turns exercise content and practice settings into JSON and back, supplies default settings, and
 * checks that a scale's strings match its tuning. The private readers read_content and
 * read_practice each serve two callers: one hands back a Result for a parsed document, the other
 * reads a database column and raises on failure. Readers check shape and leave most ranges to the
 * validation functions, so a document that reads is not yet known to be valid.
 */
#include "library/exercises.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "library/catalogues.hpp"
#include "library/doc_read.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"
#include "library/user_tunings.hpp"

namespace quav::library {

using ojson = nlohmann::ordered_json;

// The cast works because ContentKind lists its values in the same order as the variant's
// alternatives; change both together.
ContentKind content_kind(const ExerciseContent& c) { return static_cast<ContentKind>(c.index()); }

ojson exercise_content_json(const ExerciseContent& content) {
  ojson j;
  if (auto* t = std::get_if<TabContent>(&content)) {
    j["type"] = "tab";
    j["track"] = t->track;
    if (t->bars) {
      ojson bars;
      bars["first"] = t->bars->first;
      bars["last"] = t->bars->last;
      j["bars"] = bars;
    } else {
      // A missing bar range is written as null, while an empty along list and missing strings
      // leave their keys out.
      j["bars"] = nullptr;
    }
    if (!t->along.empty()) j["along"] = t->along;
  } else if (auto* c = std::get_if<ChordChangeContent>(&content)) {
    j["type"] = "chordChange";
    j["chords"] = c->chords;
  } else if (auto* s = std::get_if<ScaleContent>(&content)) {
    j["type"] = "scale";
    j["tuning"] = s->tuning;
    if (s->strings) {
      j["strings"] = ojson::array();
      for (auto p : *s->strings) j["strings"].push_back(p);
    }
    j["root"] = s->root;
    j["pattern"] = s->pattern;
  } else {
    j["type"] = "custom";
  }
  return j;
}

std::string write_exercise_content_json(const ExerciseContent& c) { return dump_json(exercise_content_json(c)); }

namespace {

// Picks the alternative from the "type" tag. Bars from 9 to 3 read without error here;
// validate_exercise is what refuses them.
ExerciseContent read_content(const nlohmann::json& v) {
  const auto& o = doc::object(v, "internally tagged enum ExerciseContent");
  auto* type = doc::find(o, "type");
  if (!type) doc::fail("missing field `type`");
  // Must come before get_ref, which throws the JSON library's own type error when the value is not
  // a string.
  if (!type->is_string()) doc::wrong(*type, "variant identifier");
  const auto& tag = type->get_ref<const std::string&>();
  if (tag == "tab") {
    TabContent t;
    t.track = doc::u32(doc::need(o, "track"));
    if (auto* bars = doc::maybe(o, "bars")) {
      const auto& b = doc::object(*bars, "struct BarRange");
      t.bars = BarRange{doc::u32(doc::need(b, "first")), doc::u32(doc::need(b, "last"))};
    }
    if (auto* along = doc::find(o, "along"))
      for (const auto& a : doc::array(*along)) t.along.push_back(doc::u32(a));
    return t;
  }
  if (tag == "chordChange") {
    ChordChangeContent c;
    for (const auto& chord : doc::array(doc::need(o, "chords"))) c.chords.push_back(doc::text(chord));
    return c;
  }
  if (tag == "scale") {
    ScaleContent s;
    s.tuning = doc::text(doc::need(o, "tuning"));
    if (auto* strings = doc::maybe(o, "strings")) {
      // Makes the list present before filling it, so an empty array stays distinct from absent
      // strings.
      s.strings.emplace();
      for (const auto& p : doc::array(*strings)) s.strings->push_back(doc::u8(p));
    }
    s.root = doc::u8(doc::need(o, "root"));
    s.pattern = doc::text(doc::need(o, "pattern"));
    return s;
  }
  if (tag == "custom") return CustomContent{};
  // No return follows, so this relies on doc::fail never returning normally.
  doc::fail("unknown variant `" + tag + "`, expected one of `tab`, `chordChange`, `scale`, `custom`");
}

// Indexed by SoundName, so the order must match the enum. sound_name_from loops over exactly these
// four, and the message in read_track_sound lists them again.
const char* const kSoundNames[] = {"distortion", "crunch", "clean", "bass"};

TrackSound read_track_sound(const nlohmann::json& v) {
  const auto& o = doc::object(v, "struct TrackSound");
  TrackSound ts;
  ts.track = doc::u32(doc::need(o, "track"));
  if (auto* s = doc::maybe(o, "sound")) {
    auto name = doc::text(*s);
    ts.sound = sound_name_from(name);
    if (!ts.sound) doc::fail("unknown variant `" + name + "`, expected one of `distortion`, `crunch`, `clean`, `bass`");
  }
  if (auto* p = doc::maybe(o, "program")) ts.program = doc::u8(*p);
  return ts;
}

// Starts from the defaults for 120 bpm and 4 bars and replaces only the keys found. A document
// without "ramp" therefore gets start 80, target 120, increase 4 and every 4, but one that has
// "ramp" must give all five of its members.
ExercisePractice read_practice(const nlohmann::json& v) {
  const auto& o = doc::object(v, "struct ExercisePractice");
  auto p = default_exercise_practice(120, 4);
  // Null is refused for every key of the document itself.
  auto present = [&](const char* key) -> const nlohmann::json* {
    auto* x = doc::find(o, key);
    if (x && x->is_null()) doc::fail(std::string("invalid type: null, expected a value for `") + key + "`");
    return x;
  };
  if (auto* x = present("countIn")) p.count_in = doc::boolean(*x);
  if (auto* x = present("accents")) {
    // The defaults already hold four accents; without the clear, the document's accents would be
    // added after them.
    p.accents.clear();
    for (const auto& a : doc::array(*x)) p.accents.push_back(doc::boolean(a));
  }
  if (auto* x = present("subdivision")) p.subdivision = doc::text(*x);
  if (auto* x = present("ramp")) {
    const auto& r = doc::object(*x, "struct PracticeRamp");
    p.ramp = PracticeRamp{doc::boolean(doc::need(r, "on")), doc::u32(doc::need(r, "start")),
                          doc::u32(doc::need(r, "target")), doc::u32(doc::need(r, "increase")),
                          doc::u32(doc::need(r, "every"))};
  }
  if (auto* x = present("round")) p.round = doc::u32(*x);
  if (auto* x = present("metronome")) {
    const auto& m = doc::object(*x, "struct PracticeMetronome");
    p.metronome = PracticeMetronome{doc::text(doc::need(m, "sound")), doc::u32(doc::need(m, "volume"))};
  }
  if (auto* x = present("trackSounds")) {
    p.track_sounds.clear();
    for (const auto& t : doc::array(*x)) p.track_sounds.push_back(read_track_sound(t));
  }
  if (auto* x = present("trackVolumes")) {
    p.track_volumes.clear();
    for (const auto& pair : doc::array(*x)) {
      // The size is checked before indexing, because reading past the end of a const JSON array is
      // undefined behaviour.
      if (!pair.is_array() || pair.size() != 2)
        doc::fail("invalid length " + std::to_string(pair.is_array() ? pair.size() : 0) +
                  ", expected a tuple of size 2");
      p.track_volumes.emplace_back(doc::u32(pair[0]), doc::u32(pair[1]));
    }
  }
  return p;
}

template <class T, class F>
T read_column(Statement& row, const char* name, F&& reader) {
  int col = row.column(name);
  auto text = row.text(col);
  auto r = doc::read_text<T>(text, reader);
  // conversion_failure has to leave the function by raising, since the next line may take the
  // value only from a successful result.
  if (!r.ok()) row.conversion_failure(col, r.error());
  return std::move(r).value();
}

}  // namespace

Result<ExerciseContent> read_exercise_content(const nlohmann::json& value) {
  return doc::read_value<ExerciseContent>([&] { return read_content(value); });
}

ExerciseContent read_content_column(Statement& row) {
  return read_column<ExerciseContent>(row, "content", read_content);
}

// Strings that are already set are kept. An unknown tuning id leaves them absent, and
// check_tuning_to_play_in then refuses the scale unless it is unchanged.
ExerciseContent fill_tuning_strings(ExerciseContent c) {
  if (auto* s = std::get_if<ScaleContent>(&c); s && !s->strings) {
    if (const auto* t = read_tunings_table().find(s->tuning)) s->strings = t->strings;
  }
  return c;
}

// Content other than a scale passes at once. A scale must carry strings equal to those of its
// tuning, looked up in the built-in table or, for ids starting with "custom-", in the tunings
// table; an id found in neither gives false.
LibResult<bool> check_tuning_to_play_in(const Library& library, const ExerciseContent& content,
                                        const ExerciseContent* previous) {
  return capture([&]() -> bool {
    const auto* scale = std::get_if<ScaleContent>(&content);
    if (!scale) return true;
    if (previous) {
      const auto* before = std::get_if<ScaleContent>(previous);
      if (before && before->tuning == scale->tuning) {
        // An unchanged tuning and strings pass without a lookup, so an exercise can still be
        // edited after its custom tuning was altered or deleted. Both sides lacking strings counts
        // as unchanged.
        if (before->strings.has_value() == scale->strings.has_value() && before->strings == scale->strings) return true;
      }
    }
    if (!scale->strings) return false;
    if (scale->tuning.rfind("custom-", 0) != 0) {
      const auto* t = read_tunings_table().find(scale->tuning);
      return t && t->strings == *scale->strings;
    }
    Statement st(library.db(), "SELECT * FROM tunings WHERE id = ?1");
    st.bind(1, std::string_view(scale->tuning));
    if (!st.step()) return false;
    return read_tuning_row(st).strings == *scale->strings;
  });
}

const char* sound_name_text(SoundName s) { return kSoundNames[static_cast<int>(s)]; }

// The match is exact and case-sensitive: "clean" is found, "Clean" gives nullopt.
std::optional<SoundName> sound_name_from(std::string_view text) {
  for (int i = 0; i < 4; ++i)
    if (text == kSoundNames[i]) return static_cast<SoundName>(i);
  return std::nullopt;
}

ExercisePractice default_exercise_practice(std::uint32_t target_bpm, std::uint32_t span_bars) {
  ExercisePractice p;
  p.count_in = true;
  p.accents = {true, false, false, false};
  p.subdivision = "none";
  // Start is capped at 80 but never exceeds the target, and every is held to 1 to 32, as
  // validate_practice requires. Target 100 over 50 bars gives start 80 and every 32; target 60
  // gives start 60.
  p.ramp = PracticeRamp{false, std::min<std::uint32_t>(target_bpm, 80), target_bpm, 4,
                        span_bars == 0 ? 1u : std::min<std::uint32_t>(span_bars, 32)};
  p.round = 60;
  p.metronome = PracticeMetronome{"click", 100};
  return p;
}

ojson exercise_practice_json(const ExercisePractice& p) {
  ojson j;
  j["countIn"] = p.count_in;
  // Set to an array first, here and for the track lists below, because an empty list would
  // otherwise be written as null, which read_practice refuses.
  j["accents"] = ojson::array();
  for (bool a : p.accents) j["accents"].push_back(a);
  j["subdivision"] = p.subdivision;
  ojson ramp;
  ramp["on"] = p.ramp.on;
  ramp["start"] = p.ramp.start;
  ramp["target"] = p.ramp.target;
  ramp["increase"] = p.ramp.increase;
  ramp["every"] = p.ramp.every;
  j["ramp"] = ramp;
  j["round"] = p.round;
  ojson metronome;
  metronome["sound"] = p.metronome.sound;
  metronome["volume"] = p.metronome.volume;
  j["metronome"] = metronome;
  j["trackSounds"] = ojson::array();
  for (const auto& ts : p.track_sounds) {
    ojson t;
    t["track"] = ts.track;
    t["sound"] = ts.sound ? ojson(sound_name_text(*ts.sound)) : ojson(nullptr);
    t["program"] = ts.program ? ojson(*ts.program) : ojson(nullptr);
    j["trackSounds"].push_back(t);
  }
  j["trackVolumes"] = ojson::array();
  // Each pair becomes a two-element array such as [2, 80], the only shape read_practice accepts.
  for (const auto& [track, percent] : p.track_volumes) j["trackVolumes"].push_back(ojson::array({track, percent}));
  return j;
}

std::string write_exercise_practice_json(const ExercisePractice& p) { return dump_json(exercise_practice_json(p)); }

Result<ExercisePractice> read_exercise_practice(const nlohmann::json& value) {
  return doc::read_value<ExercisePractice>([&] { return read_practice(value); });
}

ExercisePractice read_practice_column(Statement& row) {
  return read_column<ExercisePractice>(row, "practice", read_practice);
}

}  // namespace quav::library
