#include "library/migrations.hpp"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <utility>

#include "base/json.hpp"
#include "library/sqlite.hpp"

namespace quav::library {
namespace {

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

const char* const k4 = R"sql(
ALTER TABLE tabs ADD COLUMN speed_percent INTEGER NOT NULL DEFAULT 100;
ALTER TABLE tabs ADD COLUMN count_in INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tabs ADD COLUMN click INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_first_bar INTEGER;
ALTER TABLE tabs ADD COLUMN loop_last_bar INTEGER;
ALTER TABLE tabs RENAME COLUMN last_opened_at TO last_played_at;
)sql";

const char* const k5 = R"sql(
ALTER TABLE tabs ADD COLUMN notes TEXT NOT NULL DEFAULT '';
CREATE TABLE tab_track_volumes (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  PRIMARY KEY (tab_id, track)
);
)sql";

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

const char* const k14 = R"sql(
ALTER TABLE chord_progressions ADD COLUMN bars INTEGER NOT NULL DEFAULT 1;
UPDATE chord_progressions SET bars = max(1, (coalesce((
  SELECT max(json_extract(b.value, '$.start') + json_extract(b.value, '$.length'))
  FROM json_each(chord_progressions.chords) b), 0) + 3839) / 3840);
)sql";

const char* const k15 = R"sql(
ALTER TABLE practice_logs RENAME COLUMN exercise_name TO name;
ALTER TABLE practice_logs ADD COLUMN kind TEXT NOT NULL DEFAULT 'exercise'
  CHECK (kind IN ('exercise', 'tab', 'metronome', 'chords', 'scale'));
ALTER TABLE practice_logs ADD COLUMN tab_id TEXT REFERENCES tabs (id) ON DELETE SET NULL;
)sql";

const char* const k16 = R"sql(
UPDATE metronome_presets SET sound = CASE sound
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click'
  END
WHERE sound IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound',
  CASE json_extract(practice, '$.metronome.sound')
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click'
  END)
WHERE json_extract(practice, '$.metronome.sound')
  IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
)sql";

const char* const k17 = R"sql(
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound', 'click')
WHERE json_extract(content, '$.type') = 'tab'
  AND json_extract(practice, '$.metronome.sound') IS NOT NULL
  AND json_extract(practice, '$.metronome.sound') <> 'click';
)sql";

const char* const k18 = R"sql(
ALTER TABLE tab_track_sounds ADD COLUMN sound TEXT
  CHECK (sound IS NULL OR (sound IN ('distortion', 'crunch', 'clean', 'bass') AND program IS NULL));
UPDATE tab_track_sounds SET instrument_pack = NULL, instrument = NULL, tone_pack = NULL, tone = NULL;
)sql";

const char* const k19 = R"sql(
ALTER TABLE exercises ADD COLUMN pack_id TEXT;
ALTER TABLE exercises ADD COLUMN pack_version INTEGER;
ALTER TABLE exercises ADD COLUMN pack_item TEXT
  CHECK ((pack_id IS NULL) = (pack_version IS NULL) AND (pack_id IS NULL) = (pack_item IS NULL));
CREATE INDEX exercises_by_pack ON exercises (pack_id);
)sql";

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

constexpr std::array<std::string_view, 12> kRoots{"A", "B", "C", "D", "E", "F", "G", "C#", "Eb", "F#", "Ab", "Bb"};

}  // namespace

std::string convert_chord_text(std::string_view text) {
  constexpr std::string_view ending = "/chords-db";
  if (text.size() < ending.size() || text.substr(text.size() - ending.size()) != ending) return std::string(text);
  auto stem = text.substr(0, text.size() - ending.size());
  auto slash = stem.find('/');
  if (slash == std::string_view::npos) return std::string(text);
  auto rest = stem.substr(slash + 1);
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

void migrate_chord_kinds(sqlite3* db) {
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;
  {
    Statement st(db,
                 "SELECT id, json_extract(content, '$.chords') FROM exercises\n"
                 "WHERE json_extract(content, '$.type') = 'chordChange'");
    // A number or a flag under "chords" comes back as an integer or a real: no list either, so the
    // row is left alone rather than the whole open failing.
    while (st.step()) rows.emplace_back(st.text(0), st.is_text(1) ? std::optional(st.text(1)) : std::nullopt);
  }
  Statement up(db, "UPDATE exercises SET content = json_set(content, '$.chords', json(?1)) WHERE id = ?2");
  for (const auto& [id, chords] : rows) {
    if (!chords) continue;
    auto parsed = parse_json_strict(*chords);
    if (!parsed.ok() || !parsed->is_array()) continue;
    nlohmann::ordered_json converted = nlohmann::ordered_json::array();
    bool all_strings = true;
    bool changed = false;
    for (const auto& element : *parsed) {
      if (!element.is_string()) {
        all_strings = false;
        break;
      }
      const auto& before = element.get_ref<const std::string&>();
      auto after = convert_chord_text(before);
      changed = changed || after != before;
      converted.push_back(std::move(after));
    }
    if (!all_strings || !changed) continue;
    auto list = dump_json(converted);
    up.bind_all(std::string_view(list), std::string_view(id));
    up.run();
    up.reset();
  }
}

const std::vector<MigrationStep>& migrations() {
  static const std::vector<MigrationStep> table{
      k1,  k2,  k3,  k4,  k5,  k6,  k7,  k8,  k9,  k10, &migrate_chord_kinds,
      k12, k13, k14, k15, k16, k17, k18, k19, k20, k21, k22,
  };
  return table;
}

LibStatus run_migrations(sqlite3* db, std::uint32_t from, std::uint32_t to) {
  return capture([&] {
    const auto& table = migrations();
    for (std::uint32_t n = from + 1; n <= to && n <= table.size(); ++n) {
      const auto& step = table[n - 1];
      if (auto* sql = std::get_if<const char*>(&step))
        exec_batch(db, *sql);
      else
        std::get<CodeMigration>(step)(db);
    }
  });
}

}  // namespace quav::library
