// Every library command through the real dispatcher on a real library file: good and bad
// arguments, the answers byte for byte, and which calls announce "library-changed".
#include <set>

#include "app/dispatch/dispatch.hpp"
#include "app/tests/library_harness.hpp"

namespace quav::app::testing {
namespace {

namespace fs = std::filesystem;

// One call and what must come of it. The rows share one library and run in order, so a row depends
// on what the earlier ones stored, changed or deleted; moving or removing one can break those
// after it.
struct Step {
  const char* command;
  // The JSON body, in which ${name} stands for a variable. Some rows give a structure as an array
  // in field order: the retuning [0,[38,45,50,55,59,64],1,-2] reads as track 0, six strings, capo
  // 1 and shift -2, as the later listing of the tabs shows. A choice may likewise be a plain text
  // or a map with a single key, so "tabs" and {"tabs":null} name the same collection.
  std::string args;
  // JSON answers stand as their text, refusals begin with "rejected: " and raw contents with
  // "bytes: ". Ids and times, which change from run to run, are written <id> and <t>. Variables
  // are filled in here too, as for the paths in the folder listing.
  std::string expect;  // normalised answer
  // An error in reading the arguments expects 0, and so do the listings and reads. A changing
  // command that got past its arguments mostly expects 1 even when it is then refused or finds
  // nothing to change: a blank preset name and the deletion of an unknown preset both count one.
  // Duplicating an unknown exercise is an exception with 0, while duplicating an unknown routine
  // counts one.
  int events;          // "library-changed" events before the answer
  // Values to keep from the answer: variable name and JSON pointer.
  std::vector<std::pair<std::string, std::string>> keep = {};
};

// Four beats with only three accents: the saved preset comes back with [true,false,true,false],
// the missing accent filled in as false. The update row does the same with three beats and one
// accent, which gives [true,false,false].
const std::string kSettings =
    R"({"bpm":90,"beats":4,"accents":[true,false,true],"subdivision":"eighth","sound":"click","rampOn":true,)"
    R"("ramp":{"start":60,"target":90,"increase":5,"every":2},"countIn":false})";
// Sent to a tab and expected back unchanged in the listing of the tabs, so the values must stay
// within range: a speed of 101 percent is refused in the row before it. The loop and each track
// volume are pairs, and a list of one or three numbers in their place is an argument error.
const std::string kPractice =
    R"({"speedPercent":80,"countIn":true,"click":false,"loopOn":true,"loopBars":[3,6],"trackVolumes":[[0,80],[2,110]],"clickVolume":90})";
// Holds only for an exercise created with a target of 120. The ramp depends on that target: the
// exercise created with 100 gets a ramp to 100 with a step every 3, in place of 120 and every 4.
// The ramp is settled at creation, so after the target of "Free play" has been raised to 150 its
// practice settings still show 120.
const std::string kDefaultPractice =
    R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":120,"increase":4,"every":4},)"
    R"("round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})";

// Builds the script that the first test plays. Rows that create something keep its id under a
// short name, and later rows use it: ${p} is the preset, ${tf} the tab folder, ${t} the tab, ${c}
// the custom exercise, ${e} the one cut from the tab. The last section relies on ${t} still being
// in ${tf} and on ${p} still existing, so no earlier row may delete them.
std::vector<Step> steps() {
  // Both retuning commands refuse with this same text. The tab's row sends a single string, the
  // exercise's row sends six strings with capo 0 and shift 0 to the custom exercise.
  const std::string dupe = R"(a tuning to play in out of range)";
  // Names are trimmed before they are stored, so " Warm up " becomes "Warm up". What a blank one
  // does depends on the command: saving a preset refuses it, a new folder becomes "New Folder",
  // and renaming a preset or a progression answers null and leaves the old name, which the next
  // listing shows. Exercises and routines are listed newest first, so a copy stands before its
  // original. Practice logs go by their start: the one at -5 comes before the one at 1000 though
  // it was logged later, and asking from 0 leaves it out.
  return {
      // ---- metronome presets ----
      {"library_presets", "{}", R"({"presets":[],"folders":[]})", 0},
      {"library_save_preset", R"({"name":"   ","settings":)" + kSettings + "}", "rejected: a name can't be blank", 1},
      {"library_save_preset",
       R"({"name":" Warm up ","settings":)" + kSettings + "}",
       R"({"id":"<id>","folderId":null,"name":"Warm up","bpm":90,"beats":4,"accents":[true,false,true,false],)"
       R"("subdivision":"eighth","sound":"click","rampOn":true,"ramp":{"start":60,"target":90,"increase":5,"every":2},)"
       R"("countIn":false,"favorite":false,"createdAt":<t>,"lastPlayedAt":<t>})",
       1,
       {{"p", "/id"}}},
      {"library_save_preset",
       R"({"name":"x","settings":{"bpm":90,"beats":4,"accents":[],"subdivision":"none","sound":"click","rampOn":false,"ramp":{"start":1,"target":2,"increase":3,"every":4},"skip":5}})",
       "rejected: invalid args `settings` for command `library_save_preset`: missing field `countIn`", 0},
      {"library_save_preset", R"({"name":"x","settings":[90,4,[],"none","click",false,[1,2,3],true]})",
       "rejected: invalid args `settings` for command `library_save_preset`: invalid length 3, expected struct Ramp "
       "with 4 elements",
       0},
      {"library_update_preset",
       R"({"id":"${p}","settings":{"bpm":100,"beats":3,"accents":[true],"subdivision":"none","sound":"rock-straight-eighths","rampOn":false,"ramp":[60,100,5,1],"countIn":true}})",
       "null", 1},
      {"library_rename_preset", R"({"id":"${p}","name":"  "})", "null", 1},
      {"library_rename_preset", R"({"id":"${p}","name":" Tempo "})", "null", 1},
      {"library_set_preset_favorite", R"({"id":"${p}"})",
       "rejected: invalid args `favorite` for command `library_set_preset_favorite`: command "
       "library_set_preset_favorite missing required key favorite",
       0},
      {"library_set_preset_favorite", R"({"id":"${p}","favorite":true})", "null", 1},
      {"library_mark_preset_played", R"({"id":"${p}"})", "null", 1},
      {"library_create_folder",
       R"({"collection":"presets","name":""})",
       R"({"id":"<id>","name":"New Folder","createdAt":<t>})",
       1,
       {{"pf", "/id"}}},
      {"library_move_preset", R"({"id":"${p}","folderId":"${pf}"})", "null", 1},
      {"library_move_preset", R"({"id":"${p}","folderId":"no-such-folder"})",
       "rejected: library database: FOREIGN KEY constraint failed", 1},
      {"library_presets", "{}",
       R"({"presets":[{"id":"<id>","folderId":"<id>","name":"Tempo","bpm":100,"beats":3,"accents":[true,false,false],)"
       R"("subdivision":"none","sound":"rock-straight-eighths","rampOn":false,"ramp":{"start":60,"target":100,"increase":5,"every":1},)"
       R"("countIn":true,"favorite":true,"createdAt":<t>,"lastPlayedAt":<t>}],"folders":[{"id":"<id>","name":"New Folder","createdAt":<t>}]})",
       0},
      {"library_move_preset", R"({"id":"${p}"})", "null", 1},
      {"library_delete_preset", R"({"id":"no-such-preset"})", "null", 1},

      // ---- folders ----
      {"library_create_folder", R"({"collection":"songs","name":"x"})",
       "rejected: invalid args `collection` for command `library_create_folder`: unknown variant `songs`, expected one "
       "of `presets`, `tabs`, `exercises`",
       0},
      {"library_create_folder", R"({"collection":{"tabs":null,"x":null},"name":"x"})",
       "rejected: invalid args `collection` for command `library_create_folder`: invalid value: map, expected map with "
       "a single key",
       0},
      {"library_create_folder",
       R"({"collection":{"tabs":null},"name":" Rock "})",
       R"({"id":"<id>","name":"Rock","createdAt":<t>})",
       1,
       {{"tf", "/id"}}},
      {"library_create_folder",
       R"({"collection":"exercises","name":"Drills"})",
       R"({"id":"<id>","name":"Drills","createdAt":<t>})",
       1,
       {{"ef", "/id"}}},
      {"library_rename_folder", R"({"id":"${tf}","name":"  "})", "null", 1},
      {"library_rename_folder", R"({"id":"${tf}"})",
       "rejected: invalid args `name` for command `library_rename_folder`: command library_rename_folder missing "
       "required key name",
       0},
      {"library_delete_folder", R"({"id":"${pf}","items":"x"})",
       "rejected: invalid args `items` for command `library_delete_folder`: invalid type: string \"x\", expected a "
       "sequence",
       0},
      {"library_delete_folder", R"({"id":"${pf}","items":null})", "null", 1},

      // ---- tabs ----
      {"library_import_tab", R"({"path":"${dir}/song.gp5","title":"  ","artist":"","folderId":null})",
       "rejected: a name can't be blank", 1},
      {"library_import_tab", R"({"path":"${dir}/song.gp5","title":"Song","artist":"","folderId":"${ef}"})",
       "rejected: the folder is not in this library", 1},
      {"library_import_tab", R"({"path":"${dir}/song.gp5","title":"Song"})",
       "rejected: invalid args `artist` for command `library_import_tab`: command library_import_tab missing required "
       "key artist",
       0},
      {"library_import_tab",
       R"({"path":"${dir}/song.gp5","title":" Song ","artist":" Band ","folderId":"${tf}"})",
       R"({"id":"<id>","folderId":"<id>","title":"Song","artist":"Band","fileName":"song.gp5","favorite":false,"createdAt":<t>,)"
       R"("lastPlayedAt":null,"shownTrack":null,"practice":{"speedPercent":100,"countIn":false,"click":false,"loopOn":false,)"
       R"("loopBars":null,"trackVolumes":[],"clickVolume":100},"notes":"","trackSounds":[],"retuning":null})",
       1,
       {{"t", "/id"}}},
      {"library_edit_tab", R"({"id":"${t}","title":"  ","artist":"x"})", "rejected: a name can't be blank", 1},
      {"library_edit_tab", R"({"id":"${t}","title":" Song \"Live\" ","artist":"Bänd\n"})", "null", 1},
      {"library_move_tab", R"({"id":"${t}","folderId":5})",
       "rejected: invalid args `folderId` for command `library_move_tab`: invalid type: integer `5`, expected a string",
       0},
      {"library_mark_tab_played", R"({"id":"${t}"})", "null", 1},
      {"library_set_tab_favorite", R"({"id":"${t}","favorite":true})", "null", 1},
      {"library_set_tab_shown_track", R"({"id":"${t}","track":-1})",
       "rejected: invalid args `track` for command `library_set_tab_shown_track`: invalid value: integer `-1`, "
       "expected u32",
       0},
      {"library_set_tab_shown_track", R"({"id":"${t}","track":2.0})",
       "rejected: invalid args `track` for command `library_set_tab_shown_track`: invalid type: floating point `2.0`, "
       "expected u32",
       0},
      {"library_set_tab_shown_track", R"({"id":"${t}","track":2})", "null", 1},
      {"library_set_tab_practice",
       R"({"id":"${t}","practice":{"speedPercent":101,"countIn":true,"click":false,"loopOn":false,"trackVolumes":[],"clickVolume":90}})",
       "rejected: practice settings out of range", 1},
      {"library_set_tab_practice",
       R"({"id":"${t}","practice":{"speedPercent":80,"countIn":true,"click":false,"loopOn":false,"trackVolumes":[[0]],"clickVolume":90}})",
       "rejected: invalid args `practice` for command `library_set_tab_practice`: invalid length 1, expected a tuple "
       "of size 2",
       0},
      {"library_set_tab_practice",
       R"({"id":"${t}","practice":{"speedPercent":80,"countIn":true,"click":false,"loopOn":false,"loopBars":[1,2,3],"trackVolumes":[],"clickVolume":90}})",
       "rejected: invalid args `practice` for command `library_set_tab_practice`: invalid length 3, expected fewer "
       "elements in array",
       0},
      {"library_set_tab_practice", R"({"id":"${t}","practice":)" + kPractice + "}", "null", 1},
      {"library_set_tab_notes", R"({"id":"${t}","notes":"${long}"})",
       "rejected: notes can be up to 10000 characters long", 1},
      {"library_set_tab_notes", R"({"id":"${t}","notes":"watch the \\ bend"})", "null", 1},
      {"library_set_tab_track_sound", R"({"id":"${t}","sound":{"track":1,"sound":"Clean"}})",
       "rejected: invalid args `sound` for command `library_set_tab_track_sound`: unknown variant `Clean`, expected "
       "one of `distortion`, `crunch`, `clean`, `bass`",
       0},
      {"library_set_tab_track_sound", R"({"id":"${t}","sound":{"track":1,"program":200}})",
       "rejected: a track's sound out of range", 1},
      {"library_set_tab_track_sound", R"({"id":"${t}","sound":{"track":1,"sound":{"clean":null}}})", "null", 1},
      {"library_set_tab_retuning", R"({"id":"${t}","retuning":{}})",
       "rejected: invalid args `retuning` for command `library_set_tab_retuning`: missing field `track`", 0},
      {"library_set_tab_retuning",
       R"({"id":"${t}","retuning":{"track":0,"strings":[38,45,50,55,59,64],"capo":0,"shift":128}})",
       "rejected: invalid args `retuning` for command `library_set_tab_retuning`: invalid value: integer `128`, "
       "expected i8",
       0},
      {"library_set_tab_retuning", R"({"id":"${t}","retuning":{"track":0,"strings":[38],"capo":0,"shift":0}})",
       "rejected: " + dupe, 1},
      {"library_set_tab_retuning", R"({"id":"${t}","retuning":[0,[38,45,50,55,59,64],1,-2]})", "null", 1},
      {"library_tabs", "{}",
       R"({"tabs":[{"id":"<id>","folderId":"<id>","title":"Song \"Live\"","artist":"Bänd","fileName":"song.gp5","favorite":true,)"
       R"("createdAt":<t>,"lastPlayedAt":<t>,"shownTrack":2,"practice":{"speedPercent":80,"countIn":true,"click":false,"loopOn":true,)"
       R"("loopBars":[3,6],"trackVolumes":[[0,80],[2,110]],"clickVolume":90},"notes":"watch the \\ bend",)"
       R"("trackSounds":[{"track":1,"sound":"clean","program":null}],"retuning":{"track":0,"strings":[38,45,50,55,59,64],"capo":1,"shift":-2}}],)"
       R"("folders":[{"id":"<id>","name":"Rock","createdAt":<t>}]})",
       0},
      {"library_read_tab", R"({"id":"${t}"})", "bytes: GP5 song bytes", 0},
      {"library_read_tab", R"({"id":"no-such-tab"})",
       R"(rejected: {"missing":true,"message":"library file: No such file or directory"})", 0},
      {"library_read_tab", R"({})",
       "rejected: invalid args `id` for command `library_read_tab`: command library_read_tab missing required key id",
       0},

      // ---- exercises ----
      {"library_exercises", "{}", R"({"exercises":[],"folders":[{"id":"<id>","name":"Drills","createdAt":<t>}]})", 0},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}},"source":null})",
       "rejected: an exercise out of range", 1},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"chordChange","chords":["G"]}},"source":{"path":"${dir}/song.gp5"}})",
       "rejected: an exercise out of range", 1},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}},"source":{"tab":"no-such-tab"}})",
       "rejected: library file: No such file or directory", 1},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":120.0,"content":{"type":"custom"}}})",
       "rejected: invalid args `fields` for command `library_create_exercise`: invalid type: floating point `120.0`, "
       "expected u32",
       0},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":120,"content":{"type":"Tab","track":0}}})",
       "rejected: invalid args `fields` for command `library_create_exercise`: unknown variant `Tab`, expected one of "
       "`tab`, `chordChange`, `scale`, `custom`",
       0},
      {"library_create_exercise",
       R"({"fields":{"name":"Riff","instructions":"","targetBpm":120,"content":{"type":"custom"}},"source":{"tab":"a","path":"b"}})",
       "rejected: invalid args `source` for command `library_create_exercise`: invalid value: map, expected map with a "
       "single key",
       0},
      {"library_create_exercise",
       R"({"fields":{"name":" Riff ","instructions":"Slow first","targetBpm":100,"content":{"type":"tab","track":1,"bars":[2,4],"along":[0]},"folderId":"${ef}"},"source":{"tab":"${t}"}})",
       R"({"id":"<id>","folderId":"<id>","name":"Riff","instructions":"Slow first","targetBpm":100,"currentBpm":100,)"
       R"("content":{"type":"tab","track":1,"bars":{"first":2,"last":4},"along":[0]},)"
       R"("practice":{"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":100,"increase":4,"every":3},)"
       R"("round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]},)"
       R"("fileName":"<id>.gp5","favorite":false,"createdAt":<t>,"lastPlayedAt":null,"bestGoodBpm":null,"routineCount":0,"pack":null,)"
       R"("retuning":{"track":0,"strings":[38,45,50,55,59,64],"capo":1,"shift":-2}})",
       1,
       {{"e", "/id"}}},
      {"library_create_exercise",
       R"({"fields":["Free","",120,["custom"],null]})",
       R"({"id":"<id>","folderId":null,"name":"Free","instructions":"","targetBpm":120,"currentBpm":120,"content":{"type":"custom"},)"
       R"("practice":)" +
           kDefaultPractice +
           R"(,"fileName":null,"favorite":false,"createdAt":<t>,"lastPlayedAt":null,"bestGoodBpm":null,)"
           R"("routineCount":0,"pack":null,"retuning":null})",
       1,
       {{"c", "/id"}}},
      {"library_update_exercise",
       R"({"id":"${c}","fields":{"name":"  ","instructions":"","targetBpm":120,"content":{"type":"custom"}}})",
       "rejected: a name can't be blank", 1},
      {"library_update_exercise",
       R"({"id":"${c}","fields":{"name":"Free","instructions":"","targetBpm":120,"content":{"type":"chordChange","chords":["G"]}}})",
       "rejected: an exercise out of range", 1},
      {"library_update_exercise",
       R"({"id":"${c}","fields":{"instructions":"","targetBpm":120,"content":{"type":"custom"}}})",
       "rejected: invalid args `fields` for command `library_update_exercise`: missing field `name`", 0},
      {"library_update_exercise",
       R"({"id":"${c}","fields":{"name":"Free play","instructions":"Any","targetBpm":130,"content":{"type":"custom","x":1},"practice":null}})",
       "null", 1},
      {"library_set_exercise_target", R"({"id":"${c}","targetBpm":301})", "rejected: an exercise out of range", 1},
      {"library_set_exercise_target", R"({"id":"${c}","targetBpm":-1})",
       "rejected: invalid args `targetBpm` for command `library_set_exercise_target`: invalid value: integer `-1`, "
       "expected u32",
       0},
      {"library_set_exercise_target", R"({"id":"${c}","targetBpm":150})", "null", 1},
      {"library_set_exercise_current_bpm", R"({"id":"${c}","bpm":140})", "null", 1},
      {"library_set_exercise_practice", R"({"id":"${c}","practice":{"round":"x"}})",
       "rejected: invalid args `practice` for command `library_set_exercise_practice`: invalid type: string \"x\", "
       "expected u32",
       0},
      {"library_set_exercise_practice", R"({"id":"${c}","practice":{"countIn":false,"round":90}})", "null", 1},
      {"library_set_exercise_retuning",
       R"({"id":"${c}","retuning":{"track":0,"strings":[40,45,50,55,59,64],"capo":0,"shift":0}})", "rejected: " + dupe,
       1},
      {"library_set_exercise_retuning", R"({"id":"${e}"})", "null", 1},
      {"library_set_exercise_favorite", R"({"id":"${c}","favorite":true})", "null", 1},
      {"library_move_exercise", R"({"id":"${e}","folderId":null})", "null", 1},
      {"library_mark_exercise_played", R"({"id":"${c}"})", "null", 1},
      {"library_read_exercise", R"({"id":"${e}"})", "bytes: GP5 song bytes", 0},
      {"library_read_exercise", R"({"id":"${c}"})",
       R"(rejected: {"missing":true,"message":"library file: No such file or directory"})", 0},
      {"library_duplicate_exercise", R"({"id":"no-such-exercise"})",
       R"(rejected: {"missing":true,"message":"library file: No such file or directory"})", 0},
      {"library_duplicate_exercise",
       R"({"id":"${e}"})",
       R"({"id":"<id>","folderId":null,"name":"Riff copy","instructions":"Slow first","targetBpm":100,"currentBpm":100,)"
       R"("content":{"type":"tab","track":1,"bars":{"first":2,"last":4},"along":[0]},)"
       R"("practice":{"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":100,"increase":4,"every":3},)"
       R"("round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]},)"
       R"("fileName":"<id>.gp5","favorite":false,"createdAt":<t>,"lastPlayedAt":null,"bestGoodBpm":null,"routineCount":0,"pack":null,"retuning":null})",
       1,
       {{"e2", "/id"}}},
      {"library_exercises", "{}",
       R"({"exercises":[{"id":"<id>","folderId":null,"name":"Riff copy","instructions":"Slow first","targetBpm":100,"currentBpm":100,)"
       R"("content":{"type":"tab","track":1,"bars":{"first":2,"last":4},"along":[0]},)"
       R"("practice":{"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":100,"increase":4,"every":3},)"
       R"("round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]},)"
       R"("fileName":"<id>.gp5","favorite":false,"createdAt":<t>,"lastPlayedAt":null,"bestGoodBpm":null,"routineCount":0,"pack":null,"retuning":null},)"
       R"({"id":"<id>","folderId":null,"name":"Free play","instructions":"Any","targetBpm":150,"currentBpm":140,"content":{"type":"custom"},)"
       R"("practice":{"countIn":false,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":120,"increase":4,"every":4},)"
       R"("round":90,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]},)"
       R"("fileName":null,"favorite":true,"createdAt":<t>,"lastPlayedAt":<t>,"bestGoodBpm":null,"routineCount":0,"pack":null,"retuning":null},)"
       R"({"id":"<id>","folderId":null,"name":"Riff","instructions":"Slow first","targetBpm":100,"currentBpm":100,)"
       R"("content":{"type":"tab","track":1,"bars":{"first":2,"last":4},"along":[0]},)"
       R"("practice":{"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":100,"increase":4,"every":3},)"
       R"("round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]},)"
       R"("fileName":"<id>.gp5","favorite":false,"createdAt":<t>,"lastPlayedAt":null,"bestGoodBpm":null,"routineCount":0,"pack":null,"retuning":null}],)"
       R"("folders":[{"id":"<id>","name":"Drills","createdAt":<t>}]})",
       0},
      {"library_delete_exercise", R"({"id":"${e2}"})", "null", 1},
      {"library_delete_exercise", R"({"id":"no-such-exercise"})", "null", 1},

      // ---- progress and practice logs ----
      {"library_add_progress_entry", R"({"id":"${c}","bpm":29,"rating":"good","seconds":10})",
       "rejected: a rating or practice log out of range", 1},
      {"library_add_progress_entry", R"({"id":"${c}","bpm":120,"rating":"Good","seconds":10})",
       "rejected: invalid args `rating` for command `library_add_progress_entry`: unknown variant `Good`, expected one "
       "of `good`, `medium`, `bad`",
       0},
      {"library_add_progress_entry", R"({"id":"no-such-exercise","bpm":120,"rating":"good","seconds":10})",
       "rejected: a rating or practice log out of range", 1},
      {"library_add_progress_entry", R"({"id":"${c}","bpm":300,"rating":{"good":null},"seconds":0})",
       R"({"id":"<id>","recordedAt":<t>,"bpm":300,"rating":"good","seconds":0})", 1},
      {"library_exercise_progress", R"({"id":"${c}"})",
       R"([{"id":"<id>","recordedAt":<t>,"bpm":300,"rating":"good","seconds":0}])", 0},
      {"library_exercise_progress", R"({"id":"no-such-exercise"})", "[]", 0},
      {"library_progress_entries", "{}",
       R"([{"exerciseId":"<id>","id":"<id>","recordedAt":<t>,"bpm":300,"rating":"good","seconds":0}])", 0},
      {"library_clear_progress", R"({"id":"${c}"})", "null", 1},
      {"library_progress_entries", "{}", "[]", 0},
      {"library_log_practice", R"({"played":{"kind":"metronome"},"startedAt":-5,"seconds":3})",
       "rejected: invalid args `played` for command `library_log_practice`: missing field `name`", 0},
      {"library_log_practice", R"({"played":{"kind":"piano","name":"x"},"startedAt":0,"seconds":3})",
       "rejected: invalid args `played` for command `library_log_practice`: unknown variant `piano`, expected one of "
       "`exercise`, `tab`, `metronome`, `chords`, `scale`",
       0},
      {"library_log_practice", R"({"played":{"kind":"exercise","id":"${c}"},"startedAt":1000,"seconds":2})",
       "rejected: a rating or practice log out of range", 1},
      {"library_log_practice", R"({"played":{"kind":"exercise","id":"${c}","extra":1},"startedAt":1000,"seconds":60})",
       "null", 1},
      {"library_log_practice", R"({"played":["metronome",{"name":"Metronome"}],"startedAt":-5,"seconds":3})", "null",
       1},
      {"library_log_practice", R"({"played":{"kind":"tab","id":"${t}"},"startedAt":1e3,"seconds":3})",
       "rejected: invalid args `startedAt` for command `library_log_practice`: invalid type: floating point `1000.0`, "
       "expected i64",
       0},
      {"library_practice_logs", R"({"from":0})",
       R"([{"id":"<id>","kind":"exercise","exerciseId":"<id>","tabId":null,"name":"Free play","startedAt":1000,"seconds":60}])",
       0},
      {"library_practice_logs", R"({"from":-10})",
       R"([{"id":"<id>","kind":"metronome","exerciseId":null,"tabId":null,"name":"Metronome","startedAt":-5,"seconds":3},)"
       R"({"id":"<id>","kind":"exercise","exerciseId":"<id>","tabId":null,"name":"Free play","startedAt":1000,"seconds":60}])",
       0},

      // ---- routines ----
      {"library_routines", "{}", "[]", 0},
      {"library_create_routine", R"({"name":"   ","steps":[]})", "rejected: a name can't be blank", 1},
      {"library_create_routine", R"({"name":"x","steps":[{"exerciseId":"${c}"}]})",
       "rejected: invalid args `steps` for command `library_create_routine`: missing field `minutes`", 0},
      {"library_create_routine", R"({"name":"x","steps":[{"exerciseId":"no-such-exercise","minutes":5}]})",
       "rejected: a routine out of range", 1},
      {"library_create_routine",
       R"({"name":" Morning ","steps":[{"exerciseId":"${c}","minutes":5},["${e}",10]]})",
       R"({"id":"<id>","name":"Morning","favorite":false,"createdAt":<t>,"lastRunAt":null,)"
       R"("steps":[{"id":"<id>","exerciseId":"<id>","minutes":5},{"id":"<id>","exerciseId":"<id>","minutes":10}]})",
       1,
       {{"r", "/id"}, {"rs", "/steps/0/id"}}},
      {"library_set_routine_step_minutes", R"({"stepId":"${rs}","minutes":0})", "rejected: a routine out of range", 1},
      {"library_set_routine_step_minutes", R"({"stepId":"${rs}","minutes":-1})",
       "rejected: invalid args `minutes` for command `library_set_routine_step_minutes`: invalid value: integer `-1`, "
       "expected u32",
       0},
      {"library_set_routine_step_minutes", R"({"stepId":"${rs}","minutes":60})", "null", 1},
      {"library_update_routine", R"({"id":"${r}","name":"  ","steps":[]})", "rejected: a name can't be blank", 1},
      {"library_update_routine", R"({"id":"${r}","name":"Evening","steps":[{"exerciseId":"${e}","minutes":15}]})",
       "null", 1},
      {"library_duplicate_routine", R"({"id":"no-such-routine"})", "rejected: a routine out of range", 1},
      {"library_set_routine_favorite", R"({"id":"${r}","favorite":true})", "null", 1},
      {"library_mark_routine_run", R"({"id":"${r}"})", "null", 1},
      {"library_duplicate_routine",
       R"({"id":"${r}"})",
       R"({"id":"<id>","name":"Evening copy","favorite":false,"createdAt":<t>,"lastRunAt":null,)"
       R"("steps":[{"id":"<id>","exerciseId":"<id>","minutes":15}]})",
       1,
       {{"r2", "/id"}}},
      {"library_routines", "{}",
       R"([{"id":"<id>","name":"Evening copy","favorite":false,"createdAt":<t>,"lastRunAt":null,"steps":[{"id":"<id>","exerciseId":"<id>","minutes":15}]},)"
       R"({"id":"<id>","name":"Evening","favorite":true,"createdAt":<t>,"lastRunAt":<t>,"steps":[{"id":"<id>","exerciseId":"<id>","minutes":15}]}])",
       0},
      {"library_delete_routine", R"({"id":"${r2}"})", "null", 1},

      // ---- chord progressions ----
      {"library_progressions", "{}", "[]", 0},
      {"library_create_progression", R"({"name":"  ","chords":[{"chord":"G:major","start":0,"length":3840}],"bars":1})",
       "rejected: a name can't be blank", 1},
      {"library_create_progression",
       R"({"name":"x","chords":[{"chord":"G:major","start":7200,"length":960}],"bars":2})",
       "rejected: a chord progression out of range", 1},
      {"library_create_progression", R"({"name":"x","chords":[],"bars":-1})",
       "rejected: invalid args `bars` for command `library_create_progression`: invalid value: integer `-1`, expected "
       "u32",
       0},
      {"library_create_progression", R"({"name":"x","chords":[["C:major",0,3840]],"bars":1})",
       "rejected: invalid args `chords` for command `library_create_progression`: invalid length 3, expected struct "
       "Block with 5 elements",
       0},
      {"library_create_progression", R"({"name":"x","chords":[{"chord":"C:major","start":0}],"bars":1})",
       "rejected: invalid args `chords` for command `library_create_progression`: missing field `length`", 0},
      {"library_create_progression",
       R"({"name":" Blues ","chords":[{"chord":" G:major ","start":0,"length":3840},["C:major",null,3840,3840,[null,3,2,0,1,0]]],"bars":2})",
       R"({"id":"<id>","name":"Blues","chords":[{"chord":" G:major ","bass":null,"start":0,"length":3840},)"
       R"({"chord":"C:major","bass":null,"start":3840,"length":3840,"frets":[null,3,2,0,1,0]}],"bars":2,"createdAt":<t>})",
       1,
       {{"g", "/id"}}},
      {"library_update_progression", R"({"id":"${g}","name":"Blues","chords":[],"bars":1})",
       "rejected: a chord progression out of range", 1},
      {"library_update_progression",
       R"({"id":"${g}","name":" Slow blues ","chords":[{"chord":"E:minor","bass":7,"start":0,"length":1920}],"bars":1})",
       "null", 1},
      {"library_rename_progression", R"({"id":"${g}","name":"  "})", "null", 1},
      {"library_progressions", "{}",
       R"([{"id":"<id>","name":"Slow blues","chords":[{"chord":"E:minor","bass":7,"start":0,"length":1920}],"bars":1,"createdAt":<t>}])",
       0},
      {"library_delete_progression", R"({"id":"no-such-progression"})", "null", 1},
      {"library_delete_progression", R"({"id":"${g}"})", "null", 1},

      // ---- user tunings ----
      {"library_tunings", "{}", "[]", 0},
      {"library_create_tuning",
       R"({"fields":{"name":"STANDARD","instrument":"guitar","strings":[40,45,50,55,59,64],"flats":false}})",
       "rejected: a tuning out of range", 1},
      {"library_create_tuning", R"({"fields":{"name":"x","strings":[40,45,50,55,59,64],"flats":false}})",
       "rejected: invalid args `fields` for command `library_create_tuning`: missing field `instrument`", 0},
      {"library_create_tuning",
       R"({"fields":{"name":"x","instrument":"guitar","strings":[40,45,50,55,59,64],"short":256,"flats":false}})",
       "rejected: invalid args `fields` for command `library_create_tuning`: invalid value: integer `256`, expected u8",
       0},
      {"library_create_tuning",
       R"({"fields":{"name":" My Open ","instrument":"guitar","strings":[38,43,50,55,59,62],"short":null,"flats":true}})",
       R"({"id":"custom-<id>","name":"My Open","instrument":"guitar","strings":[38,43,50,55,59,62],"short":null,"flats":true,"createdAt":<t>})",
       1,
       {{"u", "/id"}}},
      {"library_create_tuning",
       R"({"fields":["Banjo G","banjo",[67,50,55,59,62],0,false]})",
       R"({"id":"custom-<id>","name":"Banjo G","instrument":"banjo","strings":[67,50,55,59,62],"short":0,"flats":false,"createdAt":<t>})",
       1,
       {{"u2", "/id"}}},
      {"library_update_tuning",
       R"({"id":"${u}","fields":{"name":"my open","instrument":"guitar","strings":[38,43,50,55,59,62],"flats":false}})",
       "null", 1},
      {"library_tunings", "{}",
       R"([{"id":"custom-<id>","name":"Banjo G","instrument":"banjo","strings":[67,50,55,59,62],"short":0,"flats":false,"createdAt":<t>},)"
       R"({"id":"custom-<id>","name":"my open","instrument":"guitar","strings":[38,43,50,55,59,62],"short":null,"flats":false,"createdAt":<t>}])",
       0},
      {"library_delete_tuning", R"({"id":"${u2}"})", "null", 1},
      {"library_delete_tuning", R"({"id":"no-such-tuning"})", "null", 1},

      // ---- files handed over, reads and listings ----
      {"library_take_opened_files", "{}", "[]", 0},
      {"library_read_file", R"({"path":"${dir}/song.gp5"})", "bytes: GP5 song bytes", 0},
      {"library_read_file", R"({"path":"${dir}"})", "rejected: it\u2019s a folder, not a file", 0},
      {"library_read_file", R"({"path":"${dir}/none.gp5"})", "rejected: library file: No such file or directory", 0},
      {"library_read_file", R"({"path":3})",
       "rejected: invalid args `path` for command `library_read_file`: invalid type: integer `3`, expected a string",
       0},
      {"library_path_kinds", R"({"paths":["${dir}/song.gp5","${dir}","${dir}/none"]})", R"(["file","folder","other"])",
       0},
      {"library_path_kinds", R"({"paths":[]})", "[]", 0},
      {"library_folder_files", R"({"path":"${dir}/import","extensions":["gp5","gpx"],"limit":500})",
       R"({"kind":"files","files":[{"path":"${dir}/import/Live/one.GP5","parts":["Live","one.GP5"]}]})", 0},
      {"library_folder_files", R"({"path":"${dir}/import","extensions":["gp5"],"limit":0})", R"({"kind":"tooMany"})",
       0},
      {"library_folder_files", R"({"path":"${dir}/import","extensions":["gp5"],"limit":1.5})",
       "rejected: invalid args `limit` for command `library_folder_files`: invalid type: floating point `1.5`, "
       "expected usize",
       0},

      // ---- deleting what is left ----
      {"library_delete_folder", R"({"id":"${tf}","items":["${t}","${p}","no-such-item"]})", "null", 1},
      {"library_tabs", "{}", R"({"tabs":[],"folders":[]})", 0},
      {"library_delete_tab", R"({"id":"no-such-tab"})", "null", 1},
  };
}

// One character above the limit of 10000 for a tab's notes, so the refusal is tested right at its
// edge. It reaches the row as ${long}, which keeps the table readable.
std::string ten_thousand_and_one() { return std::string(10001, 'n'); }

// Plays the rows of steps() against one app, comparing for each the answer and the number of
// events, then checks that no library command was left out and what the final deletions left
// behind. The checks inside the loop don't stop it, so a failed creation is usually followed by
// failures in the rows that needed its id; the first one reported is the one to look at.
TEST(LibraryCommands, EveryCommandThroughTheDispatcherOnARealLibrary) {
  LibraryApp a;
  const fs::path files = a.profile() / "files";
  // These bytes are what the import copies, and they come back unchanged from the imported tab,
  // from the exercise made out of it and from a direct read of the file.
  put(files / "song.gp5", "GP5 song bytes");
  // The only file the folder listing may return. It shows that extensions match whatever their
  // case, as "gp5" finds "GP5", and that the parts are counted from the folder asked for:
  // ["Live","one.GP5"]. Being one file, it also exceeds a limit of 0, which answers "tooMany".
  put(files / "import" / "Live" / "one.GP5", "one");
  // The extension asked for is inside the name but not at its end, so the file must not be listed.
  put(files / "import" / "Live" / "one.gp5.bak", "not a tab");
  // The extension fits, but the file lies in a folder whose name begins with a dot, and the
  // listing must pass over it.
  put(files / "import" / ".git" / "hidden.gp5", "skipped");

  // Only these two variables exist before the first row; all others are ids added by the rows that
  // keep them.
  std::map<std::string, std::string> vars{{"dir", files.string()}, {"long", ten_thousand_and_one()}};
  // Gathers the commands by name, so that the table can be compared with it after the loop. It
  // counts a command as covered by any row, even one that was refused.
  std::set<std::string> called;
  for (const auto& step : steps()) {
    // Filled in just before the call, not once for the whole table, because the ids are known only
    // when the earlier rows have been answered.
    const std::string args = substituted(step.args, vars);
    auto c = a.call(step.command, args);
    called.insert(step.command);
    const std::string answer = shown(c.answer);
    // Cut to 300 characters so that a failure in the row with the overlong notes doesn't print all
    // 10001 of them.
    const std::string where = std::string(step.command) + " " + args.substr(0, 300);
    // Both sides are normalised, since the expected text may contain real paths and ids once its
    // variables are filled in. Ids and times are therefore compared by their place in the answer
    // and not by their value; that an id is the right one shows when a later row uses it.
    EXPECT_EQ(normalised(answer), normalised(substituted(step.expect, vars))) << where;
    // Events are counted up to the answer, because a page that has its answer may ask for the list
    // at once and must by then have been told that it changed.
    EXPECT_EQ(c.events_before_answer, static_cast<std::size_t>(step.events)) << where;
    // The second count includes the first, so equal numbers mean that nothing was announced late.
    // A row expecting 1 must thus see 1 and 1, not 1 and 2.
    EXPECT_EQ(c.events_after, c.events_before_answer) << step.command << ": an event after the answer";
    // Each pair is a variable and the place of its value in the answer: {"rs", "/steps/0/id"}
    // keeps the id of the first step of the new routine, which the rows on step minutes then send.
    for (const auto& [name, pointer] : step.keep) {
      // A refusal or raw bytes have no JSON to look into. The comparison above has already
      // reported such a row, and skipping it lets the remaining rows run instead of ending the
      // test with an exception.
      if (c.answer.kind != shell::Answer::Kind::Json) continue;
      // The value must be there and be a string, otherwise the lookup throws and ends the test. A
      // name kept twice would take the later value for the rows that follow.
      vars[name] = c.answer.json.at(nlohmann::ordered_json::json_pointer(pointer)).get<std::string>();
    }
  }

  // Every library command of the table was called.
  for (const auto& command : command_table()) {
    // The table also has commands of other parts of the app, which this test leaves alone. The
    // prefix decides, so a new command whose name begins with it fails here until it has a row in
    // steps().
    if (command.name.starts_with("library_")) {
      EXPECT_TRUE(called.count(std::string(command.name))) << command.name;
    }
  }

  // The deleted folder took its tab's file with it, and the preset, which it did not hold, stayed.
  EXPECT_TRUE(fs::is_empty(a.data() / "Tabs"));
  // Finding no empty list means that a preset is still there. Its id was among the items given to
  // the folder's deletion, together with the tab's and an unknown one, but it belongs to another
  // collection, so only the tab went.
  EXPECT_EQ(shown(a.call("library_presets").answer).find("\"presets\":[]"), std::string::npos);
}

// A key given twice is an error and not a matter of the first or the last one winning. The
// repeated key sits inside "fields", yet the refusal speaks of the body and not of that argument,
// so it is found while the body as a whole is read, before the single arguments are looked at.
TEST(LibraryCommands, ADuplicateKeyRefusesTheWholeBody) {
  LibraryApp a;
  // Both names would do on their own, so the repetition is the only thing the expected message can
  // be about.
  auto c = a.call("library_create_tuning",
                  R"({"fields":{"name":"a","name":"b","instrument":"guitar","strings":[40,45,50],"flats":false}})");
  EXPECT_EQ(shown(c.answer), "rejected: invalid args body for command `library_create_tuning`: duplicate field `name`");
  // As with other argument errors nothing reached the library, so the page must not be told to
  // read its lists again.
  EXPECT_EQ(c.events_after, 0u);
}

// The names and argument objects of every command that uses the library, with arguments that read.
std::vector<std::pair<std::string, std::string>> library_calls() {
  // One chord filling one bar, which goes with the "bars":1 of both calls below. A bar is 3840
  // long: in steps() two chords of that length fill two bars, while a chord from 7200 to 8160 is
  // refused, as two bars end at 7680.
  const std::string block = R"([{"chord":"G:major","start":0,"length":3840}])";
  // Only the fields that can't be left out; folder and practice settings are optional. Custom
  // content has no track or chords to give and needs no source, so the same text serves for
  // creating and for updating.
  const std::string fields = R"({"name":"x","instructions":"","targetBpm":120,"content":{"type":"custom"}})";
  // "short" may be missing, but the instrument may not: without it the call would end in an
  // argument error before it came to the library. The number of strings plays no part here, since
  // these calls are answered before a tuning is judged.
  const std::string tuning = R"({"name":"x","instrument":"guitar","strings":[40,45,50],"flats":false})";
  // The arguments must be readable, because an argument error is answered first and would hide the
  // library's own error that the tests look for. The ids belong to nothing and needn't, as no call
  // gets as far as looking them up. Commands that refuse with an object stand in the list further
  // down, and those that only deal with files are in neither. A call without arguments must be
  // written exactly "{}", since the last test picks those out by that text.
  return {
      {"library_presets", "{}"},
      {"library_save_preset", R"({"name":"x","settings":)" + kSettings + "}"},
      {"library_update_preset", R"({"id":"p","settings":)" + kSettings + "}"},
      {"library_rename_preset", R"({"id":"p","name":"x"})"},
      {"library_set_preset_favorite", R"({"id":"p","favorite":true})"},
      {"library_move_preset", R"({"id":"p"})"},
      {"library_delete_preset", R"({"id":"p"})"},
      {"library_mark_preset_played", R"({"id":"p"})"},
      {"library_create_folder", R"({"collection":"tabs","name":"x"})"},
      {"library_rename_folder", R"({"id":"f","name":"x"})"},
      {"library_delete_folder", R"({"id":"f"})"},
      {"library_tabs", "{}"},
      {"library_edit_tab", R"({"id":"t","title":"x","artist":"y"})"},
      {"library_move_tab", R"({"id":"t"})"},
      {"library_delete_tab", R"({"id":"t"})"},
      {"library_mark_tab_played", R"({"id":"t"})"},
      {"library_set_tab_favorite", R"({"id":"t","favorite":true})"},
      {"library_set_tab_shown_track", R"({"id":"t","track":1})"},
      {"library_set_tab_practice", R"({"id":"t","practice":)" + kPractice + "}"},
      {"library_set_tab_notes", R"({"id":"t","notes":"x"})"},
      {"library_set_tab_track_sound", R"({"id":"t","sound":{"track":1}})"},
      {"library_set_tab_retuning", R"({"id":"t"})"},
      {"library_exercises", "{}"},
      {"library_update_exercise", R"({"id":"e","fields":)" + fields + "}"},
      {"library_set_exercise_target", R"({"id":"e","targetBpm":100})"},
      {"library_set_exercise_current_bpm", R"({"id":"e","bpm":100})"},
      {"library_set_exercise_practice", R"({"id":"e","practice":{}})"},
      {"library_set_exercise_retuning", R"({"id":"e"})"},
      {"library_set_exercise_favorite", R"({"id":"e","favorite":true})"},
      {"library_move_exercise", R"({"id":"e"})"},
      {"library_delete_exercise", R"({"id":"e"})"},
      {"library_mark_exercise_played", R"({"id":"e"})"},
      {"library_exercise_progress", R"({"id":"e"})"},
      {"library_progress_entries", "{}"},
      {"library_add_progress_entry", R"({"id":"e","bpm":100,"rating":"bad","seconds":5})"},
      {"library_clear_progress", R"({"id":"e"})"},
      {"library_log_practice", R"({"played":{"kind":"scale","name":"x"},"startedAt":0,"seconds":5})"},
      {"library_practice_logs", R"({"from":0})"},
      {"library_routines", "{}"},
      {"library_create_routine", R"({"name":"x","steps":[]})"},
      {"library_update_routine", R"({"id":"r","name":"x","steps":[]})"},
      {"library_set_routine_step_minutes", R"({"stepId":"s","minutes":5})"},
      {"library_duplicate_routine", R"({"id":"r"})"},
      {"library_set_routine_favorite", R"({"id":"r","favorite":true})"},
      {"library_mark_routine_run", R"({"id":"r"})"},
      {"library_delete_routine", R"({"id":"r"})"},
      {"library_progressions", "{}"},
      {"library_create_progression", R"({"name":"x","chords":)" + block + R"(,"bars":1})"},
      {"library_update_progression", R"({"id":"g","name":"x","chords":)" + block + R"(,"bars":1})"},
      {"library_rename_progression", R"({"id":"g","name":"x"})"},
      {"library_delete_progression", R"({"id":"g"})"},
      {"library_tunings", "{}"},
      {"library_create_tuning", R"({"fields":)" + tuning + "}"},
      {"library_update_tuning", R"({"id":"u","fields":)" + tuning + "}"},
      {"library_delete_tuning", R"({"id":"u"})"},
      {"library_create_exercise", R"({"fields":)" + fields + "}"},
      {"library_import_tab", R"({"path":"/nowhere.gp5","title":"x","artist":"y"})"},
  };
}

// The three commands that reject with a ReadError object, and what they send.
const std::vector<std::pair<std::string, std::string>> kReadErrorCalls = {
    {"library_read_exercise", R"({"id":"e"})"},
    {"library_read_tab", R"({"id":"t"})"},
    {"library_duplicate_exercise", R"({"id":"e"})"},
};

// The app starts and answers even when its library could not be opened. Every command that needs
// the library then gives the reason as its refusal, in one of two shapes: a plain text for the
// calls of library_calls(), an object for those of kReadErrorCalls.
TEST(LibraryCommands, ALibraryThatFailedToOpenAnswersItsTextEverywhereWithoutAnEvent) {
  // Sets up the app with a library that failed to open; the text expected below is the reason it
  // keeps. Nothing can be stored, so the calls don't affect one another and their order is free.
  LibraryApp a({.library = false});
  for (const auto& [name, args] : library_calls()) {
    auto c = a.call(name, args);
    // The reason comes through bare, without the "library database: " that stands before an error
    // of a single statement in steps(). For the import it also shows that the library is asked for
    // before the file, as its path would otherwise give an error of its own.
    EXPECT_EQ(shown(c.answer), "rejected: database disk image is malformed") << name;
    // The changing commands among them announce nothing here, although in steps() they count one
    // event even when refused: without a library in hand there is nothing that could have changed.
    EXPECT_EQ(c.events_after, 0u) << name;
  }
  for (const auto& [name, args] : kReadErrorCalls) {
    auto c = a.call(name, args);
    // "missing" is false because the trouble lies with the library and not with the file. In
    // steps() an unknown tab gives true with the same shape, so the page can tell the two cases
    // apart by this flag and needn't read the message.
    EXPECT_EQ(shown(c.answer), R"(rejected: {"missing":false,"message":"database disk image is malformed"})") << name;
    EXPECT_EQ(c.events_after, 0u) << name;
  }
}

// An exception that leaves a block while it holds the library's lock may have left work half done,
// so the lock stays refused from then on. Commands answer with an error rather than go on with a
// library in an unknown state, and they neither hang nor bring the app down.
TEST(LibraryCommands, AFaultInsideTheLockPoisonsItForEveryLaterCommand) {
  LibraryApp a;
  // Shows that the library works before the fault, so the refusals below can only come from it.
  // The command is among those called again afterwards, now with another answer.
  ASSERT_EQ(shown(a.call("library_tunings").answer), "[]");
  try {
    // The guard has to live inside the try block: the exception then destroys it while unwinding,
    // and that is how the lock learns of the fault. Declared outside, it would still be held
    // during the calls below; released in the normal way, it would leave the lock usable.
    auto g = a.state()->library.lock();
    throw std::runtime_error("a fault while holding the lock");
  } catch (const std::runtime_error&) {}
  // The whole list is run, not one call, because the state must last: no command may clear it for
  // the next one, whether it only reads or would change something.
  for (const auto& [name, args] : library_calls()) {
    auto c = a.call(name, args);
    // The text is the same for all commands and says nothing of the exception's own message, which
    // stayed with the code that threw it.
    EXPECT_EQ(shown(c.answer), "rejected: poisoned lock: another task failed inside") << name;
    // The changing commands stop at the lock, before any change, so they have nothing to announce.
    EXPECT_EQ(c.events_after, 0u) << name;
  }
  for (const auto& [name, args] : kReadErrorCalls) {
    auto c = a.call(name, args);
    // Again false: a lock that can't be taken says nothing about whether the tab or exercise still
    // has its file, and the page must not treat it as gone.
    EXPECT_EQ(shown(c.answer), R"(rejected: {"missing":false,"message":"poisoned lock: another task failed inside"})")
        << name;
  }
  // The file commands never take the library's lock.
  put(a.profile() / "f.gp5", "x");
  // Read after the fault and on the same app, so an ordinary answer proves that this command does
  // not go through the lock. Files can still be read while the library refuses everything.
  EXPECT_EQ(shown(a.call("library_read_file", R"({"path":")" + (a.profile() / "f.gp5").string() + "\"}").answer),
            "bytes: x");
}

// Fixes the order inside a command: first the arguments, then the library. The app is given a
// library that failed to open, so each call has two errors to choose from and the answer tells
// which was met first.
TEST(LibraryCommands, AnArgumentErrorIsAnsweredBeforeTheLockIsTaken) {
  LibraryApp a({.library = false});
  // The failed library's text would answer if the lock were taken.
  for (const auto& [name, args] : library_calls()) {
    // The seven listings take no arguments, so there is nothing in the body for them to refuse,
    // and they would go on to the library's error.
    if (args == "{}") continue;
    // Well-formed JSON, but an array where an object of named arguments belongs. One body
    // therefore fails for every command, whatever arguments it declares, and the good arguments
    // from the list are not used here.
    auto c = a.call(name, "[1]");
    // Only the beginning is compared, up to the colon after the command's name. That is enough to
    // tell the argument error from the library's text and to see that it names the right command,
    // while the detail after the colon is left open.
    EXPECT_TRUE(shown(c.answer).starts_with("rejected: invalid args body for command `" + name + "`: "))
        << name << ": " << shown(c.answer);
  }
}

}  // namespace
}  // namespace quav::app::testing
