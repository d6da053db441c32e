/*
 * Checks exercise fields and practice settings against fixed ranges and builds new records from
 * them. new_exercise_record runs validate_exercise first, then validate_practice on the supplied
 * or default settings, and fills in the record only when both pass. Failures come back as an error
 * kind or false, without saying which range was broken.
 */
#include "library/exercise_validation.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "library/catalogues.hpp"
#include "library/library.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

namespace {

bool tempo_ok(std::uint32_t bpm) { return bpm >= 30 && bpm <= 300; }

bool content_ok(const ExerciseContent& content) {
  if (const auto* t = std::get_if<TabContent>(&content)) {
    // Bars count from 1 and both ends are included, so 3 to 3 is one bar. new_exercise_record
    // relies on this order when it subtracts first from last.
    if (t->bars && (t->bars->first < 1 || t->bars->first > t->bars->last)) return false;
    if (std::find(t->along.begin(), t->along.end(), t->track) != t->along.end()) return false;
    return check_unique_tracks(t->along);
  }
  if (const auto* c = std::get_if<ChordChangeContent>(&content)) {
    if (c->chords.empty() || c->chords.size() > 6) return false;
    return std::none_of(c->chords.begin(), c->chords.end(),
                        [](const std::string& chord) { return trim_unicode(chord).empty(); });
  }
  if (const auto* s = std::get_if<ScaleContent>(&content)) return s->root < 12 && is_known_scale(s->pattern);
  return true;
}

}  // namespace

// Sorting a copy puts equal numbers side by side, so unique reaches the end only when nothing
// repeats: {3, 1, 3} sorts to {1, 3, 3} and fails. An empty list passes.
bool check_unique_tracks(const std::vector<std::uint32_t>& tracks) {
  auto copy = tracks;
  std::sort(copy.begin(), copy.end());
  return std::unique(copy.begin(), copy.end()) == copy.end();
}

LibResult<std::pair<std::string, std::string>> validate_exercise(const ExerciseFields& f) {
  auto name = trimmed(f.name);
  // Tested first, so a blank name gets its own error even when other fields are out of range.
  if (name.empty()) return fail(LibraryErrorKind::BlankName);
  auto instructions = trimmed(f.instructions);
  if (!tempo_ok(f.target_bpm) || !content_ok(f.content) || code_point_count(instructions) > kMaxTextChars)
    return fail(LibraryErrorKind::ExerciseOutOfRange);
  return std::make_pair(std::move(name), std::move(instructions));
}

bool validate_practice(const ExercisePractice& p, ContentKind kind) {
  if (p.subdivision != "none" && p.subdivision != "eighth" && p.subdivision != "triplet") return false;
  if (p.accents.size() < 2 || p.accents.size() > 8) return false;
  if (!tempo_ok(p.ramp.start) || !tempo_ok(p.ramp.target) || p.ramp.target < p.ramp.start) return false;
  if (p.ramp.increase < 1 || p.ramp.increase > 50 || p.ramp.every < 1 || p.ramp.every > 32) return false;
  // Multiples of 30 up to 300: 90 passes, 100 does not.
  if (p.round < 30 || p.round > 300 || p.round % 30 != 0) return false;
  const auto& sound = p.metronome.sound;
  // Tab content takes only the click; the other kinds may also name a known beat.
  if (sound != "click" && (kind == ContentKind::Tab || !is_beat_id(sound))) return false;
  if (p.metronome.volume > 110) return false;
  std::vector<std::uint32_t> tracks;
  for (const auto& [track, percent] : p.track_volumes) {
    if (percent > 110) return false;
    tracks.push_back(track);
  }
  if (!check_unique_tracks(tracks)) return false;
  tracks.clear();
  for (const auto& s : p.track_sounds) {
    // A track may have a sound, a program or neither, but not both.
    if ((s.sound && s.program) || (s.program && *s.program > 127)) return false;
    tracks.push_back(s.track);
  }
  if (!check_unique_tracks(tracks)) return false;
  if (kind != ContentKind::Tab && (!p.track_sounds.empty() || !p.track_volumes.empty())) return false;
  return true;
}

LibResult<Exercise> new_exercise_record(const ExerciseFields& f, const std::optional<ExercisePack>& pack) {
  auto checked = validate_exercise(f);
  if (!checked.ok()) return fail(std::move(checked).error());
  // The span sets the default ramp's step. Bars 5 to 8 give 8 - 5 + 1 = 4, the same as having no
  // range.
  std::uint32_t span = 4;
  if (const auto* t = std::get_if<TabContent>(&f.content); t && t->bars) span = t->bars->last - t->bars->first + 1;
  auto practice = f.practice ? *f.practice : default_exercise_practice(f.target_bpm, span);
  if (!validate_practice(practice, content_kind(f.content))) return fail(LibraryErrorKind::ExerciseOutOfRange);
  Exercise e;
  e.id = new_id();
  e.folder_id = f.folder_id;
  e.name = std::move(checked->first);
  e.instructions = std::move(checked->second);
  e.target_bpm = f.target_bpm;
  e.current_bpm = f.target_bpm;
  e.content = fill_tuning_strings(f.content);
  e.practice = std::move(practice);
  e.created_at = now_ms();
  e.pack = pack;
  return e;
}

}  // namespace quav::library
