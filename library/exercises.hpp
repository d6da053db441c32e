#pragma once
// The exercise documents: what an exercise practises (`ExerciseContent`) and how it is practised
// (`ExercisePractice`), each kept as compact JSON in an exercises column.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

struct BarRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const BarRange&) const = default;
};

// A stretch of the exercise's own tab file.
struct TabContent {
  std::uint32_t track = 0;
  std::optional<BarRange> bars;  // none: the whole tab
  std::vector<std::uint32_t> along;
  bool operator==(const TabContent&) const = default;
};
struct ChordChangeContent {
  std::vector<std::string> chords;
  bool operator==(const ChordChangeContent&) const = default;
};
struct ScaleContent {
  std::string tuning;
  std::optional<std::vector<std::uint8_t>> strings;
  std::uint8_t root = 0;
  std::string pattern;
  bool operator==(const ScaleContent&) const = default;
};
struct CustomContent {
  bool operator==(const CustomContent&) const = default;
};

using ExerciseContent = std::variant<TabContent, ChordChangeContent, ScaleContent, CustomContent>;
enum class ContentKind { Tab, ChordChange, Scale, Custom };
ContentKind content_kind(const ExerciseContent& c);

nlohmann::ordered_json exercise_content_json(const ExerciseContent& c);
std::string write_exercise_content_json(const ExerciseContent& c);
// The front end's value, or any parsed document; the reader's message on failure.
Result<ExerciseContent> read_exercise_content(const nlohmann::json& value);
// The "content" column of an exercises row; raises the Database error when it does not read.
ExerciseContent read_content_column(Statement& row);
// A scale without strings takes those of the built-in tuning of the same id, when there is one.
ExerciseContent fill_tuning_strings(ExerciseContent c);
// Whether a scale's tuning and strings belong together (see the store's create and update).
LibResult<bool> check_tuning_to_play_in(const Library& library, const ExerciseContent& content,
                                        const ExerciseContent* previous);

enum class SoundName { Distortion, Crunch, Clean, Bass };
const char* sound_name_text(SoundName s);
std::optional<SoundName> sound_name_from(std::string_view text);

// A track's sound: a named sound or a General-MIDI program, or neither.
struct TrackSound {
  std::uint32_t track = 0;
  std::optional<SoundName> sound;
  std::optional<std::uint8_t> program;
  bool operator==(const TrackSound&) const = default;
};

struct PracticeRamp {
  bool on = false;
  std::uint32_t start = 0;
  std::uint32_t target = 0;
  std::uint32_t increase = 0;
  std::uint32_t every = 0;
  bool operator==(const PracticeRamp&) const = default;
};
struct PracticeMetronome {
  std::string sound;
  std::uint32_t volume = 0;
  bool operator==(const PracticeMetronome&) const = default;
};
using TrackVolume = std::pair<std::uint32_t, std::uint32_t>;  // track, percent

struct ExercisePractice {
  bool count_in = true;
  std::vector<bool> accents;
  std::string subdivision;
  PracticeRamp ramp;
  std::uint32_t round = 60;
  PracticeMetronome metronome;
  std::vector<TrackSound> track_sounds;
  std::vector<TrackVolume> track_volumes;
  bool operator==(const ExercisePractice&) const = default;
};

ExercisePractice default_exercise_practice(std::uint32_t target_bpm, std::uint32_t span_bars);
nlohmann::ordered_json exercise_practice_json(const ExercisePractice& p);
std::string write_exercise_practice_json(const ExercisePractice& p);
Result<ExercisePractice> read_exercise_practice(const nlohmann::json& value);
ExercisePractice read_practice_column(Statement& row);

}  // namespace quav::library
