/*
 * Reads JSON command arguments into library records and refuses bad input with a worded message. A
 * record reader passes its value through record, which brings object and array forms to one shape,
 * then pulls the fields out of a Fields object in declaration order and ends with done. Nested
 * readers report failure by throwing Bad, which required_arg, optional_arg and message_of catch
 * and turn into an error Result. The readers in the unnamed namespace must therefore be run inside
 * one of those three, or the exception leaves this code. Checks here concern type, shape and
 * number range; content and exercise practice go on to the library's own readers.
 */
#include "app/library/record_readers.hpp"

#include <initializer_list>

#include "base/json.hpp"
#include "library/exercises.hpp"

namespace quav::app {

namespace {

using json = nlohmann::json;
namespace lib = quav::library;

// A reader's refusal, carried out of nested readers to the argument's wrapper.
struct Bad {
  // Holds only the text; the argument's name is unknown at this depth and is added by required_arg
  // or optional_arg.
  std::string message;
};

// The noreturn mark matters to callers: exercise_source ends in a call to bad with no return after
// it, and integer dereferences its result straight after the check.
[[noreturn]] void bad(std::string message) { throw Bad{std::move(message)}; }
[[noreturn]] void wrong_type(const json& v, std::string_view expected) { bad(invalid_type(v, expected)); }

std::string length_text(std::size_t given, std::string_view expected) {
  return "invalid length " + std::to_string(given) + ", expected " + std::string(expected);
}

// Gives "1 element" but "0 elements" and "5 elements".
std::string elements(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Separates two refusals: a value that is not an integer in the JSON, such as "4" or 4.0, is a
// wrong type, while an integer for which the passed reader gives nothing is an invalid value. The
// name appears in both messages.
template <class T>
T integer(const json& v, std::optional<T> (*read)(const json&), const char* name) {
  if (!v.is_number_integer()) wrong_type(v, name);
  auto n = read(v);
  if (!n) bad(invalid_value(v, name));
  return *n;
}

std::uint32_t u32(const json& v) { return integer<std::uint32_t>(v, &json_u32, "u32"); }
std::uint8_t u8(const json& v) { return integer<std::uint8_t>(v, &json_u8, "u8"); }
std::int8_t i8(const json& v) {
  if (!v.is_number_integer()) wrong_type(v, "i8");
  auto n = json_i32(v);
  // Reads through the wider type and checks the range by hand, so that the cast below can't change
  // the number: -128 and 127 pass, 128 is refused. The test of n comes first because the others
  // dereference it.
  if (!n || *n < -128 || *n > 127) bad(invalid_value(v, "i8"));
  return static_cast<std::int8_t>(*n);
}

bool boolean(const json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}

std::string text(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

const json& sequence(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  return v;
}

// Builds a vector whose element type is whatever the element reader returns, and keeps the input
// order. An empty array gives an empty vector. The first element that is refused throws, so no
// partial list is returned.
template <class F>
auto list(const json& v, F&& element) {
  std::vector<decltype(element(v))> out;
  for (const auto& e : sequence(v)) out.push_back(element(e));
  return out;
}

// A record's fields by name: an object as it came, or the positional array form (values in
// declaration order; the first `least` of them must be there) laid onto the names.
json record(const json& v, std::string_view expected, std::initializer_list<const char*> names, std::size_t least) {
  // An object is taken whole, with any extra keys still in it; Fields looks up only the names it
  // is asked for, so extras are ignored.
  if (v.is_object()) return v;
  if (!v.is_array()) wrong_type(v, expected);
  // The message gives the full number of names, not `least`: a block array of 3 values is refused
  // with "invalid length 3, expected struct Block with 5 elements", though 4 would do.
  if (v.size() < least) bad(length_text(v.size(), std::string(expected) + " with " + elements(names.size())));
  if (v.size() > names.size()) bad(length_text(v.size(), "fewer elements in array"));
  json o = json::object();
  std::size_t i = 0;
  for (const char* name : names) {
    // An array that stops early leaves the remaining names out of the object, so Fields sees them
    // as absent, just as in the object form.
    if (i == v.size()) break;
    o[name] = v[i++];
  }
  return o;
}

// Reads a record's fields in declaration order: a value of the wrong type is refused at once, and
// once every present field has been read, the first required field that was missing.
class Fields {
 public:
  // Takes its own copy of the record, so the values handed to the read callbacks live as long as
  // this object and must not be kept by reference beyond it.
  explicit Fields(json o) : o_(std::move(o)) {}

  // A missing key is only noted, and the first one noted stays. If bpm is missing and beats is a
  // text, the refusal is about the type of beats, since that throws before done is reached. A null
  // counts as present here and goes to the reader, which judges it.
  template <class F>
  void required(const char* key, F&& read) {
    auto it = o_.find(key);
    if (it == o_.end()) {
      if (!missing_) missing_ = key;
      return;
    }
    read(*it);
  }
  // Absent and null alike give nothing.
  template <class F>
  void optional(const char* key, F&& read) {
    // Leaves the target member untouched when there is nothing to read, so it keeps the value its
    // record was constructed with.
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return;
    read(*it);
  }
  // Must be the last call of each reader. Without it a missing required field would pass unnoticed
  // and the record would go out with that member unset by the input.
  void done() const {
    if (missing_) bad(std::string("missing field `") + missing_ + "`");
  }

 private:
  json o_;
  // Only the pointer is kept, so keys must outlive this object; the readers pass string literals.
  const char* missing_ = nullptr;
};

// For good, medium and bad this gives "one of `good`, `medium`, `bad`", in the order of the list.
std::string one_of(std::initializer_list<const char*> names) {
  std::string s = "one of ";
  bool first = true;
  for (const char* n : names) {
    if (!first) s += ", ";
    first = false;
    s.append("`").append(n).append("`");
  }
  return s;
}

[[noreturn]] void unknown_variant(std::string_view name, std::initializer_list<const char*> names) {
  bad("unknown variant `" + std::string(name) + "`, expected " + one_of(names));
}

// A name given as a text, or as an object whose one key is the name and whose value is null.
std::string named_value(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_object()) wrong_type(v, "string or map");
  // The size is checked before begin is used, since an empty object has no first entry. {"good":
  // null} yields good, while {"good": 1} is refused at the next step.
  if (v.size() != 1) bad(invalid_value(v, "map with a single key"));
  if (!v.begin()->is_null()) wrong_type(*v.begin(), "unit");
  return v.begin().key();
}

// The `from` function alone decides which names are accepted; `names` serves only the error text.
// A newly accepted name has to be added to both, or the message will list the wrong choices.
template <class E>
E named(const json& v, std::initializer_list<const char*> names, std::optional<E> (*from)(std::string_view)) {
  auto name = named_value(v);
  auto e = from(name);
  if (!e) unknown_variant(name, names);
  return *e;
}

// Takes exactly two numbers, each within u32. It serves both loop bars, as in [3,6], and track
// volumes, as in [2,80].
std::pair<std::uint32_t, std::uint32_t> number_pair(const json& v) {
  if (!v.is_array()) wrong_type(v, "a tuple of size 2");
  if (v.size() < 2) bad(length_text(v.size(), "a tuple of size 2"));
  if (v.size() > 2) bad(length_text(v.size(), "fewer elements in array"));
  return {u32(v[0]), u32(v[1])};
}

// ---- the records ----

lib::TuningFields tuning_fields(const json& v) {
  // All five positions are needed in the array form, so an absent short string is given there as
  // null; in the object form its key may be left out.
  Fields f(record(v, "struct TuningFields", {"name", "instrument", "strings", "short", "flats"}, 5));
  lib::TuningFields t;
  f.required("name", [&](const json& x) { t.name = text(x); });
  f.required("instrument", [&](const json& x) { t.instrument = text(x); });
  f.required("strings", [&](const json& x) { t.strings = list(x, u8); });
  f.optional("short", [&](const json& x) { t.short_string = u8(x); });
  f.required("flats", [&](const json& x) { t.flats = boolean(x); });
  f.done();
  return t;
}

lib::Block block(const json& v) {
  // A block without a voicing may leave `frets` off the end of its array.
  Fields f(record(v, "struct Block", {"chord", "bass", "start", "length", "frets"}, 4));
  lib::Block b;
  f.required("chord", [&](const json& x) { b.chord = text(x); });
  f.optional("bass", [&](const json& x) { b.bass = u8(x); });
  f.required("start", [&](const json& x) { b.start = u32(x); });
  f.required("length", [&](const json& x) { b.length = u32(x); });
  f.optional("frets", [&](const json& x) {
    // A null element is kept as an empty optional and not dropped, so every later fret keeps its
    // position in the list: [null,3] gives two entries.
    b.frets = list(x, [](const json& e) { return e.is_null() ? std::optional<std::uint8_t>() : std::optional(u8(e)); });
  });
  f.done();
  return b;
}

lib::RoutineStepFields routine_step(const json& v) {
  Fields f(record(v, "struct RoutineStepFields", {"exerciseId", "minutes"}, 2));
  lib::RoutineStepFields s;
  f.required("exerciseId", [&](const json& x) { s.exercise_id = text(x); });
  f.required("minutes", [&](const json& x) { s.minutes = u32(x); });
  f.done();
  return s;
}

lib::Ramp ramp(const json& v) {
  Fields f(record(v, "struct Ramp", {"start", "target", "increase", "every"}, 4));
  lib::Ramp r;
  f.required("start", [&](const json& x) { r.start = u32(x); });
  f.required("target", [&](const json& x) { r.target = u32(x); });
  f.required("increase", [&](const json& x) { r.increase = u32(x); });
  f.required("every", [&](const json& x) { r.every = u32(x); });
  f.done();
  return r;
}

lib::PresetSettings preset_settings(const json& v) {
  // All eight values are required in both forms; a nested ramp may itself be an object or an array
  // of four.
  Fields f(record(v, "struct PresetSettings",
                  {"bpm", "beats", "accents", "subdivision", "sound", "rampOn", "ramp", "countIn"}, 8));
  lib::PresetSettings s;
  f.required("bpm", [&](const json& x) { s.bpm = u32(x); });
  f.required("beats", [&](const json& x) { s.beats = u32(x); });
  f.required("accents", [&](const json& x) { s.accents = list(x, boolean); });
  f.required("subdivision", [&](const json& x) { s.subdivision = text(x); });
  f.required("sound", [&](const json& x) { s.sound = text(x); });
  f.required("rampOn", [&](const json& x) { s.ramp_on = boolean(x); });
  f.required("ramp", [&](const json& x) { s.ramp = ramp(x); });
  f.required("countIn", [&](const json& x) { s.count_in = boolean(x); });
  f.done();
  return s;
}

lib::PracticeSettings practice_settings(const json& v) {
  Fields f(record(v, "struct PracticeSettings",
                  {"speedPercent", "countIn", "click", "loopOn", "loopBars", "trackVolumes", "clickVolume"}, 7));
  lib::PracticeSettings p;
  f.required("speedPercent", [&](const json& x) { p.speed_percent = u32(x); });
  f.required("countIn", [&](const json& x) { p.count_in = boolean(x); });
  f.required("click", [&](const json& x) { p.click = boolean(x); });
  f.required("loopOn", [&](const json& x) { p.loop_on = boolean(x); });
  // Loop bars may be null or absent whatever loopOn says; nothing here ties the two together.
  f.optional("loopBars", [&](const json& x) { p.loop_bars = number_pair(x); });
  f.required("trackVolumes", [&](const json& x) { p.track_volumes = list(x, number_pair); });
  f.required("clickVolume", [&](const json& x) { p.click_volume = u32(x); });
  f.done();
  return p;
}

std::optional<lib::SoundName> sound_name(const json& v) {
  if (v.is_null()) return std::nullopt;
  return named<lib::SoundName>(v, {"distortion", "crunch", "clean", "bass"}, &lib::sound_name_from);
}

lib::TrackSound track_sound(const json& v) {
  // The array form must have three values, with null for a sound or program that isn't set. An
  // object may leave out those two keys, but not the track.
  Fields f(record(v, "struct TrackSound", {"track", "sound", "program"}, 3));
  lib::TrackSound t;
  f.required("track", [&](const json& x) { t.track = u32(x); });
  f.optional("sound", [&](const json& x) { t.sound = sound_name(x); });
  f.optional("program", [&](const json& x) { t.program = u8(x); });
  f.done();
  return t;
}

lib::Retuning retuning(const json& v) {
  Fields f(record(v, "struct Retuning", {"track", "strings", "capo", "shift"}, 4));
  lib::Retuning r;
  f.required("track", [&](const json& x) { r.track = u32(x); });
  f.required("strings", [&](const json& x) { r.strings = list(x, u8); });
  f.required("capo", [&](const json& x) { r.capo = u8(x); });
  // The only signed field among these records, so a shift such as -2 is accepted here while the
  // capo above refuses it.
  f.required("shift", [&](const json& x) { r.shift = i8(x); });
  f.done();
  return r;
}

constexpr std::initializer_list<const char*> kPlayedKinds = {"exercise", "tab", "metronome", "chords", "scale"};

// Accepts the kind and its one text in two forms. {"kind":"tab","id":"x"} is read as a single
// object, while ["tab",{"id":"x"}] and ["tab",["x"]] keep the kind apart from the rest. Each gives
// the kind Tab with the value x.
lib::Played played(const json& v) {
  const json* kind_value = nullptr;
  const json* rest = nullptr;
  json rest_object;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) bad("missing field `kind`");
    kind_value = &*it;
    // The same object serves as the rest: the kind key stays in it, and Fields never asks for it.
    rest = &v;
  } else if (v.is_array()) {
    // An empty array must be refused before the first element is read, because indexing a constant
    // JSON array past its end is undefined.
    if (v.empty()) bad(length_text(0, "internally tagged enum Played"));
    kind_value = &v[0];
    if (v.size() > 1) rest = &v[1];
    if (v.size() > 2) bad(length_text(v.size(), "fewer elements in array"));
  } else {
    wrong_type(v, "internally tagged enum Played");
  }
  if (!kind_value->is_string()) wrong_type(*kind_value, "variant identifier");
  const auto& name = kind_value->get_ref<const std::string&>();
  auto kind = lib::practice_kind_from(name);
  if (!kind) unknown_variant(name, kPlayedKinds);
  // Indexed by the numeric value of the kind, so these texts must stand in the order in which
  // PracticeKind numbers its values, and a new kind needs an entry here and in kPlayedKinds.
  static const char* const kVariants[] = {"struct variant Played::Exercise", "struct variant Played::Tab",
                                          "struct variant Played::Metronome", "struct variant Played::Chords",
                                          "struct variant Played::Scale"};
  // Exercises and tabs are given by id and the other kinds by name; both end up in the same value
  // member, so the kind is needed to tell how to read it.
  const bool by_id = *kind == lib::PracticeKind::Exercise || *kind == lib::PracticeKind::Tab;
  const char* key = by_id ? "id" : "name";
  const char* expected = kVariants[static_cast<int>(*kind)];
  // Reached with an array holding the kind alone. It is checked after the kind, so an unknown kind
  // is reported first.
  if (!rest) bad(length_text(0, std::string(expected) + " with 1 element"));
  Fields f(record(*rest, expected, {key}, 1));
  lib::Played p;
  p.kind = *kind;
  f.required(key, [&](const json& x) { p.value = text(x); });
  f.done();
  return p;
}

// A content's positional form, or its bar range's, turned into the object the store's reader takes.
json content_object(const json& v) {
  json o;
  if (v.is_array()) {
    if (v.empty()) bad(length_text(0, "internally tagged enum ExerciseContent"));
    if (!v[0].is_string()) wrong_type(v[0], "variant identifier");
    const auto& kind = v[0].get_ref<const std::string&>();
    std::initializer_list<const char*> names;
    std::size_t least = 0;
    const char* expected = "";
    // Static, because assigning an initializer_list copies only a reference to its elements: the
    // names chosen below are still used after the branch ends, so the arrays behind them must
    // outlive it.
    static constexpr std::initializer_list<const char*> kTab = {"track", "bars", "along"};
    static constexpr std::initializer_list<const char*> kChords = {"chords"};
    static constexpr std::initializer_list<const char*> kScale = {"tuning", "strings", "root", "pattern"};
    if (kind == "tab") {
      // Two of three values are enough, so `along` may be left off: ["tab",1,[3,6]] becomes type
      // tab, track 1 and bars with first 3 and last 6.
      names = kTab, least = 2, expected = "struct variant ExerciseContent::Tab with 3 elements";
    } else if (kind == "chordChange") {
      names = kChords, least = 1, expected = "struct variant ExerciseContent::ChordChange with 1 element";
    } else if (kind == "scale") {
      names = kScale, least = 4, expected = "struct variant ExerciseContent::Scale with 4 elements";
    } else if (kind != "custom") {
      // A custom content passes this test with no names and a least of 0, so any value after the
      // kind is refused as too long.
      unknown_variant(kind, {"tab", "chordChange", "scale", "custom"});
    }
    // The kind itself is not counted, which is why the copy loop further down starts at index 1.
    const std::size_t given = v.size() - 1;
    if (given < least) bad(length_text(given, expected));
    if (given > names.size()) bad(length_text(given, elements(names.size()) + " in sequence"));
    o = json::object();
    o["type"] = kind;
    std::size_t i = 1;
    for (const char* name : names) {
      if (i == v.size()) break;
      o[name] = v[i++];
    }
  } else if (v.is_object()) {
    // A copy, since the bars may be rewritten below and the caller's value is constant.
    o = v;
  } else {
    wrong_type(v, "internally tagged enum ExerciseContent");
  }
  auto bars = o.find("bars");
  // Applies to both forms, so an object may also carry its bars as [3,6]. Bars in any other shape
  // are passed on as they are for the store's reader to judge.
  if (bars != o.end() && bars->is_array()) {
    if (bars->size() < 2) bad(length_text(bars->size(), "struct BarRange with 2 elements"));
    if (bars->size() > 2) bad(length_text(bars->size(), "2 elements in sequence"));
    // The new range is built apart, because both numbers must be copied out of the old array
    // before it is overwritten.
    json range = json::object();
    range["first"] = (*bars)[0];
    range["last"] = (*bars)[1];
    *bars = std::move(range);
  }
  return o;
}

// Joins the two ways of reporting failure: the library's reader returns a Result, and its error is
// thrown on as Bad so that it reaches the argument's wrapper like any other refusal.
lib::ExerciseContent exercise_content(const json& v) {
  auto read = lib::read_exercise_content(content_object(v));
  if (!read.ok()) bad(read.error());
  return std::move(read).value();
}

// Unlike the content, the value goes to the library's reader unchanged, so that reader decides
// which forms are accepted.
lib::ExercisePractice exercise_practice(const json& v) {
  auto read = lib::read_exercise_practice(v);
  if (!read.ok()) bad(read.error());
  return std::move(read).value();
}

lib::ExerciseFields exercise_fields(const json& v) {
  // The practice settings may be left off the end of the array form.
  Fields f(
      record(v, "struct ExerciseFields", {"name", "instructions", "targetBpm", "content", "folderId", "practice"}, 5));
  lib::ExerciseFields e;
  f.required("name", [&](const json& x) { e.name = text(x); });
  f.required("instructions", [&](const json& x) { e.instructions = text(x); });
  f.required("targetBpm", [&](const json& x) { e.target_bpm = u32(x); });
  f.required("content", [&](const json& x) { e.content = exercise_content(x); });
  // Optional by value but not by place: the array form needs at least five values, so an exercise
  // without a folder gives null in the fifth.
  f.optional("folderId", [&](const json& x) { e.folder_id = text(x); });
  f.optional("practice", [&](const json& x) { e.practice = exercise_practice(x); });
  f.done();
  return e;
}

std::filesystem::path user_path(const json& v) {
  auto t = text(v);
  // A JSON text can hold a NUL character, and system calls that take C strings would stop there
  // and act on a shorter path than the one given.
  if (t.find('\0') != std::string::npos) bad(invalid_value(v, "a path without NUL characters"));
  return std::filesystem::path(std::move(t));
}

// Takes an object with exactly one key, which chooses the alternative: {"tab":"x"} gives a
// SourceTab, and a path key gives a file path checked by user_path. The size test also makes sure
// that begin refers to an entry.
ExerciseSource exercise_source(const json& v) {
  if (!v.is_object()) wrong_type(v, "enum ExerciseSource");
  if (v.size() != 1) bad(invalid_value(v, "map with a single key"));
  const auto& key = v.begin().key();
  if (key == "tab") return SourceTab{text(*v.begin())};
  if (key == "path") return user_path(*v.begin());
  bad("unknown variant `" + key + "`, expected `tab` or `path`");
}

// Reads a required argument with `read`; a refusal becomes the argument's error.
template <class F>
auto required_arg(const Args& args, std::string_view key, F&& read) -> Result<decltype(read(json()))> {
  // If the argument can't be fetched, the error from Args is passed on unchanged; only refusals
  // thrown by the reader are given the key here.
  auto v = args.value(key);
  if (!v) return err(std::move(v).error());
  try {
    return read(*v);
  } catch (const Bad& b) {
    return err(args.error(key, b.message));
  }
}

template <class F>
auto optional_arg(const Args& args, std::string_view key, F&& read) -> Result<std::optional<decltype(read(json()))>> {
  auto v = args.optional_value(key);
  if (!v) return err(std::move(v).error());
  // Two layers are told apart: a failed Result was returned above, while a successful one holding
  // nothing means that no value was given, which is a success with an empty optional.
  if (!*v) return std::optional<decltype(read(json()))>{};
  try {
    return std::optional(read(**v));
  } catch (const Bad& b) {
    return err(args.error(key, b.message));
  }
}

// For callers that have a bare JSON value and no argument name: the message goes out as it was
// worded. T is named by the caller, so the callback may return anything that converts to a Result
// of T.
template <class T, class F>
Result<T> message_of(F&& read) {
  try {
    return read();
  } catch (const Bad& b) {
    return err(b.message);
  }
}

}  // namespace

Result<lib::TuningFields> read_tuning_fields(const Args& args, std::string_view key) {
  return required_arg(args, key, tuning_fields);
}

// The argument is a list of blocks, not one block. An empty list is accepted, and one bad block
// refuses the whole argument.
Result<std::vector<lib::Block>> read_block(const Args& args, std::string_view key) {
  return required_arg(args, key, [](const json& v) { return list(v, block); });
}

Result<std::vector<lib::RoutineStepFields>> read_routine_step_fields(const Args& args, std::string_view key) {
  return required_arg(args, key, [](const json& v) { return list(v, routine_step); });
}

Result<lib::Played> read_played(const Args& args, std::string_view key) { return required_arg(args, key, played); }

Result<lib::Rating> read_rating(const Args& args, std::string_view key) {
  return required_arg(args, key, [](const json& v) {
    // The three names only word the refusal; rating_from does the matching.
    return named<lib::Rating>(v, {"good", "medium", "bad"}, &lib::rating_from);
  });
}

Result<lib::Collection> read_collection(const Args& args, std::string_view key) {
  return required_arg(args, key, [](const json& v) {
    return named<lib::Collection>(v, {"presets", "tabs", "exercises"}, &lib::collection_from_name);
  });
}

Result<lib::PresetSettings> read_preset_settings(const Args& args, std::string_view key) {
  return required_arg(args, key, preset_settings);
}

Result<lib::PracticeSettings> read_practice_settings(const Args& args, std::string_view key) {
  return required_arg(args, key, practice_settings);
}

Result<lib::TrackSound> read_track_sound(const Args& args, std::string_view key) {
  return required_arg(args, key, track_sound);
}

Result<std::optional<lib::Retuning>> read_retuning(const Args& args, std::string_view key) {
  return optional_arg(args, key, retuning);
}

Result<lib::ExerciseFields> read_exercise_fields(const Args& args, std::string_view key) {
  return required_arg(args, key, exercise_fields);
}

Result<lib::ExercisePractice> read_exercise_practice(const Args& args, std::string_view key) {
  return required_arg(args, key, exercise_practice);
}

Result<std::optional<ExerciseSource>> read_exercise_source(const Args& args, std::string_view key) {
  return optional_arg(args, key, exercise_source);
}

Result<std::filesystem::path> read_user_path(const Args& args, std::string_view key) {
  return required_arg(args, key, user_path);
}

// Each path gets the same NUL check as a single one, and the first refused path fails the whole
// list.
Result<std::vector<std::filesystem::path>> read_user_paths(const Args& args, std::string_view key) {
  return required_arg(args, key, [](const json& v) { return list(v, user_path); });
}

// No value gives an empty optional, while [] gives a present but empty list, so a caller can tell
// the two apart.
Result<std::optional<std::vector<std::string>>> read_optional_text_list(const Args& args, std::string_view key) {
  return optional_arg(args, key, [](const json& v) { return list(v, text); });
}

Result<lib::TrackSound> record_readers::track_sound(const json& v) {
  // The full qualification is needed: inside this function the plain name would find the function
  // itself and not the reader above.
  return message_of<lib::TrackSound>([&] { return ::quav::app::track_sound(v); });
}

Result<lib::ExerciseContent> record_readers::exercise_content(const json& v) {
  return message_of<lib::ExerciseContent>([&] { return ::quav::app::exercise_content(v); });
}

Result<std::optional<lib::Retuning>> record_readers::retuning(const json& v) {
  // The return type is spelled out because the two returns have different types, which a lambda
  // can't deduce. Null is a success with nothing in it, not a refusal.
  return message_of<std::optional<lib::Retuning>>([&]() -> std::optional<lib::Retuning> {
    if (v.is_null()) return std::nullopt;
    return ::quav::app::retuning(v);
  });
}

}  // namespace quav::app
