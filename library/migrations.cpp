/*
 * Raises a library's schema by running numbered entries in order. Plain SQL entries run as
 * batches; the entries that change JSON documents in the exercises table only set flags, and their
 * changes are made together in one pass at the last of them. That pass is a single UPDATE calling
 * an SQL function, which scans a row's JSON and splices in the new bytes. A row the scan cannot
 * judge with certainty is noted and changed afterwards with SQLite's JSON functions, so both ways
 * must give the same result. The caller provides the transaction and stores the new version
 * number.
 */
#include "library/migrations.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "library/sqlite.hpp"

namespace quav::library {
namespace {

// An entry runs only on a library whose version is below its number. An edit to an older entry
// therefore does not reach libraries already past it; a schema change needs a new entry at the
// end.
const char* const k1 = R"sql(-- folders of every collection, and the metronome presets
CREATE TABLE folders (
  id TEXT PRIMARY KEY NOT NULL,
  library TEXT NOT NULL,
  name TEXT NOT NULL,
  order_key TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX folders_by_library ON folders (library);
CREATE TABLE metronome_presets (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  bpm INTEGER NOT NULL,
  beats INTEGER NOT NULL,
  accents INTEGER NOT NULL,
  subdivision TEXT NOT NULL,
  sound TEXT NOT NULL,
  ramp_on INTEGER NOT NULL,
  ramp_start INTEGER NOT NULL,
  ramp_target INTEGER NOT NULL,
  ramp_increase INTEGER NOT NULL,
  ramp_every INTEGER NOT NULL,
  count_in INTEGER NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_played_at INTEGER
);
CREATE INDEX metronome_presets_by_folder ON metronome_presets (folder_id);
)sql";

const char* const k2 = R"sql(
CREATE TABLE tabs (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_opened_at INTEGER
);
CREATE INDEX tabs_by_folder ON tabs (folder_id);
)sql";

const char* const k3 = R"sql(
ALTER TABLE tabs ADD COLUMN shown_track INTEGER;
)sql";

// SQLite adds a NOT NULL column only with a default that is not NULL, and the rows already there
// take that default. Entry 7 later corrects what this does to count_in.
const char* const k4 = R"sql(
ALTER TABLE tabs ADD COLUMN speed_percent INTEGER NOT NULL DEFAULT 100;
ALTER TABLE tabs ADD COLUMN count_in INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tabs ADD COLUMN click INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_first_bar INTEGER;
ALTER TABLE tabs ADD COLUMN loop_last_bar INTEGER;
ALTER TABLE tabs RENAME COLUMN last_opened_at TO last_played_at;
)sql";

// The key allows one volume for each track of a tab, and the rows go when their tab is deleted.
const char* const k5 = R"sql(
ALTER TABLE tabs ADD COLUMN notes TEXT NOT NULL DEFAULT '';
CREATE TABLE tab_track_volumes (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  PRIMARY KEY (tab_id, track)
);
)sql";

// The checks let a track have an instrument from a pack or a program number, not both, and each
// pack column is set exactly when its partner is. The tone pair is independent of the instrument.
const char* const k6 = R"sql(
CREATE TABLE tab_track_sounds (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  instrument_pack TEXT,
  instrument TEXT,
  program INTEGER,
  tone_pack TEXT,
  tone TEXT,
  PRIMARY KEY (tab_id, track),
  CHECK ((instrument_pack IS NULL) = (instrument IS NULL)),
  CHECK (instrument IS NULL OR program IS NULL),
  CHECK (program IS NULL OR program BETWEEN 0 AND 127),
  CHECK ((tone_pack IS NULL) = (tone IS NULL))
);
)sql";

// Entry 4 gave existing tabs count_in 1. This turns it off where the other playing settings still
// have their defaults and no track volume is stored. A tab at 90 percent speed keeps its count-in.
const char* const k7 = R"sql(
UPDATE tabs SET count_in = 0
WHERE speed_percent = 100 AND count_in = 1 AND click = 0 AND loop_on = 0
  AND loop_first_bar IS NULL AND loop_last_bar IS NULL
  AND NOT EXISTS (SELECT 1 FROM tab_track_volumes v WHERE v.tab_id = tabs.id);
)sql";

const char* const k8 = R"sql(
CREATE TABLE exercises (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  target_bpm INTEGER NOT NULL,
  content TEXT NOT NULL,
  file_name TEXT,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_played_at INTEGER
);
CREATE INDEX exercises_by_folder ON exercises (folder_id);
)sql";

// The default of 120 only lets the column be added; the next statement overwrites it. In the ramp,
// a target of 60 gives start min(80, 60) = 60, and bars 5 to 12 give every = 12 - 5 + 1 = 8, held
// between 1 and 32. Without bars it is 4.
const char* const k9 = R"sql(
ALTER TABLE exercises ADD COLUMN current_bpm INTEGER NOT NULL DEFAULT 120;
UPDATE exercises SET current_bpm = target_bpm;
ALTER TABLE exercises ADD COLUMN practice TEXT NOT NULL DEFAULT '{}';
UPDATE exercises SET practice = json_object(
  'countIn', json('true'),
  'accents', json('[true,false,false,false]'),
  'subdivision', 'none',
  'ramp', json_object(
    'on', json('false'),
    'start', min(80, target_bpm),
    'target', target_bpm,
    'increase', 4,
    'every', CASE
      WHEN json_extract(content, '$.bars.first') IS NOT NULL
      THEN max(1, min(32, json_extract(content, '$.bars.last') - json_extract(content, '$.bars.first') + 1))
      ELSE 4
    END),
  'round', 60,
  'metronome', json_object('sound', 'click', 'volume', 100),
  'trackSounds', json_array(),
  'trackVolumes', json_array());
ALTER TABLE tabs ADD COLUMN click_volume INTEGER NOT NULL DEFAULT 100;
)sql";

// Progress entries are deleted with their exercise. Practice logs outlive it with a NULL
// exercise_id, which is why they store a name of their own.
const char* const k10 = R"sql(
CREATE TABLE progress_entries (
  id TEXT PRIMARY KEY NOT NULL,
  exercise_id TEXT NOT NULL REFERENCES exercises (id) ON DELETE CASCADE,
  recorded_at INTEGER NOT NULL,
  bpm INTEGER NOT NULL,
  rating TEXT NOT NULL CHECK (rating IN ('good', 'medium', 'bad')),
  seconds INTEGER NOT NULL
);
CREATE INDEX progress_entries_by_exercise ON progress_entries (exercise_id, recorded_at);
CREATE TABLE practice_logs (
  id TEXT PRIMARY KEY NOT NULL,
  exercise_id TEXT REFERENCES exercises (id) ON DELETE SET NULL,
  exercise_name TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  seconds INTEGER NOT NULL
);
CREATE INDEX practice_logs_by_start ON practice_logs (started_at);
)sql";

// Entry 11 has no SQL text and appears only as a DocumentStep in migrations(). A routine step goes
// when either its routine or its exercise is deleted.
const char* const k12 = R"sql(
CREATE TABLE routines (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_run_at INTEGER
);
CREATE TABLE routine_steps (
  id TEXT PRIMARY KEY NOT NULL,
  routine_id TEXT NOT NULL REFERENCES routines (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  exercise_id TEXT NOT NULL REFERENCES exercises (id) ON DELETE CASCADE,
  minutes INTEGER NOT NULL CHECK (minutes BETWEEN 1 AND 60)
);
CREATE INDEX routine_steps_by_routine ON routine_steps (routine_id, position);
CREATE INDEX routine_steps_by_exercise ON routine_steps (exercise_id);
)sql";

const char* const k13 = R"sql(
CREATE TABLE chord_progressions (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  chords TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Adding 3839 before the whole-number division by 3840 rounds up. A last chord with start 3840 and
// length 1920 ends at 5760, and (5760 + 3839) / 3840 = 2 bars. An empty list gives 0, which the
// outer max raises to 1.
const char* const k14 = R"sql(
ALTER TABLE chord_progressions ADD COLUMN bars INTEGER NOT NULL DEFAULT 1;
UPDATE chord_progressions SET bars = max(1, (coalesce((
  SELECT max(json_extract(b.value, '$.start') + json_extract(b.value, '$.length'))
  FROM json_each(chord_progressions.chords) b), 0) + 3839) / 3840);
)sql";

// The rows already there were written for exercises, so the default kind fits them.
const char* const k15 = R"sql(
ALTER TABLE practice_logs RENAME COLUMN exercise_name TO name;
ALTER TABLE practice_logs ADD COLUMN kind TEXT NOT NULL DEFAULT 'exercise'
  CHECK (kind IN ('exercise', 'tab', 'metronome', 'chords', 'scale'));
ALTER TABLE practice_logs ADD COLUMN tab_id TEXT REFERENCES tabs (id) ON DELETE SET NULL;
)sql";

// Covers the presets only; the same step's flag does this for the sounds inside the exercises'
// documents. groove6_4 and groove7_4 have no WHEN of their own and fall to 'click'.
const char* const k16 = R"sql(
UPDATE metronome_presets SET sound = CASE sound
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click'
  END
WHERE sound IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
)sql";

// Both halves of each pair are cleared together, as the checks of entry 6 demand. A stored program
// number stays.
const char* const k18 = R"sql(
ALTER TABLE tab_track_sounds ADD COLUMN sound TEXT
  CHECK (sound IS NULL OR (sound IN ('distortion', 'crunch', 'clean', 'bass') AND program IS NULL));
UPDATE tab_track_sounds SET instrument_pack = NULL, instrument = NULL, tone_pack = NULL, tone = NULL;
)sql";

// The check ties three columns: an exercise has all of the pack fields or none. It sits on the
// last one added because it names the other two.
const char* const k19 = R"sql(
ALTER TABLE exercises ADD COLUMN pack_id TEXT;
ALTER TABLE exercises ADD COLUMN pack_version INTEGER;
ALTER TABLE exercises ADD COLUMN pack_item TEXT
  CHECK ((pack_id IS NULL) = (pack_version IS NULL) AND (pack_id IS NULL) = (pack_item IS NULL));
CREATE INDEX exercises_by_pack ON exercises (pack_id);
)sql";

// Existing rows get NULL, which passes the check. A place needs a pack and counts from 1.
const char* const k20 = R"sql(
ALTER TABLE exercises ADD COLUMN pack_place INTEGER
  CHECK (pack_place IS NULL OR (pack_id IS NOT NULL AND pack_place >= 1));
)sql";

const char* const k21 = R"sql(
CREATE TABLE tunings (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  instrument TEXT NOT NULL,
  strings TEXT NOT NULL,
  short_string INTEGER,
  flats INTEGER NOT NULL CHECK (flats IN (0, 1)),
  created_at INTEGER NOT NULL
);
)sql";

const char* const k22 = R"sql(
ALTER TABLE tabs ADD COLUMN retuning TEXT;
ALTER TABLE exercises ADD COLUMN retuning TEXT;
)sql";

// What follows the root in an old chord text, and the word that replaces it in the new form.
struct Suffix {
  std::string_view suffix;
  std::string_view kind;
};
// Left pair of columns first, then the right pair.
constexpr std::array<Suffix, 28> CHORD_SUFFIXES{{
    {"", "major"},          {"6", "six"},
    {"6/9", "sixNine"},     {"add9", "add9"},
    {"add11", "add11"},     {"m", "minor"},
    {"m6", "minor6"},       {"m6/9", "minorSixNine"},
    {"madd9", "minorAdd9"}, {"7", "seventh"},
    {"9", "ninth"},         {"11", "eleventh"},
    {"13", "thirteenth"},   {"7sus4", "seventhSus4"},
    {"maj7", "major7"},     {"maj9", "major9"},
    {"maj11", "major11"},   {"maj13", "major13"},
    {"m7", "minor7"},       {"m9", "minor9"},
    {"m11", "minor11"},     {"sus", "sus4"},
    {"sus2", "sus2"},       {"sus4", "sus4"},
    {"dim", "diminished"},  {"dim7", "diminished7"},
    {"aug", "augmented"},   {"5", "power"},
}};

// Only these spellings are converted. A root such as "Db" or "G#" is not among them, and its text
// stays as it was.
constexpr std::array<std::string_view, 12> kRoots{"A", "B", "C", "D", "E", "F", "G", "C#", "Eb", "F#", "Ab", "Bb"};

}  // namespace

// Turns "x/Am7/chords-db" into "A:minor7": the ending is cut off, the part up to the first slash
// dropped, and "Am7" split into root "A" and suffix "m7". Text that does not fit comes back
// unchanged, and callers compare the two to see a change. A converted text lacks the ending, so a
// second run leaves it alone.
std::string convert_chord_text(std::string_view text) {
  constexpr std::string_view ending = "/chords-db";
  if (text.size() < ending.size() || text.substr(text.size() - ending.size()) != ending) return std::string(text);
  auto stem = text.substr(0, text.size() - ending.size());
  // The first slash, not the last, because a suffix may hold one: "x/Bb6/9/chords-db" leaves
  // "Bb6/9", which gives "Bb:sixNine".
  auto slash = stem.find('/');
  if (slash == std::string_view::npos) return std::string(text);
  auto rest = stem.substr(slash + 1);
  // An empty rest still gets length 1, which the next test turns away.
  std::size_t root_len = (rest.size() >= 2 && (rest[1] == 'b' || rest[1] == '#')) ? 2 : 1;
  if (rest.size() < root_len) return std::string(text);
  auto root = rest.substr(0, root_len);
  bool known = false;
  for (auto r : kRoots) known = known || r == root;
  if (!known) return std::string(text);
  auto suffix = rest.substr(root_len);
  for (const auto& s : CHORD_SUFFIXES)
    if (s.suffix == suffix) return std::string(root) + ":" + std::string(s.kind);
  return std::string(text);
}

namespace {

// A strict reading of one JSON text that keeps where the members of its top-level object, and of
// one named member's object, sit. Anything it does not take whole (not strict JSON, a NUL byte,
// nesting deeper than kScanDepth) is left to SQLite's own JSON functions, which accept all it does.
class DocumentScan {
 public:
  enum class Kind : std::uint8_t { String, Number, Literal, Null, Object, Array };
  struct Value {
    // Offsets into the text, with end one past the last byte. For a string the range includes both
    // quotes.
    std::size_t begin = 0, end = 0;
    Kind kind = Kind::Null;
    bool escaped = false;  // a string with a backslash in it
  };
  struct Member {
    std::string_view key;  // as written, between the quotes
    bool escaped;
    Value value;
  };
  enum class Found : std::uint8_t { No, Yes, Unsure };

  // True when the whole text is one strict JSON value; `inner` names the top-level member whose
  // object's members are kept too (empty: none).
  bool read(std::string_view text, std::string_view inner) {
    // These are views, so the caller's bytes must live as long as the results are used. Clearing
    // the vectors keeps their storage for the next row.
    text_ = text;
    inner_ = inner;
    at_ = 0;
    spaced_ = false;
    top_.clear();
    nested_.clear();
    skip();
    if (!value(0, Keep::Top, root_)) return false;
    skip();
    // Bytes left after the value make the reading fail. After a false result the members gathered
    // so far may be incomplete.
    return at_ == text_.size();
  }
  bool spaced() const { return spaced_; }
  // The one member of that name, of the top-level object or of the inner one. Unsure when SQLite's
  // own lookup might pick another: an escaped key (releases differ on decoding them) or the key twice.
  Found top(std::string_view key, Value& out) const {
    // An array or a single value at the top has no members, so the answer is No.
    return root_.kind == Kind::Object ? find(top_, key, out) : Found::No;
  }
  Found nested(std::string_view key, Value& out) const { return find(nested_, key, out); }
  std::string_view text(const Value& v) const { return text_.substr(v.begin, v.end - v.begin); }

 private:
  // Bounds the recursion through value, object and array. The outermost container is read at depth
  // 0, so 64 nested levels pass and a 65th fails.
  static constexpr int kScanDepth = 64;
  // Tells object() where its members go: Top fills top_, Nested fills nested_, and None only
  // checks the syntax.
  enum class Keep : std::uint8_t { None, Top, Nested };

  // The loop goes on after a match, because a later duplicate or escaped key turns Yes into
  // Unsure. `out` may already be filled by then, so it counts only together with Yes.
  static Found find(const std::vector<Member>& members, std::string_view key, Value& out) {
    Found found = Found::No;
    for (const auto& m : members) {
      if (m.escaped) return Found::Unsure;
      if (m.key != key) continue;
      if (found == Found::Yes) return Found::Unsure;
      found = Found::Yes;
      out = m.value;
    }
    return found;
  }
  bool more() const { return at_ < text_.size(); }
  // The NUL given at the end matches no token, so a text that stops short fails like one with a
  // wrong byte, and callers need no bounds test.
  char peek() const { return more() ? text_[at_] : '\0'; }
  void skip() {
    while (more() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      // Only white space between tokens gets here, not that inside strings, so the flag tells
      // replaced() whether compacting is needed.
      spaced_ = true;
      ++at_;
    }
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool digits() {
    // At least one digit is required, which makes "1." and "1e" fail.
    if (!digit(peek())) return false;
    while (digit(peek())) ++at_;
    return true;
  }
  // Starts on the opening quote and ends just after the closing one. `escaped` is only ever set,
  // so the caller must pass it in as false.
  bool string(bool& escaped) {
    ++at_;  // the opening quote
    while (more()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // JSON does not allow raw control characters in a string.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      escaped = true;
      ++at_;
      const char e = peek();
      if (e == 'u') {
        // at_ is on the "u", so the four digits lie at at_ + 1 to at_ + 4, and the last of these
        // must be inside the text.
        if (at_ + 4 >= text_.size()) return false;
        for (std::size_t i = 1; i <= 4; ++i)
          if (!hex(text_[at_ + i])) return false;
        at_ += 5;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++at_;
      } else {
        return false;
      }
    }
    return false;
  }
  bool number() {
    if (peek() == '-') ++at_;
    // A leading zero ends the whole part: of "012" only the "0" is taken, and the caller then
    // fails on the "1".
    if (peek() == '0')
      ++at_;
    else if (!digits())
      return false;
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // The position must already be on the value's first byte, so that begin leaves out white space.
  // On false, the end offset means nothing.
  bool value(int depth, Keep keep, Value& v) {
    v = {};
    v.begin = at_;
    bool ok = false;
    switch (peek()) {
      case '{':
        v.kind = Kind::Object;
        ok = depth < kScanDepth && object(depth + 1, keep);
        break;
      case '[':
        v.kind = Kind::Array;
        ok = depth < kScanDepth && array(depth + 1);
        break;
      case '"':
        v.kind = Kind::String;
        ok = string(v.escaped);
        break;
      case 't': v.kind = Kind::Literal, ok = word("true"); break;
      case 'f': v.kind = Kind::Literal, ok = word("false"); break;
      case 'n': v.kind = Kind::Null, ok = word("null"); break;
      // Other bytes are tried as a number, which fails unless it starts with a minus or a digit.
      default: v.kind = Kind::Number, ok = number(); break;
    }
    v.end = at_;
    return ok;
  }
  bool object(int depth, Keep keep) {
    ++at_;
    skip();
    // The empty object is settled here, so the loop can demand a key each time round, and {"a":1,}
    // fails.
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip();
      if (peek() != '"') return false;
      const std::size_t key_at = at_ + 1;
      bool escaped = false;
      if (!string(escaped)) return false;
      // at_ is one past the closing quote. In {"ab":1} key_at is 2 and at_ is 5, so the length is
      // 5 - 1 - 2 = 2.
      const std::string_view key = text_.substr(key_at, at_ - 1 - key_at);
      skip();
      if (peek() != ':') return false;
      ++at_;
      skip();
      // If the inner name occurs twice, nested_ mixes the members of both objects, but top() then
      // answers Unsure for that name. It must therefore be asked before nested().
      const bool inner = keep == Keep::Top && !escaped && !inner_.empty() && key == inner_;
      Value v;
      if (!value(depth, inner ? Keep::Nested : Keep::None, v)) return false;
      if (keep == Keep::Top) top_.push_back({key, escaped, v});
      if (keep == Keep::Nested) nested_.push_back({key, escaped, v});
      skip();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() != '}') return false;
      ++at_;
      return true;
    }
  }
  bool array(int depth) {
    ++at_;
    skip();
    if (peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip();
      Value v;
      // Elements are checked but not kept, so objects inside an array add no members.
      if (!value(depth, Keep::None, v)) return false;
      skip();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() != ']') return false;
      ++at_;
      return true;
    }
  }

  std::string_view text_, inner_;
  std::size_t at_ = 0;
  bool spaced_ = false;
  Value root_;
  std::vector<Member> top_, nested_;
};

// Appends a stretch of JSON text (that starts and ends outside any string) without its white
// space, as SQLite's JSON functions write a document they changed.
void append_compact(std::string& out, std::string_view part) {
  bool in_string = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        // The backslash and the byte after it go together, so an escaped quote does not end the
        // string. The part must come from a text already read as strict JSON, or a backslash at
        // its end would read past it.
        out.push_back(part[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
      in_string = c == '"';
    }
  }
}

// The document as json_set writes it with one value replaced.
std::string replaced(const DocumentScan& scan, std::string_view text, const DocumentScan::Value& v,
                     std::string_view with) {
  // The offsets must come from a scan of this same text. Replacing 1 by 5 in {"a": 1, "b": 2}
  // gives {"a":5,"b":2}.
  std::string out;
  out.reserve(text.size() + with.size());
  if (scan.spaced()) {
    append_compact(out, text.substr(0, v.begin));
    out.append(with);
    append_compact(out, text.substr(v.end));
  } else {
    // With no white space between tokens, compacting would change nothing, so the pieces are
    // copied whole.
    out.append(text.substr(0, v.begin)).append(with).append(text.substr(v.end));
  }
  return out;
}

// Entry 11's change to one chord list (the text json_extract gives): the new list, or nothing
// when the list stays as it is.
std::optional<std::string> converted_chords(std::string_view chords) {
  auto parsed = parse_json_strict(chords);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  nlohmann::ordered_json converted = nlohmann::ordered_json::array();
  bool changed = false;
  for (const auto& element : *parsed) {
    // A list holding anything but texts is left alone rather than the whole open failing.
    if (!element.is_string()) return std::nullopt;
    const auto& before = element.get_ref<const std::string&>();
    auto after = convert_chord_text(before);
    changed = changed || after != before;
    converted.push_back(std::move(after));
  }
  // Nothing to change means nothing to write, so the row keeps its bytes, white space included.
  if (!changed) return std::nullopt;
  return dump_json(converted);
}

// The same for a compact list of valid UTF-8 that is strict JSON, without building a document: a
// text with no escape is written back as it was read, so the list is spliced from its own bytes.
// A list with an escaped text goes to converted_chords, which decodes it.
std::optional<std::string> converted_chord_list(std::string_view list) {
  // Expects a list that starts with its bracket and has no white space between tokens.
  // ["x/Am7/chords-db","C:major"] becomes ["A:minor7","C:major"]: the first text is converted and
  // the second copied.
  std::string out;
  out.reserve(list.size());
  out.push_back('[');
  bool changed = false;
  std::size_t at = 1;
  while (at < list.size() && list[at] != ']') {
    if (list[at] != '"') return std::nullopt;  // not a text: the list stays
    const std::size_t end = list.find_first_of("\"\\", at + 1);
    // One escape sends the whole list to the slower way, and what was gathered in `out` is
    // dropped.
    if (end == std::string_view::npos || list[end] == '\\') return converted_chords(list);
    const std::string_view before = list.substr(at + 1, end - at - 1);
    const std::string after = convert_chord_text(before);
    changed = changed || after != before;
    // A size above 1 means that an element already follows the bracket.
    if (out.size() > 1) out.push_back(',');
    // No escaping is needed: a converted text is made of plain root and kind names, and an
    // unchanged one had no escape.
    out.append("\"").append(after).append("\"");
    at = end + 1;
    if (at < list.size() && list[at] == ',') ++at;
  }
  if (!changed) return std::nullopt;
  out.push_back(']');
  return out;
}

// Entry 16's new name for a retired metronome sound; nullptr for a sound it keeps.
const char* renamed_sound(std::string_view sound) {
  // The same pairs stand in entry 16's SQL and in RowStatements, and the three must agree.
  if (sound == "groove4th") return "punk-skate-beat";
  if (sound == "groove8th") return "rock-straight-eighths";
  if (sound == "groove16th") return "rock-halftime-sixteenths";
  if (sound == "groove6_4" || sound == "groove7_4") return "click";
  return nullptr;
}

// The entries' own statements, for one row by rowid: the rows the scan does not take whole.
class RowStatements {
 public:
  RowStatements(sqlite3* db, ExerciseDocuments what) : db_(db), what_(what) {}
  void run(std::int64_t rowid) {
    // The changes follow the entries' order 11, 16, 17. A tab exercise with groove4th first gets
    // punk-skate-beat and then click.
    if (what_.chord_ids) chord_ids(rowid);
    if (what_.retired_sounds) {
      // Prepared for the first row that needs it and kept for the next ones, so a library whose
      // rows the scan all takes never prepares it.
      if (!sounds_)
        sounds_.emplace(db_,
                        "UPDATE exercises SET practice = json_set(practice, '$.metronome.sound',\n"
                        "  CASE json_extract(practice, '$.metronome.sound')\n"
                        "    WHEN 'groove4th' THEN 'punk-skate-beat'\n"
                        "    WHEN 'groove8th' THEN 'rock-straight-eighths'\n"
                        "    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'\n"
                        "    ELSE 'click'\n"
                        "  END)\n"
                        "WHERE rowid = ?1 AND json_extract(practice, '$.metronome.sound')\n"
                        "  IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4')");
      once(*sounds_, rowid);
    }
    if (what_.tab_click) {
      if (!click_)
        click_.emplace(db_,
                       "UPDATE exercises SET practice = json_set(practice, '$.metronome.sound', 'click')\n"
                       "WHERE rowid = ?1 AND json_extract(content, '$.type') = 'tab'\n"
                       "  AND json_extract(practice, '$.metronome.sound') IS NOT NULL\n"
                       "  AND json_extract(practice, '$.metronome.sound') <> 'click'");
      once(*click_, rowid);
    }
  }

 private:
  static void once(Statement& st, std::int64_t rowid) {
    st.bind_all(rowid);
    st.run();
    // The reset lets the statement be bound and run again for the next row.
    st.reset();
  }
  void chord_ids(std::int64_t rowid) {
    std::optional<std::pair<std::string, std::optional<std::string>>> row;
    {
      // The texts are copied out and this block ends the SELECT before the UPDATE below writes to
      // the same row.
      Statement st(db_,
                   "SELECT id, json_extract(content, '$.chords') FROM exercises\n"
                   "WHERE rowid = ?1 AND json_extract(content, '$.type') = 'chordChange'");
      st.bind_all(rowid);
      // A number or a flag under "chords" comes back as an integer or a real: no list either.
      if (st.step()) row.emplace(st.text(0), st.is_text(1) ? std::optional(st.text(1)) : std::nullopt);
    }
    // No row means that the exercise is of another type; no second value means that "chords" is
    // missing or did not come back as text.
    if (!row || !row->second) return;
    auto list = converted_chords(*row->second);
    if (!list) return;
    // Without json() around the parameter, json_set would store the list as one quoted string
    // instead of an array.
    Statement up(db_, "UPDATE exercises SET content = json_set(content, '$.chords', json(?1)) WHERE id = ?2");
    up.bind_all(std::string_view(*list), std::string_view(row->first));
    up.run();
  }

  sqlite3* db_;
  ExerciseDocuments what_;
  std::optional<Statement> sounds_, click_;
};

// A text cell as stored, or none for any other type.
std::optional<std::string_view> stored_text(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  // The text is asked for before its length, so that the length is that of the UTF-8 form. The
  // view points into SQLite's memory and must not be kept beyond the current function call.
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// One row's new documents (none where a document stays).
struct Rewrite {
  std::optional<std::string> content, practice;
  bool changes() const { return content || practice; }
};

// Works out each row's change from its cells, as the entries' statements would make it.
class DocumentPlan {
 public:
  // The tab rule needs both documents, since the type is in the content and the sound in the
  // practice settings.
  explicit DocumentPlan(ExerciseDocuments what)
      : what_(what),
        need_content_(what.chord_ids || what.tab_click),
        need_practice_(what.retired_sounds || what.tab_click) {}
  bool need_content() const { return need_content_; }
  bool need_practice() const { return need_practice_; }

  // Nothing when the row must go through the entries' own statements.
  std::optional<Rewrite> row(sqlite3_value* id, sqlite3_value* content_cell, sqlite3_value* practice_cell) {
    using Found = DocumentScan::Found;
    using Kind = DocumentScan::Kind;
    // Everything this row's statements would read, read here, or the row goes to them.
    Rewrite out;
    std::optional<std::string_view> type;  // a plain text "type", else none
    std::string_view content_text, practice_text;
    if (need_content_) {
      const auto text = stored_text(content_cell);
      // A cell that is NULL or a blob is left to the SQL statements.
      if (!text) return std::nullopt;
      content_text = *text;
      if (!content_.read(content_text, {})) return std::nullopt;
      DocumentScan::Value v;
      switch (content_.top("type", v)) {
        case Found::Unsure: return std::nullopt;
        case Found::No: break;
        case Found::Yes:
          // An escaped type could decode to "tab" or "chordChange", which a comparison of raw
          // bytes would miss.
          if (v.kind == Kind::String && v.escaped) return std::nullopt;
          // Takes off the quotes: "tab" spans 5 bytes, so 3 are taken from offset 1.
          if (v.kind == Kind::String) type = content_.text(v).substr(1, v.end - v.begin - 2);
          break;
      }
    }
    if (what_.chord_ids && type == "chordChange") {
      // Entry 11 reads the id as text and the list as json_extract gives it.
      const auto id_text = stored_text(id);
      if (!id_text || !is_valid_utf8(*id_text)) return std::nullopt;
      DocumentScan::Value v;
      const Found f = content_.top("chords", v);
      // For a string, json_extract gives the decoded text, which could itself be a JSON list, so
      // the SQL way has to judge it.
      if (f == Found::Unsure || (f == Found::Yes && v.kind == Kind::String)) return std::nullopt;
      if (f == Found::Yes && v.kind == Kind::Array) {
        // json_extract gives the list without white space, so it is compacted before it is
        // converted. The buffer is a member and is used again for each row.
        compact_.clear();
        append_compact(compact_, content_.text(v));
        if (!is_valid_utf8(compact_)) return std::nullopt;
        if (auto list = converted_chord_list(compact_)) out.content = replaced(content_, content_text, v, *list);
      }
    }
    if (need_practice_) {
      const auto text = stored_text(practice_cell);
      if (!text) return std::nullopt;
      practice_text = *text;
      if (!practice_.read(practice_text, "metronome")) return std::nullopt;
      DocumentScan::Value metronome, sound;
      bool has_sound = false;  // json_extract(practice, '$.metronome.sound') IS NOT NULL
      std::optional<std::string_view> sound_text;
      switch (practice_.top("metronome", metronome)) {
        case Found::Unsure: return std::nullopt;
        case Found::No: break;
        case Found::Yes:
          // A metronome that is not an object has no sound for the path to find, so has_sound
          // stays false.
          if (metronome.kind != Kind::Object) break;
          switch (practice_.nested("sound", sound)) {
            case Found::Unsure: return std::nullopt;
            case Found::No: break;
            case Found::Yes:
              if (sound.kind == Kind::String && sound.escaped) return std::nullopt;
              // A JSON null becomes SQL NULL and counts as no sound. A number or flag does count,
              // though it leaves sound_text empty, so the tab rule still replaces it.
              has_sound = sound.kind != Kind::Null;
              if (sound.kind == Kind::String) sound_text = practice_.text(sound).substr(1, sound.end - sound.begin - 2);
              break;
          }
          break;
      }
      // `now` is the sound after entry 16 and `set` the one to write. In a tab exercise groove4th
      // sets both to punk-skate-beat, and entry 17 then changes `set` to click. With groove6_4
      // both are click already and the second rule does nothing.
      std::optional<std::string_view> now = sound_text, set;
      if (what_.retired_sounds && sound_text)
        if (const char* renamed = renamed_sound(*sound_text)) now = set = renamed;
      if (what_.tab_click && type == "tab" && has_sound && now != "click") set = "click";
      // The new names are plain ASCII: quoted, they are their JSON text.
      if (set) out.practice = replaced(practice_, practice_text, sound, "\"" + std::string(*set) + "\"");
    }
    // An empty Rewrite says that the row was understood and stays as it is, unlike nullopt, which
    // sends it to the SQL statements.
    return out;
  }

 private:
  ExerciseDocuments what_;
  bool need_content_, need_practice_;
  DocumentScan content_, practice_;
  std::string compact_;
};

// The SQL function the pass's one UPDATE calls, quav_document(rowid, id, content, practice,
// which): for which -1, whether the row changes (a row the plan does not take is noted for the
// entries' statements and left alone); for 0 and 1 the new content or practice, else the stored
// one. A single UPDATE reads and writes each row once, where a scan and an UPDATE by rowid read
// every row twice and run a statement per row.
class DocumentFunction {
 public:
  static constexpr const char* kName = "quav_document";
  DocumentFunction(sqlite3* db, ExerciseDocuments what) : db_(db), plan_(what) {
    // SQLite keeps the address of this object, so it must not move while the function is
    // registered. The direct-only flag keeps triggers and views from calling the function.
    if (sqlite3_create_function_v2(db_, kName, 5, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, &call, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      raise_sqlite(db_);
  }
  ~DocumentFunction() {
    // Registering the name again with null callbacks removes the function, so SQLite holds no
    // pointer to a dead object.
    sqlite3_create_function_v2(db_, kName, 5, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
  }
  DocumentFunction(const DocumentFunction&) = delete;
  DocumentFunction& operator=(const DocumentFunction&) = delete;

  const DocumentPlan& plan() const { return plan_; }
  const std::vector<std::int64_t>& by_sql() const { return by_sql_; }

 private:
  static void call(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto& self = *static_cast<DocumentFunction*>(sqlite3_user_data(ctx));
    // An exception must not pass through SQLite's C code. It becomes an SQL error, which makes the
    // UPDATE fail.
    try {
      self.answer(ctx, argv);
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }
  void answer(sqlite3_context* ctx, sqlite3_value** argv) {
    const std::int64_t rowid = sqlite3_value_int64(argv[0]);
    const int which = sqlite3_value_int(argv[4]);
    // A changed row comes here up to three times, first from the WHERE clause and then from the
    // SET parts, and its plan is made once. rowid_ starts empty, so the first row is planned
    // whatever its number.
    if (rowid_ != rowid) {
      rowid_ = rowid;
      rewrite_ = plan_.row(argv[1], argv[2], argv[3]);
      // Such a row then answers 0 below, so the UPDATE passes it by and its documents stay as
      // stored.
      if (!rewrite_ && which < 0) by_sql_.push_back(rowid);
    }
    if (which < 0) {
      sqlite3_result_int(ctx, rewrite_ && rewrite_->changes() ? 1 : 0);
      return;
    }
    const std::optional<std::string>* now = !rewrite_ ? nullptr : which == 0 ? &rewrite_->content : &rewrite_->practice;
    // SQLite is told to copy the text, because the next row replaces rewrite_.
    if (now && *now)
      sqlite3_result_text64(ctx, (*now)->data(), (*now)->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else
      sqlite3_result_value(ctx, argv[which == 0 ? 2 : 3]);
  }

  sqlite3* db_;
  DocumentPlan plan_;
  std::optional<std::int64_t> rowid_;
  std::optional<Rewrite> rewrite_;
  std::vector<std::int64_t> by_sql_;
};

}  // namespace

void rewrite_exercise_documents(sqlite3* db, ExerciseDocuments what) {
  // Declared outside the block because the list must outlive the function object that gathers it.
  std::vector<std::int64_t> by_sql;
  {
    DocumentFunction function(db, what);
    const auto& plan = function.plan();
    if (!plan.need_content() && !plan.need_practice()) return;
    // With only retired sounds wanted, the text sets practice alone, from quav_document with a
    // last argument of 1. Both SET parts see the row as it was before the UPDATE, so they work
    // from the same documents.
    std::string sql = "UPDATE exercises SET ";
    if (plan.need_content()) sql += "content = quav_document(rowid, id, content, practice, 0)";
    if (plan.need_content() && plan.need_practice()) sql += ", ";
    if (plan.need_practice()) sql += "practice = quav_document(rowid, id, content, practice, 1)";
    sql += " WHERE quav_document(rowid, id, content, practice, -1)";
    {
      // The inner block finalizes the statement before the function it calls is removed.
      Statement up(db, sql);
      up.run();
    }
    by_sql = function.by_sql();
  }
  // The noted rows still hold their old documents here, so the SQL statements start from the same
  // state as the scan did.
  RowStatements statements(db, what);
  for (const auto rowid : by_sql) statements.run(rowid);
}

const std::vector<MigrationStep>& migrations() {
  // Position is meaning: entry n sits at index n - 1 and leads to version n. Entries must not be
  // reordered or removed, and the count must keep up with SCHEMA_VERSION, now 22.
  static const std::vector<MigrationStep> table{
      k1,
      k2,
      k3,
      k4,
      k5,
      k6,
      k7,
      k8,
      k9,
      k10,
      DocumentStep{nullptr, {.chord_ids = true}},
      k12,
      k13,
      k14,
      k15,
      DocumentStep{k16, {.retired_sounds = true}},
      DocumentStep{nullptr, {.tab_click = true}},
      k18,
      k19,
      k20,
      k21,
      k22,
  };
  return table;
}

LibStatus run_migrations(sqlite3* db, std::uint32_t from, std::uint32_t to) {
  return capture([&] {
    const auto& table = migrations();
    // A target beyond the table's end is cut back to the last entry.
    const std::uint32_t last = std::min<std::uint32_t>(to, static_cast<std::uint32_t>(table.size()));
    // The documents' entries in range rewrite the exercises in one pass, at the last of them.
    std::uint32_t last_document = 0;
    // From version 10 to 22 this finds 17, so entries 11 and 16 only leave their flags and one
    // pass at 17 does the work of all three. From version 17 on it stays 0 and no pass runs.
    for (std::uint32_t n = from + 1; n <= last; ++n)
      if (std::holds_alternative<DocumentStep>(table[n - 1])) last_document = n;
    ExerciseDocuments pending;
    for (std::uint32_t n = from + 1; n <= last; ++n) {
      const auto& step = table[n - 1];
      if (auto* sql = std::get_if<const char*>(&step)) {
        exec_batch(db, *sql);
      } else if (auto* code = std::get_if<CodeMigration>(&step)) {
        (*code)(db);
      } else {
        const auto& doc = std::get<DocumentStep>(step);
        // The SQL part of a document step is not put off; it runs at its own place in the order.
        if (doc.sql) exec_batch(db, doc.sql);
        pending.chord_ids = pending.chord_ids || doc.rewrite.chord_ids;
        pending.retired_sounds = pending.retired_sounds || doc.rewrite.retired_sounds;
        pending.tab_click = pending.tab_click || doc.rewrite.tab_click;
        // Waiting works because entries 12 to 16 have no SQL that reads or writes the exercises'
        // content or practice. An SQL entry that did so between two document steps would see
        // documents not yet changed.
        if (n == last_document) rewrite_exercise_documents(db, pending);
      }
    }
  });
}

}  // namespace quav::library
