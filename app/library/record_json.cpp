/*
 * Turns stored library records and library errors into JSON. The record writers fill an ordered
 * object by assignment, so the order of the assignments is the order of the keys in the output,
 * and moving a line moves its key. Plain optional values usually go through or_null, while lists
 * start from an empty array so that no items gives [] and not null. Nested parts are built as
 * objects of their own and then moved into the parent. Ratings, kinds, chords and exercise
 * contents are left to the library's own writers.
 */
#include "app/library/record_json.hpp"

#include "library/exercises.hpp"
#include "library/retuning.hpp"

namespace quav::app {

namespace {

// Both branches name ojson because the conditional operator needs one common type. Only an absent
// value becomes null: a text that is present but empty stays an empty text.
template <class T>
ojson or_null(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

}  // namespace

ojson folder_json(const library::Folder& f) {
  ojson j;
  j["id"] = f.id;
  j["name"] = f.name;
  j["createdAt"] = f.created_at;
  return j;
}

ojson folders_json(const std::vector<library::Folder>& folders) { return list_json(folders, folder_json); }

ojson preset_json(const library::Preset& p) {
  ojson j;
  j["id"] = p.id;
  j["folderId"] = or_null(p.folder_id);
  j["name"] = p.name;
  j["bpm"] = p.bpm;
  j["beats"] = p.beats;
  // Set before the loop so that a preset with no accents still gets the key, as []; the loop alone
  // would never create it.
  j["accents"] = ojson::array();
  for (bool a : p.accents) j["accents"].push_back(a);
  j["subdivision"] = p.subdivision;
  j["sound"] = p.sound;
  j["rampOn"] = p.ramp_on;
  ojson ramp;
  ramp["start"] = p.ramp.start;
  ramp["target"] = p.ramp.target;
  ramp["increase"] = p.ramp.increase;
  ramp["every"] = p.ramp.every;
  j["ramp"] = std::move(ramp);
  j["countIn"] = p.count_in;
  j["favorite"] = p.favorite;
  j["createdAt"] = p.created_at;
  j["lastPlayedAt"] = or_null(p.last_played_at);
  return j;
}

ojson track_sounds_json(const std::vector<library::TrackSound>& sounds) {
  ojson list = ojson::array();
  for (const auto& s : sounds) {
    ojson t;
    t["track"] = s.track;
    // Sound and program are written independently of each other, so either, both or neither may be
    // null.
    t["sound"] = s.sound ? ojson(library::sound_name_text(*s.sound)) : ojson(nullptr);
    t["program"] = or_null(s.program);
    list.push_back(std::move(t));
  }
  return list;
}

ojson track_volumes_json(const std::vector<library::TrackVolume>& volumes) {
  ojson list = ojson::array();
  // Each pair becomes a two-element array: track 2 at 80 percent is written as [2,80], the shape
  // number_pair reads.
  for (const auto& [track, percent] : volumes) list.push_back(ojson::array({track, percent}));
  return list;
}

// Stands beside or_null because a present retuning is written by the library's own function and
// not by direct conversion. Tabs and exercises share it, so both give the same shape.
ojson retuning_field(const std::optional<library::Retuning>& r) {
  return r ? library::retuning_json(*r) : ojson(nullptr);
}

ojson tab_json(const library::Tab& t) {
  ojson j;
  j["id"] = t.id;
  j["folderId"] = or_null(t.folder_id);
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["fileName"] = t.file_name;
  j["favorite"] = t.favorite;
  j["createdAt"] = t.created_at;
  j["lastPlayedAt"] = or_null(t.last_played_at);
  j["shownTrack"] = or_null(t.shown_track);
  ojson practice;
  practice["speedPercent"] = t.practice.speed_percent;
  practice["countIn"] = t.practice.count_in;
  practice["click"] = t.practice.click;
  practice["loopOn"] = t.practice.loop_on;
  // Written whether or not loopOn is true: bars 3 and 6 give [3,6] even while the loop is off.
  practice["loopBars"] =
      t.practice.loop_bars ? ojson::array({t.practice.loop_bars->first, t.practice.loop_bars->second}) : ojson(nullptr);
  practice["trackVolumes"] = track_volumes_json(t.practice.track_volumes);
  practice["clickVolume"] = t.practice.click_volume;
  j["practice"] = std::move(practice);
  j["notes"] = t.notes;
  j["trackSounds"] = track_sounds_json(t.track_sounds);
  j["retuning"] = retuning_field(t.retuning);
  return j;
}

ojson exercise_json(const library::Exercise& e) {
  ojson j;
  j["id"] = e.id;
  j["folderId"] = or_null(e.folder_id);
  j["name"] = e.name;
  j["instructions"] = e.instructions;
  j["targetBpm"] = e.target_bpm;
  j["currentBpm"] = e.current_bpm;
  j["content"] = library::exercise_content_json(e.content);
  j["practice"] = library::exercise_practice_json(e.practice);
  j["fileName"] = or_null(e.file_name);
  j["favorite"] = e.favorite;
  j["createdAt"] = e.created_at;
  j["lastPlayedAt"] = or_null(e.last_played_at);
  j["bestGoodBpm"] = or_null(e.best_good_bpm);
  j["routineCount"] = e.routine_count;
  // A null pack means the exercise has no pack at all, while a null place inside a pack object
  // means only that the place is absent.
  if (e.pack) {
    ojson pack;
    pack["id"] = e.pack->id;
    pack["version"] = e.pack->version;
    pack["item"] = e.pack->item;
    pack["place"] = or_null(e.pack->place);
    j["pack"] = std::move(pack);
  } else {
    j["pack"] = nullptr;
  }
  j["retuning"] = retuning_field(e.retuning);
  return j;
}

ojson routine_json(const library::Routine& r) {
  ojson j;
  j["id"] = r.id;
  j["name"] = r.name;
  j["favorite"] = r.favorite;
  j["createdAt"] = r.created_at;
  j["lastRunAt"] = or_null(r.last_run_at);
  // A step carries no position of its own, so the order of the array is what tells the order of
  // the steps.
  j["steps"] = list_json(r.steps, [](const library::RoutineStep& s) {
    ojson step;
    step["id"] = s.id;
    step["exerciseId"] = s.exercise_id;
    step["minutes"] = s.minutes;
    return step;
  });
  return j;
}

ojson progression_json(const library::Progression& p) {
  ojson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["chords"] = library::blocks_json(p.chords);
  j["bars"] = p.bars;
  j["createdAt"] = p.created_at;
  return j;
}

// Apart from id and createdAt, these are the keys, in the same order, that tuning_fields reads.
ojson tuning_json(const library::CustomTuning& t) {
  ojson j;
  j["id"] = t.id;
  j["name"] = t.name;
  j["instrument"] = t.instrument;
  j["strings"] = ojson::array();
  for (auto s : t.strings) j["strings"].push_back(s);
  j["short"] = or_null(t.short_string);
  j["flats"] = t.flats;
  j["createdAt"] = t.created_at;
  return j;
}

namespace {

// Adds the fields both entry forms share to an object the caller owns. Keys already in it stay
// ahead of these.
void entry_fields(ojson& j, const library::ProgressEntry& e) {
  j["id"] = e.id;
  j["recordedAt"] = e.recorded_at;
  j["bpm"] = e.bpm;
  j["rating"] = library::rating_name(e.rating);
  j["seconds"] = e.seconds;
}

}  // namespace

ojson progress_entry_json(const library::ProgressEntry& e) {
  ojson j;
  entry_fields(j, e);
  return j;
}

ojson progress_entry_with_exercise_json(const library::ProgressEntry& e) {
  ojson j;
  // An absent exercise id is written as an empty text here, not as null, so the key holds a string
  // in every entry. It must be set before entry_fields to come first.
  j["exerciseId"] = e.exercise_id.value_or(std::string());
  entry_fields(j, e);
  return j;
}

ojson practice_log_json(const library::PracticeLog& l) {
  ojson j;
  j["id"] = l.id;
  j["kind"] = library::practice_kind_name(l.kind);
  j["exerciseId"] = or_null(l.exercise_id);
  j["tabId"] = or_null(l.tab_id);
  j["name"] = l.name;
  j["startedAt"] = l.started_at;
  j["seconds"] = l.seconds;
  return j;
}

// Keeps the not-found flag apart from the text, so a caller can tell an absent record from other
// failures without parsing the message.
ReadError to_read_error(const library::LibraryError& e) { return ReadError{e.is_not_found(), e.text()}; }

ojson read_error_json(const ReadError& e) {
  ojson j;
  j["missing"] = e.missing;
  j["message"] = e.message;
  return j;
}

}  // namespace quav::app
