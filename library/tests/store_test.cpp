/*
 * Runs the library's storage functions against a SQLite database in a temporary directory and
 * checks what they store, list and refuse. The fixture opens a new library for each test, so no
 * rows pass from one test to another. A typical test writes through the public functions, reads
 * back through them, and opens a second connection to the same file to plant rows those functions
 * would not write or to count what is left. Errors are compared by exact text or by kind, so a
 * changed message fails here as well. The tests without the fixture need no database: they cover
 * validation rules, ids, file extensions, error texts and the built-in catalogue documents.
 */
#include <algorithm>
#include <numeric>
#include <set>

#include <gtest/gtest.h>

#include "base/json.hpp"

#include "library/catalogues.hpp"
#include "library/exercise_store.hpp"
#include "library/folders.hpp"
#include "library/practice_logs.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/progressions.hpp"
#include "library/routines.hpp"
#include "library/tabs.hpp"
#include "library/tests/helpers.hpp"
#include "library/user_tunings.hpp"

namespace quav::library {
namespace {

using testing::open_or_fail;
using testing::RawDb;
using testing::TempDir;

// googletest constructs this class anew for each TEST_F, which gives every such test its own
// directory and database file. The helper methods report with EXPECT rather than ASSERT because
// ASSERT returns without a value and so can't be used in a function that returns one.
class Store : public ::testing::Test {
 protected:
  Store() : library(open_or_fail(dir.path())) {}
  RawDb raw() { return RawDb(dir / kLibraryFileName); }

  // Returns the tab as read back from the database, not the struct that was inserted, so tests can
  // compare it with later reads. The creation time is a parameter so that a test can give two tabs
  // the same one.
  Tab add_tab(const std::string& title, std::int64_t created_at = 1000) {
    NewTab t{new_id(), std::nullopt, title, "", "t.gp5", created_at, 100, false, false, false};
    EXPECT_TRUE(insert_tab(library, t).ok());
    // The first dereference takes the value out of the result, the second takes the tab out of the
    // optional, which is empty for an unknown id.
    return **read_tab(library, t.id);
  }
  // Goes through new_exercise_record, so the content must pass validation, and returns that record
  // as built. Unlike add_tab it doesn't read the row back.
  Exercise add_exercise(ExerciseContent content, const std::string& name = "Ex") {
    ExerciseFields f{name, "", 120, std::move(content), std::nullopt, std::nullopt};
    auto record = new_exercise_record(f, std::nullopt);
    EXPECT_TRUE(record.ok()) << record.error().text();
    EXPECT_TRUE(insert_exercise(library, *record).ok());
    return *record;
  }
  Exercise add_tab_exercise() { return add_exercise(TabContent{0, BarRange{1, 4}, {}}); }
  Exercise add_chord_exercise() { return add_exercise(ChordChangeContent{{"C:major", "G:major"}}); }

  // Must stay declared before the library: members are constructed in declaration order and the
  // constructor passes this directory's path to the opening call. Destruction runs the other way,
  // so the library goes before its directory does.
  TempDir dir;
  Library library;
};

// The defaults pair three accents with four beats, so a preset made from them comes back with a
// fourth accent that is off.
PresetSettings settings(std::vector<bool> accents = {true, false, true}, std::uint32_t beats = 4) {
  return PresetSettings{120, beats, std::move(accents), "none", "click", false, Ramp{80, 120, 4, 4}, true};
}

// Inserting and renaming treat a blank name differently: an insert is refused, while a rename
// reports success and leaves the old name in place.
TEST_F(Store, PresetNamesAndDefaults) {
  // The name ends in a no-break space, which has to be trimmed just like an ordinary one.
  auto p = insert_preset(library, "  Warm-up \u00A0", settings());
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->name, "Warm-up");
  EXPECT_FALSE(p->folder_id.has_value());
  EXPECT_FALSE(p->favorite);
  // A preset that has not been played yet carries its creation time as its last played time, not
  // an empty value.
  EXPECT_EQ(p->last_played_at, p->created_at);
  EXPECT_EQ(p->accents, (std::vector<bool>{true, false, true, false}));
  auto blank = insert_preset(library, " \t ", settings());
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "a name can't be blank");
  ASSERT_TRUE(rename_preset(library, p->id, "   ").ok());
  EXPECT_EQ((*list_presets(library))[0].name, "Warm-up");
  EXPECT_EQ(list_presets(library)->size(), 1u);
}

// Accents travel through a 32-bit mask that doesn't record how many there were, so the beat count
// decides the length on the way back. Six accents read with 4 beats give the first four, three
// accents are padded with an off beat, and 0 beats give an empty list.
TEST(PresetAccents, MaskFollowsBeats) {
  struct Case {
    std::vector<bool> accents;
    std::uint32_t beats;
    std::vector<bool> back;
  };
  const Case cases[] = {
      {{true, false, true}, 4, {true, false, true, false}},
      {{true, true, false, false, true, true}, 4, {true, true, false, false}},
      {{true}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(accents_from_bits(accents_to_bits(c.accents), c.beats), c.back);
  // The mask has 32 bits, so 40 beats are cut to 32 accents on reading, and accents after the 32nd
  // are dropped on writing.
  EXPECT_EQ(accents_from_bits(0xFFFFFFFFu, 40).size(), 32u);
  EXPECT_EQ(accents_to_bits(std::vector<bool>(40, true)), 0xFFFFFFFFu);
}

TEST_F(Store, PresetsListNewestFirstAndMoveAcrossFolders) {
  auto a = *insert_preset(library, "A", settings());
  auto b = *insert_preset(library, "B", settings());
  // Equal creation times force a tie, which has to be settled by which preset was made later.
  raw().exec("UPDATE metronome_presets SET created_at = 5");
  auto list = *list_presets(library);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);  // same millisecond: the later-made first
  auto tabs_folder = *insert_folder(library, Collection::Tabs, "T");
  // Moving a preset into a folder of the tabs collection is accepted here. Only a folder id that
  // doesn't exist is refused, and that comes back as a database error.
  EXPECT_TRUE(move_preset(library, a.id, tabs_folder.id).ok());
  auto missing = move_preset(library, a.id, std::string("no-such-folder"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("library database: ", 0), 0u);
  EXPECT_TRUE(move_preset(library, a.id, std::nullopt).ok());
  // Writes aimed at an unknown preset succeed without doing anything, so a caller can't learn from
  // the result whether the preset existed.
  EXPECT_TRUE(update_preset_settings(library, "nobody", settings()).ok());
  EXPECT_TRUE(delete_preset(library, "nobody").ok());
  EXPECT_TRUE(mark_preset_played(library, "nobody").ok());
}

// One unreadable row makes the whole list fail; it is neither skipped nor replaced by a default.
TEST_F(Store, AStoredValueOfTheWrongKindFailsTheWholeList) {
  ASSERT_TRUE(insert_preset(library, "A", settings()).ok());
  auto b = *insert_preset(library, "B", settings());
  // The three values are a negative number, a text, and 2^32, which is one more than a 32-bit
  // unsigned integer can hold. A silent conversion would turn that last one into 0.
  for (const char* value : {"-1", "'fast'", "4294967296"}) {
    raw().exec("UPDATE metronome_presets SET bpm = " + std::string(value) + " WHERE id = '" + b.id + "'");
    auto list = list_presets(library);
    ASSERT_FALSE(list.ok()) << value;
    EXPECT_EQ(list.error().text().rfind("library database: ", 0), 0u);
  }
}

TEST_F(Store, FoldersNamesListsAndDeletion) {
  // Folders take a default name when the given one is blank, where a preset with a blank name is
  // refused.
  auto unnamed = *insert_folder(library, Collection::Exercises, "  ");
  EXPECT_EQ(unnamed.name, "New Folder");
  auto tabs = *insert_folder(library, Collection::Tabs, " Songs ");
  EXPECT_EQ(tabs.name, "Songs");
  auto later = *insert_folder(library, Collection::Tabs, "Later");
  // Both tab folders now share a creation time, so the one made later must still come first.
  raw().exec("UPDATE folders SET created_at = 7");
  auto list = *list_folders(library, Collection::Tabs);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, later.id);
  EXPECT_TRUE(list_folders(library, Collection::Presets)->empty());
  // A blank rename succeeds and changes nothing. The folder is looked up at index 1 because the
  // later one sorts before it.
  ASSERT_TRUE(rename_folder(library, tabs.id, " ").ok());
  EXPECT_EQ((*list_folders(library, Collection::Tabs))[1].name, "Songs");

  auto tab = add_tab("In a folder");
  ASSERT_TRUE(move_tab(library, tab.id, tabs.id).ok());
  auto other = add_tab("Elsewhere");
  // Of the ids passed in, only those lying in the folder come back: the second tab is outside it
  // and the last id doesn't exist.
  EXPECT_EQ(*folder_item_ids(library, tabs.id, Collection::Tabs, {other.id, tab.id, "ghost"}),
            std::vector<std::string>{tab.id});
  EXPECT_TRUE(folder_item_ids(library, tabs.id, Collection::Tabs, {})->empty());
  EXPECT_TRUE(*folder_in_collection(library, tabs.id, Collection::Tabs));
  EXPECT_FALSE(*folder_in_collection(library, tabs.id, Collection::Exercises));

  // Deleting a folder keeps the tabs in it and only clears their folder id.
  ASSERT_TRUE(delete_folder(library, tabs.id).ok());
  EXPECT_FALSE((*read_tab(library, tab.id))->folder_id.has_value());
  EXPECT_EQ(list_folders(library, Collection::Tabs)->size(), 1u);
  EXPECT_TRUE(delete_folder(library, "nobody").ok());
}

// Items leave the folder and the folder row goes as one unit. If the row can't be deleted, the
// exercise must still be in its folder afterwards.
TEST_F(Store, FolderDeletionIsAllOrNothing) {
  auto folder = *insert_folder(library, Collection::Exercises, "E");
  auto e = add_chord_exercise();
  ASSERT_TRUE(move_exercise(library, e.id, folder.id).ok());
  // The trigger makes SQLite abort the deletion of the folder row itself, and its message is what
  // appears after the error prefix.
  raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto r = delete_folder(library, folder.id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: no");
  EXPECT_EQ((*read_exercise(library, e.id))->folder_id, folder.id);
}

TEST_F(Store, TabsReadTheirSideTables) {
  auto tab = add_tab("Song");
  EXPECT_TRUE(tab.practice.track_volumes.empty());
  EXPECT_TRUE(tab.track_sounds.empty());
  // Track 3 is inserted before track 1 so that the expected order shows sorting by track, not by
  // insertion.
  raw().exec("INSERT INTO tab_track_volumes VALUES ('" + tab.id + "', 3, 50), ('" + tab.id + "', 1, 70)");
  // A row with a NULL sound still counts as an entry, which is why three track sounds are expected
  // below.
  raw().exec("INSERT INTO tab_track_sounds (tab_id, track, sound) VALUES ('" + tab.id + "', 3, 'clean'), ('" + tab.id +
             "', 1, NULL)");
  raw().exec("PRAGMA ignore_check_constraints = 1");
  {
    auto db = raw();
    db.exec("PRAGMA ignore_check_constraints = 1");
    db.exec("INSERT INTO tab_track_sounds (tab_id, track, sound) VALUES ('" + tab.id + "', 5, 'banjo')");
  }
  // Only the first bar of the loop is set. Half a range reads as no loop at all.
  raw().exec("UPDATE tabs SET loop_first_bar = 2 WHERE id = '" + tab.id + "'");
  auto list = *list_tabs(library);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].practice.track_volumes, (std::vector<TrackVolume>{{1, 70}, {3, 50}}));
  ASSERT_EQ(list[0].track_sounds.size(), 3u);
  EXPECT_EQ(list[0].track_sounds[1], (TrackSound{3, SoundName::Clean, std::nullopt}));
  // An unknown sound name reads as an entry without a sound and doesn't fail the list. A preset
  // with a bad tempo, by contrast, fails its whole list.
  EXPECT_EQ(list[0].track_sounds[2], (TrackSound{5, std::nullopt, std::nullopt}));
  EXPECT_FALSE(list[0].practice.loop_bars.has_value());
  // Listing and reading one tab must fill the side tables in the same way, so the two results are
  // compared as whole values.
  EXPECT_EQ(list[0], **read_tab(library, tab.id));
  // A tab that doesn't exist is a successful read with an empty optional, not an error.
  EXPECT_FALSE(read_tab(library, "nobody")->has_value());
}

TEST_F(Store, TabsTwoInOneMillisecondListLaterFirst) {
  // Both tabs get creation time 5 through the helper, so time alone can't order them.
  auto a = add_tab("A", 5);
  auto b = add_tab("B", 5);
  auto list = *list_tabs(library);
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_EQ(list[1].id, a.id);
}

// The title must not be blank, but a blank artist is accepted and stored as empty.
TEST_F(Store, TabFieldChecks) {
  auto tab = add_tab("Song");
  ASSERT_TRUE(edit_tab(library, tab.id, "  New  ", "   ").ok());
  auto edited = **read_tab(library, tab.id);
  EXPECT_EQ(edited.title, "New");
  EXPECT_EQ(edited.artist, "");
  // The ideographic space U+3000 counts as blank too.
  EXPECT_EQ(edit_tab(library, tab.id, "\u3000", "x").error().text(), "a name can't be blank");

  // The euro sign takes three bytes in UTF-8, so these notes are 30000 bytes but 10000 characters.
  // They fit because the limit counts characters, and one more letter breaks it.
  std::string notes;
  for (int i = 0; i < 10000; ++i) notes += "\u20AC";
  EXPECT_TRUE(set_tab_notes(library, tab.id, notes).ok());
  EXPECT_EQ(set_tab_notes(library, tab.id, notes + "x").error().text(), "notes can be up to 10000 characters long");

  // A track's sound is given either by name or by program number. Programs go up to 127, and
  // setting both at once is refused.
  EXPECT_TRUE(set_tab_track_sound(library, tab.id, {0, SoundName::Crunch, std::nullopt}).ok());
  EXPECT_TRUE(set_tab_track_sound(library, tab.id, {1, std::nullopt, std::uint8_t{127}}).ok());
  EXPECT_EQ(set_tab_track_sound(library, tab.id, {1, std::nullopt, std::uint8_t{128}}).error().text(),
            "a track's sound out of range");
  EXPECT_FALSE(set_tab_track_sound(library, tab.id, {1, SoundName::Bass, std::uint8_t{1}}).ok());
  // Track 0 already has a named sound. This write replaces it, so the row below shows the program
  // and no name.
  EXPECT_TRUE(set_tab_track_sound(library, tab.id, {0, std::nullopt, std::uint8_t{5}}).ok());
  EXPECT_TRUE(set_tab_track_sound(library, "nobody", {0, SoundName::Clean, std::nullopt}).ok());
  // Two rows in total also prove that the write for the unknown tab stored nothing. The first
  // column is 1 when the row belongs to this tab.
  EXPECT_EQ(raw().rows("SELECT tab_id = '" + tab.id +
                       "', track, coalesce(sound, '-'), coalesce(program, '-') "
                       "FROM tab_track_sounds ORDER BY track"),
            (std::vector<std::string>{"1|0|-|5", "1|1|-|127"}));

  Retuning r{7, {38, 45, 50, 55, 59, 64}, 2, -2};
  ASSERT_TRUE(set_tab_retuning(library, tab.id, r).ok());
  EXPECT_EQ((*read_tab(library, tab.id))->retuning, r);
  EXPECT_EQ(set_tab_retuning(library, tab.id, Retuning{0, {40, 45}, 0, 0}).error().text(),
            "a tuning to play in out of range");
  // Clearing stores a real NULL in the column, not an empty document, which the raw query
  // confirms.
  ASSERT_TRUE(set_tab_retuning(library, tab.id, std::nullopt).ok());
  EXPECT_EQ(raw().one("SELECT retuning IS NULL FROM tabs"), "1");
  EXPECT_EQ(move_tab(library, tab.id, std::string("ghost")).error().kind, LibraryErrorKind::Database);
}

// Every case starts from the same valid settings and changes one thing, so a refusal can be blamed
// on that change alone.
TEST_F(Store, TabPracticeSettings) {
  auto tab = add_tab("Song");
  // Both the click volume and one track volume sit at 110, the highest accepted value, so the
  // cases with 111 are one step over the edge.
  auto base = PracticeSettings{100, true, true, false, std::nullopt, {{0, 100}, {2, 110}}, 110};
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(PracticeSettings&);
    bool ok;
  };
  const Case cases[] = {
      {"as is", [](PracticeSettings&) {}, true},
      {"speed 5", [](PracticeSettings& p) { p.speed_percent = 5; }, true},
      {"speed 4", [](PracticeSettings& p) { p.speed_percent = 4; }, false},
      {"speed 101", [](PracticeSettings& p) { p.speed_percent = 101; }, false},
      {"click 111", [](PracticeSettings& p) { p.click_volume = 111; }, false},
      {"loop 3-3",
       [](PracticeSettings& p) {
         // First and last bar may be the same, which makes a loop of one bar; 4 to 3 is refused
         // because it runs backwards.
         p.loop_bars = std::make_pair(3u, 3u);
         p.loop_on = true;
       },
       true},
      {"loop 4-3", [](PracticeSettings& p) { p.loop_bars = std::make_pair(4u, 3u); }, false},
      {"loop on, no bars", [](PracticeSettings& p) { p.loop_on = true; }, false},
      {"volume 111",
       [](PracticeSettings& p) {
         // Track 5 isn't in the base settings, so the volume is the only thing wrong here.
         p.track_volumes.push_back({5, 111});
       },
       false},
      {"a track twice",
       [](PracticeSettings& p) {
         // Track 0 is already in the base list. The value 50 is in range, so it is the repeated
         // track that gets refused.
         p.track_volumes.push_back({0, 50});
       },
       false},
  };
  for (const auto& c : cases) {
    auto p = base;
    c.change(p);
    auto r = set_tab_practice(library, tab.id, p);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      // Comparing the whole struct also shows that the volumes are replaced on each write: rows
      // added up from earlier cases would make it differ.
      EXPECT_EQ((*read_tab(library, tab.id))->practice, p) << c.what;
    } else {
      EXPECT_EQ(r.error().text(), "practice settings out of range");
    }
  }
  auto cleared = base;
  cleared.track_volumes.clear();
  // An empty volume list removes the tab's rows; it doesn't mean that they should be left alone.
  ASSERT_TRUE(set_tab_practice(library, tab.id, cleared).ok());
  EXPECT_EQ(raw().one("SELECT count(*) FROM tab_track_volumes"), "0");
  // The base settings hold two volumes, so a count of 0 proves that nothing is written for a tab
  // that doesn't exist.
  EXPECT_TRUE(set_tab_practice(library, "nobody", base).ok());
  EXPECT_EQ(raw().one("SELECT count(*) FROM tab_track_volumes"), "0");
}

TEST_F(Store, TabPracticeFailureLeavesTheOldVolumes) {
  auto tab = add_tab("Song");
  ASSERT_TRUE(set_tab_practice(library, tab.id, {90, true, false, false, std::nullopt, {{0, 80}}, 100}).ok());
  // Only track 9 is refused. Track 1 comes before it in the list, so the write can fail after part
  // of the work is done.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tab_track_volumes WHEN NEW.track = 9 "
      "BEGIN SELECT RAISE(ABORT, 'no nine'); END");
  auto r = set_tab_practice(library, tab.id, {50, false, false, false, std::nullopt, {{1, 10}, {9, 10}}, 100});
  ASSERT_FALSE(r.ok());
  auto kept = **read_tab(library, tab.id);
  // Both the speed in the tab's row and the volumes in the side table must be the old ones, so
  // they have to be written in one transaction.
  EXPECT_EQ(kept.practice.speed_percent, 90u);
  EXPECT_EQ(kept.practice.track_volumes, (std::vector<TrackVolume>{{0, 80}}));
}

// Side table rows disappear with the tab, but practice logs outlive it. A log keeps the name it
// was given and loses only its link to the tab.
TEST_F(Store, DeletingATabCascadesAndKeepsLogs) {
  auto tab = add_tab("Song");
  ASSERT_TRUE(set_tab_practice(library, tab.id, {90, true, false, false, std::nullopt, {{0, 80}}, 100}).ok());
  ASSERT_TRUE(set_tab_track_sound(library, tab.id, {0, SoundName::Clean, std::nullopt}).ok());
  ASSERT_TRUE(insert_practice_log(library, {PracticeKind::Tab, tab.id}, 10, 60).ok());
  ASSERT_TRUE(delete_tab(library, tab.id).ok());
  EXPECT_EQ(raw().one("SELECT (SELECT count(*) FROM tab_track_volumes) + (SELECT count(*) FROM tab_track_sounds)"),
            "0");
  auto logs = *list_practice_logs(library, 0);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].name, "Song");
  EXPECT_FALSE(logs[0].tab_id.has_value());
  // Deleting the same tab again succeeds, whereas asking for its file path reports that it wasn't
  // found.
  EXPECT_TRUE(delete_tab(library, tab.id).ok());
  EXPECT_TRUE(tab_file_path(library, tab.id).error().is_not_found());
}

TEST(ExerciseValidation, FieldsRules) {
  // The small builders fill in valid values for everything a case doesn't mention.
  auto fields = [](ExerciseContent c, std::uint32_t bpm = 120, std::string name = "Ex") {
    return ExerciseFields{std::move(name), "", bpm, std::move(c), std::nullopt, std::nullopt};
  };
  auto tab = [](std::optional<BarRange> bars, std::uint32_t track = 1, std::vector<std::uint32_t> along = {}) {
    return TabContent{track, bars, std::move(along)};
  };
  auto chords = [](std::vector<std::string> c) { return ChordChangeContent{std::move(c)}; };
  auto scale = [](std::uint8_t root, std::string pattern) {
    return ScaleContent{"standardE", std::nullopt, root, pattern};
  };
  struct Case {
    const char* what;
    ExerciseFields f;
    const char* error;  // nullptr: passes
  };
  // The first case breaks two rules at once, a blank name and a tempo of 10, and expects the
  // name's error, which fixes the order of the checks. The others test both sides of a limit where
  // there is one: tempo 30 to 300, at most 6 chords, bars from 1 upwards with the last not before
  // the first, and roots up to 11. Scales are accepted under their catalogue id or a former id,
  // matched with case.
  const Case cases[] = {
      {"blank name first", fields(CustomContent{}, 10, " \t"), "a name can't be blank"},
      {"bpm 30", fields(CustomContent{}, 30), nullptr},
      {"bpm 300", fields(CustomContent{}, 300), nullptr},
      {"bpm 29", fields(CustomContent{}, 29), "an exercise out of range"},
      {"bpm 301", fields(CustomContent{}, 301), "an exercise out of range"},
      {"no chords", fields(chords({})), "an exercise out of range"},
      {"7 chords", fields(chords(std::vector<std::string>(7, "C:major"))), "an exercise out of range"},
      {"6 chords", fields(chords(std::vector<std::string>(6, "C:major"))), nullptr},
      {"blank chord", fields(chords({"C:major", "  "})), "an exercise out of range"},
      {"bars 0-4", fields(tab(BarRange{0, 4})), "an exercise out of range"},
      {"bars 3-3", fields(tab(BarRange{3, 3})), nullptr},
      {"bars 5-4", fields(tab(BarRange{5, 4})), "an exercise out of range"},
      {"whole tab", fields(tab(std::nullopt)), nullptr},
      {"track along itself", fields(tab(std::nullopt, 1, {1})), "an exercise out of range"},
      {"along twice", fields(tab(std::nullopt, 1, {2, 3, 2})), "an exercise out of range"},
      {"root 12", fields(scale(12, "ionian")), "an exercise out of range"},
      {"unknown scale", fields(scale(0, "Ionian")), "an exercise out of range"},
      {"former id", fields(scale(0, "minorPentatonic")), nullptr},
      {"catalogue id", fields(scale(11, "s:0-2-4-5-7-9-11")), nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_exercise(c.f);
    EXPECT_EQ(r.ok(), c.error == nullptr) << c.what;
    if (!r.ok() && c.error) {
      EXPECT_EQ(r.error().text(), c.error) << c.what;
    }
  }
  // Each of these characters is three bytes long, so the limit of 10000 again counts characters
  // and not bytes.
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "\xE6\x97\xA5";
  auto f = fields(CustomContent{});
  // With the three spaces around it the text is over the limit. It passes because trimming comes
  // before counting, and the trimmed text is the second part of the result.
  f.instructions = "  " + text + " ";
  auto ok = validate_exercise(f);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->second, text);
  f.instructions = text + "x";
  EXPECT_FALSE(validate_exercise(f).ok());
}

// Whether some settings are allowed depends on the kind of content as well as on their own range,
// so each case names the kind it is checked against.
TEST(ExerciseValidation, PracticeRules) {
  auto base = default_exercise_practice(120, 4);
  struct Case {
    const char* what;
    void (*change)(ExercisePractice&);
    ContentKind kind;
    bool ok;
  };
  // Rounds of 45 and 330 are refused while 300 passes. Sounds that are beats are matched by id,
  // not by label, and are accepted for chord changes but not for tabs.
  const Case cases[] = {
      {"default", [](ExercisePractice&) {}, ContentKind::Tab, true},
      {"round 45", [](ExercisePractice& p) { p.round = 45; }, ContentKind::Custom, false},
      {"round 300", [](ExercisePractice& p) { p.round = 300; }, ContentKind::Custom, true},
      {"round 330", [](ExercisePractice& p) { p.round = 330; }, ContentKind::Custom, false},
      {"1 accent", [](ExercisePractice& p) { p.accents = {true}; }, ContentKind::Custom, false},
      {"9 accents", [](ExercisePractice& p) { p.accents.assign(9, false); }, ContentKind::Custom, false},
      {"ramp falls, off",
       [](ExercisePractice& p) {
         // The target lies below the start. That is refused even though the ramp is switched off,
         // so bad values can't be stored until someone turns it on.
         p.ramp = {false, 120, 100, 4, 4};
       },
       ContentKind::Custom, false},
      {"increase 51", [](ExercisePractice& p) { p.ramp.increase = 51; }, ContentKind::Custom, false},
      {"every 33", [](ExercisePractice& p) { p.ramp.every = 33; }, ContentKind::Custom, false},
      {"subdivision", [](ExercisePractice& p) { p.subdivision = "sixteenth"; }, ContentKind::Custom, false},
      {"beat on tab", [](ExercisePractice& p) { p.metronome.sound = "metal-blast-beat"; }, ContentKind::Tab, false},
      {"beat on chords", [](ExercisePractice& p) { p.metronome.sound = "metal-blast-beat"; }, ContentKind::ChordChange,
       true},
      {"beat label", [](ExercisePractice& p) { p.metronome.sound = "Blast Beat"; }, ContentKind::ChordChange, false},
      {"volume 110", [](ExercisePractice& p) { p.metronome.volume = 110; }, ContentKind::Custom, true},
      {"volume 111", [](ExercisePractice& p) { p.metronome.volume = 111; }, ContentKind::Custom, false},
      {"track volume 111",
       [](ExercisePractice& p) {
         p.track_volumes = {{0, 111}};
       },
       ContentKind::Tab, false},
      {"track volumes on chords",
       [](ExercisePractice& p) {
         // The volume itself is in range; it is refused because a chord exercise can't have track
         // volumes.
         p.track_volumes = {{0, 50}};
       },
       ContentKind::ChordChange, false},
      {"sound and program",
       [](ExercisePractice& p) {
         // A track may have a named sound or a program, not both, as with the sounds of a tab.
         p.track_sounds = {{0, SoundName::Clean, std::uint8_t{30}}};
       },
       ContentKind::Tab, false},
      {"program 128",
       [](ExercisePractice& p) {
         p.track_sounds = {{0, std::nullopt, std::uint8_t{128}}};
       },
       ContentKind::Tab, false},
      {"track sound twice",
       [](ExercisePractice& p) {
         // The second entry names the same track and sets nothing, and it still counts as a
         // duplicate.
         p.track_sounds = {{0, SoundName::Clean, {}}, {0, {}, {}}};
       },
       ContentKind::Tab, false},
      {"neither sound",
       [](ExercisePractice& p) {
         // An entry with neither a name nor a program is valid by itself.
         p.track_sounds = {{0, {}, {}}};
       },
       ContentKind::Tab, true},
  };
  for (const auto& c : cases) {
    auto p = base;
    c.change(p);
    EXPECT_EQ(validate_practice(p, c.kind), c.ok) << c.what;
  }
}

// The ramp's step follows the length of the passage. Bars 5 to 12 are 8 bars, so it is 8; bars 1
// to 60 would give 60 but stop at 32, the most that validation accepts; a scale has no bars and
// gets 4. The start is 80 for a target of 150, but 60 when the target is only 60, since a ramp
// must not fall.
TEST(ExerciseValidation, NewRecordTakesTheDefaultPracticeForItsSpan) {
  struct Case {
    ExerciseContent content;
    std::uint32_t bpm, start, every;
  };
  const Case cases[] = {
      {TabContent{0, BarRange{5, 12}, {}}, 150, 80, 8},
      {TabContent{0, BarRange{1, 60}, {}}, 150, 80, 32},
      {ScaleContent{"standardE", std::nullopt, 0, "ionian"}, 60, 60, 4},
  };
  for (const auto& c : cases) {
    auto r = new_exercise_record({"Ex", "", c.bpm, c.content, std::nullopt, std::nullopt}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->practice.ramp.start, c.start);
    EXPECT_EQ(r->practice.ramp.target, c.bpm);
    EXPECT_EQ(r->practice.ramp.every, c.every);
    EXPECT_EQ(r->current_bpm, c.bpm);
  }
}

TEST_F(Store, ExercisesComputedValues) {
  auto a = add_chord_exercise();
  auto b = add_tab_exercise();
  // The fastest entry, 200, is rated Medium and must be ignored. The best good tempo is the higher
  // of 90 and 110.
  for (auto [bpm, rating] : {std::pair{90u, Rating::Good}, {110u, Rating::Good}, {200u, Rating::Medium}})
    ASSERT_TRUE(insert_progress_entry(library, new_id(), a.id, 5, bpm, rating, 30).ok());
  ASSERT_TRUE(insert_progress_entry(library, new_id(), b.id, 5, 150, Rating::Bad, 30).ok());
  // The first routine uses the exercise twice but counts once, so together with the second one the
  // count is 2, not 3.
  ASSERT_TRUE(insert_routine(library, "R1", {{a.id, 5}, {a.id, 3}}).ok());
  ASSERT_TRUE(insert_routine(library, "R2", {{a.id, 5}}).ok());
  auto list = *list_exercises(library);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_EQ(list[1].best_good_bpm, 110u);
  EXPECT_EQ(list[1].routine_count, 2u);
  // The newer exercise has an entry, but it is rated Bad, so there is no best good tempo and the
  // field stays empty instead of becoming 0.
  EXPECT_FALSE(list[0].best_good_bpm.has_value());
  EXPECT_EQ(list[0].routine_count, 0u);
  auto inserted = b;
  EXPECT_EQ(**read_exercise(library, b.id), inserted);

  // Deleting an exercise takes its entries and steps; its routines stay, emptied.
  ASSERT_TRUE(delete_exercise(library, a.id).ok());
  EXPECT_EQ(list_progress_entries(library)->size(), 1u);
  auto routines = *list_routines(library);
  ASSERT_EQ(routines.size(), 2u);
  EXPECT_TRUE(routines[0].steps.empty());
  EXPECT_TRUE(routines[1].steps.empty());
}

TEST_F(Store, AnUnreadableDocumentFailsTheList) {
  add_chord_exercise();
  auto b = add_chord_exercise();
  for (const char* column : {"content", "practice"}) {
    // One JSON object followed by another is not a single document, so reading must refuse it.
    // Each column is repaired before the next is broken, which leaves one possible cause for each
    // failure.
    raw().exec(std::string("UPDATE exercises SET ") + column + " = '{} {}' WHERE id = '" + b.id + "'");
    auto list = list_exercises(library);
    ASSERT_FALSE(list.ok()) << column;
    EXPECT_EQ(list.error().kind, LibraryErrorKind::Database);
    raw().exec(std::string("UPDATE exercises SET ") + column + " = '" +
               (std::string(column) == "content" ? write_exercise_content_json(b.content)
                                                 : write_exercise_practice_json(b.practice)) +
               "' WHERE id = '" + b.id + "'");
  }
  EXPECT_TRUE(list_exercises(library).ok());
}

// An update doesn't write everything it is given. Name, instructions, target, content and folder
// change, while the current tempo and the practice settings stay as they were.
TEST_F(Store, UpdatingAnExercise) {
  auto e = add_chord_exercise();
  auto folder = *insert_folder(library, Collection::Exercises, "F");
  ASSERT_TRUE(move_exercise(library, e.id, folder.id).ok());
  // The practice settings passed here differ from the stored ones on purpose, so the comparison
  // below can show that they are ignored.
  ExerciseFields change{
      " Renamed ", " Play it ", 90, ChordChangeContent{{"A:minor"}}, default_exercise_practice(200, 2), std::nullopt};
  ASSERT_TRUE(update_exercise(library, e.id, change).ok());
  auto after = **read_exercise(library, e.id);
  EXPECT_EQ(after.name, "Renamed");
  EXPECT_EQ(after.instructions, "Play it");
  EXPECT_EQ(after.target_bpm, 90u);
  EXPECT_EQ(after.current_bpm, 120u);
  // The exercise was moved into a folder first. The update names none, and that takes it out.
  EXPECT_FALSE(after.folder_id.has_value());
  EXPECT_EQ(after.practice, e.practice);
  // Content can be replaced only by content of the same kind: turning a chord exercise into a
  // scale is refused.
  change.content = ScaleContent{"standardE", std::nullopt, 0, "ionian"};
  EXPECT_EQ(update_exercise(library, e.id, change).error().text(), "an exercise out of range");
  // The name is checked before the exercise is looked up, so a blank one fails even for an unknown
  // id. With valid fields, the unknown id is quietly accepted.
  change.name = "  ";
  EXPECT_EQ(update_exercise(library, "nobody", change).error().text(), "a name can't be blank");
  change.name = "x";
  change.content = ChordChangeContent{{"C:major"}};
  EXPECT_TRUE(update_exercise(library, "nobody", change).ok());
}

TEST_F(Store, ScaleTuningsMustBelongTogether) {
  auto bad =
      new_exercise_record({"S", "", 100, ScaleContent{"standardE", std::vector<std::uint8_t>{40, 45}, 0, "ionian"},
                           std::nullopt, std::nullopt},
                          std::nullopt);
  // Building the record succeeds although the two strings don't belong to this tuning. Only the
  // check that is given the library compares the strings with the id.
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(*check_tuning_to_play_in(library, bad->content, nullptr));
  // A custom id has to come with its strings.
  auto custom = ScaleContent{"custom-x", std::nullopt, 0, "ionian"};
  EXPECT_FALSE(*check_tuning_to_play_in(library, custom, nullptr));

  raw().exec("INSERT INTO tunings VALUES ('custom-1', 'Mine', 'guitar', '[38,45,50,55,59,62]', NULL, 0, 1)");
  auto mine = ScaleContent{"custom-1", std::vector<std::uint8_t>{38, 45, 50, 55, 59, 62}, 0, "ionian"};
  EXPECT_TRUE(*check_tuning_to_play_in(library, mine, nullptr));
  auto e = add_exercise(mine, "In my tuning");
  // With the tuning gone from the table, the exercise can still be renamed because it keeps the
  // tuning it already has. Changing the last string from 62 to 64 matches neither the exercise nor
  // a stored tuning, so that is refused.
  raw().exec("DELETE FROM tunings");
  ExerciseFields rename{"Renamed", "", 100, mine, std::nullopt, std::nullopt};
  EXPECT_TRUE(update_exercise(library, e.id, rename).ok());
  rename.content = ScaleContent{"custom-1", std::vector<std::uint8_t>{38, 45, 50, 55, 59, 64}, 0, "ionian"};
  EXPECT_EQ(update_exercise(library, e.id, rename).error().text(), "an exercise out of range");
  // A built-in id stored without strings reads back completed.
  raw().exec(
      "UPDATE exercises SET content = '{\"type\":\"scale\",\"tuning\":\"dropD\",\"root\":2,\"pattern\":\"dorian\"}'");
  EXPECT_EQ(std::get<ScaleContent>((*read_exercise(library, e.id))->content).strings,
            (std::vector<std::uint8_t>{38, 45, 50, 55, 59, 64}));
}

// The setters apply the same limits as creation does, and like the other writes they succeed
// without effect on an unknown id.
TEST_F(Store, ExerciseSetters) {
  auto chords = add_chord_exercise();
  auto tab = add_tab_exercise();
  EXPECT_EQ(set_exercise_target(library, chords.id, 29).error().text(), "an exercise out of range");
  EXPECT_FALSE(set_exercise_current_bpm(library, chords.id, 301).ok());
  EXPECT_TRUE(set_exercise_target(library, chords.id, 300).ok());
  EXPECT_TRUE(set_exercise_current_bpm(library, chords.id, 30).ok());
  EXPECT_TRUE(set_exercise_target(library, "nobody", 100).ok());
  auto after = **read_exercise(library, chords.id);
  EXPECT_EQ(after.target_bpm, 300u);
  EXPECT_EQ(after.current_bpm, 30u);

  Retuning r{0, {38, 45, 50, 55, 59, 64}, 0, 0};
  // A chord exercise can't be given a tuning to play in, but clearing one it never had is
  // accepted.
  EXPECT_EQ(set_exercise_retuning(library, chords.id, r).error().text(), "a tuning to play in out of range");
  EXPECT_TRUE(set_exercise_retuning(library, chords.id, std::nullopt).ok());
  EXPECT_TRUE(set_exercise_retuning(library, tab.id, r).ok());
  EXPECT_EQ((*read_exercise(library, tab.id))->retuning, r);
  EXPECT_TRUE(set_exercise_retuning(library, "nobody", r).ok());

  auto p = default_exercise_practice(120, 4);
  // The same settings are refused for the tab and stored for the chords, so the setter has to look
  // at the kind of the stored exercise.
  p.metronome.sound = "reggaeton-dembow";
  EXPECT_EQ(set_exercise_practice(library, tab.id, p).error().text(), "an exercise out of range");
  EXPECT_TRUE(set_exercise_practice(library, chords.id, p).ok());
  EXPECT_EQ((*read_exercise(library, chords.id))->practice, p);
  EXPECT_TRUE(set_exercise_practice(library, "nobody", p).ok());
  EXPECT_TRUE(set_exercise_favorite(library, chords.id, true).ok());
  EXPECT_TRUE(mark_exercise_played(library, chords.id).ok());
  after = **read_exercise(library, chords.id);
  EXPECT_TRUE(after.favorite);
  EXPECT_TRUE(after.last_played_at.has_value());
}

TEST_F(Store, ProgressEntries) {
  auto e = add_chord_exercise();
  EXPECT_TRUE(read_exercise_progress(library, e.id)->empty());
  EXPECT_TRUE(read_exercise_progress(library, "nobody")->empty());
  // Both entries have the same time, and the ids run against the order of insertion. The later one
  // must come first, which sorting by descending id would get wrong.
  ASSERT_TRUE(insert_progress_entry(library, "b", e.id, 10, 100, Rating::Medium, 30).ok());
  ASSERT_TRUE(insert_progress_entry(library, "a", e.id, 10, 90, Rating::Good, 30).ok());
  auto list = *read_exercise_progress(library, e.id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  // Reading the progress of one exercise leaves the exercise id empty, since the caller already
  // knows it; the list over all exercises fills it in.
  EXPECT_FALSE(list[0].exercise_id.has_value());
  EXPECT_EQ((*list_progress_entries(library))[0].exercise_id, e.id);
  EXPECT_EQ(insert_progress_entry(library, "c", "nobody", 1, 1, Rating::Bad, 1).error().kind,
            LibraryErrorKind::Database);
  {
    // The table's CHECK would refuse this rating, so it is switched off on this connection.
    // Ratings are matched with case, and the capital letter makes the row unreadable.
    auto db = raw();
    db.exec("PRAGMA ignore_check_constraints = 1");
    db.exec("UPDATE progress_entries SET rating = 'Good' WHERE id = 'a'");
  }
  auto broken = list_progress_entries(library);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().text().find("unknown rating"), std::string::npos);
  EXPECT_FALSE(read_exercise_progress(library, e.id).ok());
  // Clearing doesn't have to read the entries, so it works even with a broken one among them, and
  // again when none are left.
  EXPECT_TRUE(clear_exercise_progress(library, e.id).ok());
  EXPECT_TRUE(clear_exercise_progress(library, e.id).ok());
  EXPECT_TRUE(list_progress_entries(library)->empty());
}

// Unlike insert_progress_entry, this function isn't given an id or a time, and an unknown exercise
// gives a range error in place of a database error.
TEST_F(Store, AProgressEntryNeedsItsExerciseAndATempoInRange) {
  auto e = add_chord_exercise();
  struct Case {
    std::string exercise;
    std::uint32_t bpm;
    bool ok;
  } cases[] = {
      {e.id, 29, false}, {e.id, 30, true}, {e.id, 300, true}, {e.id, 301, false}, {"nobody", 120, false},
  };
  for (const auto& c : cases) {
    // Taken before the call so that the recorded time has a lower bound without relying on an
    // exact clock value.
    const auto before = now_ms();
    auto r = add_progress_entry(library, c.exercise, c.bpm, Rating::Medium, 45);
    ASSERT_EQ(r.ok(), c.ok) << c.bpm;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "a rating or practice log out of range") << c.bpm;
      continue;
    }
    EXPECT_EQ(r->bpm, c.bpm);
    EXPECT_EQ(r->rating, Rating::Medium);
    EXPECT_EQ(r->seconds, 45u);
    EXPECT_GE(r->recorded_at, before);
    // The returned entry has no exercise id, matching what read_exercise_progress gives, so the
    // two can be compared directly below.
    EXPECT_EQ(r->exercise_id, std::nullopt);
    auto stored = *read_exercise_progress(library, e.id);
    EXPECT_NE(std::find(stored.begin(), stored.end(), *r), stored.end()) << c.bpm;
  }
  // Only the tempos 30 and 300 were accepted, so two entries also prove that the refused calls
  // stored nothing.
  EXPECT_EQ(list_progress_entries(library)->size(), 2u);
}

TEST_F(Store, ListsComeWithTheFoldersOfTheirOwnCollection) {
  auto preset_folder = *insert_folder(library, Collection::Presets, "P");
  auto tab_folder = *insert_folder(library, Collection::Tabs, "T");
  auto exercise_folder = *insert_folder(library, Collection::Exercises, "E");
  auto preset = *insert_preset(library, "Warm up", settings());
  auto tab = add_tab("Song");
  // Read back from the database so that it has the form the list returns.
  auto exercise = **read_exercise(library, add_chord_exercise().id);
  auto presets = *list_presets(library);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].id, preset.id);
  // There is one folder in each collection, so a query that forgot to filter by collection would
  // return three here.
  EXPECT_EQ(*list_presets_with_folders(library), (WithFolders<Preset>{presets, {preset_folder}}));
  EXPECT_EQ(*list_tabs_with_folders(library), (WithFolders<Tab>{{tab}, {tab_folder}}));
  EXPECT_EQ(*list_exercises_with_folders(library), (WithFolders<Exercise>{{exercise}, {exercise_folder}}));
  // A list that fails answers its own error.
  raw().exec("UPDATE exercises SET content = '{} {}'");
  EXPECT_EQ(list_exercises_with_folders(library).error(), list_exercises(library).error());
}

TEST_F(Store, RoutinesCreateReplaceDuplicate) {
  auto a = add_chord_exercise();
  auto b = add_chord_exercise();
  auto c = add_chord_exercise();
  // The minutes 1 and 60 are the ends of the accepted range; 0 and 61 are refused below, both on
  // creation and when a single step is changed.
  auto r = *insert_routine(library, "  Warm-up ", {{a.id, 1}, {b.id, 60}, {c.id, 5}});
  EXPECT_EQ(r.name, "Warm-up");
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(insert_routine(library, " ", {}).error().text(), "a name can't be blank");
  for (std::uint32_t minutes : {0u, 61u}) {
    EXPECT_EQ(insert_routine(library, "x", {{a.id, minutes}}).error().text(), "a routine out of range");
    EXPECT_EQ(set_routine_step_minutes(library, r.steps[0].id, minutes).error().text(), "a routine out of range");
  }
  // The missing exercise is the last step, after two good ones. The count that follows shows that
  // no half-made routine stays behind.
  EXPECT_EQ(insert_routine(library, "x", {{a.id, 5}, {b.id, 5}, {"ghost", 5}}).error().text(),
            "a routine out of range");
  EXPECT_EQ(list_routines(library)->size(), 1u);

  // An update with a bad last step keeps the old name and steps with their ids.
  EXPECT_FALSE(update_routine(library, r.id, "New", {{a.id, 5}, {b.id, 0}}).ok());
  EXPECT_EQ((*list_routines(library))[0], r);
  // This would break two rules, an unknown exercise and 0 minutes, yet it succeeds because there
  // is no such routine to update.
  EXPECT_TRUE(update_routine(library, "nobody", "New", {{"ghost", 0}}).ok());
  ASSERT_TRUE(update_routine(library, r.id, "New", {{c.id, 7}}).ok());
  auto updated = (*list_routines(library))[0];
  EXPECT_EQ(updated.name, "New");
  ASSERT_EQ(updated.steps.size(), 1u);
  // The update replaced the steps and the new ones have new ids. The old step id therefore matches
  // nothing, and the step keeps its 7 minutes.
  EXPECT_TRUE(set_routine_step_minutes(library, r.steps[0].id, 9).ok());
  EXPECT_EQ((*list_routines(library))[0].steps[0].minutes, 7u);

  ASSERT_TRUE(update_routine(library, r.id, "New", {{a.id, 1}, {b.id, 2}, {c.id, 3}}).ok());
  ASSERT_TRUE(delete_exercise(library, b.id).ok());
  auto steps = *read_routine_steps(library, r.id);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].exercise_id, a.id);
  EXPECT_EQ(steps[1].exercise_id, c.id);
  // Deleting the middle exercise leaves a gap: positions stay 0 and 2. Steps can be ordered by
  // position, but position can't be used as an index.
  EXPECT_EQ(raw().rows("SELECT position FROM routine_steps ORDER BY position"), (std::vector<std::string>{"0", "2"}));

  // Both values are set on the original so that the copy can be seen to start without them.
  ASSERT_TRUE(set_routine_favorite(library, r.id, true).ok());
  ASSERT_TRUE(mark_routine_run(library, r.id).ok());
  auto copy = *duplicate_routine(library, r.id);
  EXPECT_EQ(copy.name, "New copy");
  EXPECT_FALSE(copy.favorite);
  EXPECT_FALSE(copy.last_run_at.has_value());
  EXPECT_EQ(copy.steps.size(), 2u);
  EXPECT_EQ((*list_routines(library))[0].id, copy.id);
  EXPECT_EQ(duplicate_routine(library, "nobody").error().text(), "a routine out of range");
  ASSERT_TRUE(delete_routine(library, r.id).ok());
  // The two rows left belong to the copy, which has its own steps and doesn't share those of the
  // deleted original.
  EXPECT_EQ(raw().one("SELECT count(*) FROM routine_steps"), "2");
}

TEST_F(Store, PracticeLogs) {
  auto e = add_chord_exercise();
  EXPECT_EQ(insert_practice_log(library, {PracticeKind::Exercise, "ghost"}, 1, 2).error().text(),
            "a rating or practice log out of range");
  EXPECT_FALSE(insert_practice_log(library, {PracticeKind::Exercise, "ghost"}, 1, 3).ok());
  // Logging an exercise passes its id and the log takes the exercise's name; for the metronome the
  // passed text is itself the name and gets trimmed.
  ASSERT_TRUE(insert_practice_log(library, {PracticeKind::Exercise, e.id}, 100, 3).ok());
  ASSERT_TRUE(insert_practice_log(library, {PracticeKind::Metronome, "  Click  "}, 100, 60).ok());
  EXPECT_FALSE(insert_practice_log(library, {PracticeKind::Scale, " "}, 100, 60).ok());
  // This log is stored, but its time lies before the 0 that the list starts from, so only two logs
  // are expected.
  ASSERT_TRUE(insert_practice_log(library, {PracticeKind::Chords, "Chords"}, -5, 60).ok());
  auto logs = *list_practice_logs(library, 0);
  ASSERT_EQ(logs.size(), 2u);
  // At equal times the log with the smaller id comes first, the opposite of the newest-first order
  // used for tabs and presets.
  EXPECT_LT(logs[0].id, logs[1].id);
  EXPECT_EQ(logs[0].name, "Ex");
  EXPECT_EQ(logs[1].name, "Click");
  // The start of the range is inclusive: 100 still finds the logs made at 100, and 101 finds none.
  EXPECT_TRUE(list_practice_logs(library, 101)->empty());
  EXPECT_EQ(list_practice_logs(library, 100)->size(), 2u);
  ASSERT_TRUE(update_exercise(library, e.id, {"Renamed", "", 120, e.content, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(delete_exercise(library, e.id).ok());
  auto after = (*list_practice_logs(library, 0))[0];
  // The name was copied when the log was written, so neither the rename nor the deletion reaches
  // it.
  EXPECT_EQ(after.name, "Ex");
  EXPECT_EQ(after.kind, PracticeKind::Exercise);
  EXPECT_FALSE(after.exercise_id.has_value());
}

TEST_F(Store, Progressions) {
  std::vector<Block> blocks{{"C:major", std::nullopt, 0, 1920, std::nullopt}, {"G:major", 7, 1920, 1920, std::nullopt}};
  EXPECT_EQ(insert_progression(library, " ", {}, 1).error().text(), "a name can't be blank");
  auto p = *insert_progression(library, " Pop ", blocks, 1);
  EXPECT_EQ(p.name, "Pop");
  auto list = *list_progressions(library);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], p);
  // A progression needs at least one bar, so 0 is refused.
  EXPECT_EQ(update_progression(library, p.id, "Pop", blocks, 0).error().text(), "a chord progression out of range");
  ASSERT_TRUE(rename_progression(library, p.id, "   ").ok());
  ASSERT_TRUE(update_progression(library, p.id, "Rock", {blocks[0]}, 2).ok());
  list = *list_progressions(library);
  EXPECT_EQ(list[0].name, "Rock");
  EXPECT_EQ(list[0].bars, 2u);
  EXPECT_TRUE(update_progression(library, "nobody", "x", blocks, 1).ok());
  // This is well-formed JSON with the wrong shape, so it gets past the parser and must fail when
  // the blocks are read.
  raw().exec("UPDATE chord_progressions SET chords = '{\"chord\":\"C\"}'");
  EXPECT_EQ(list_progressions(library).error().kind, LibraryErrorKind::Database);
  // Deleting works although the row can't be read any more.
  ASSERT_TRUE(delete_progression(library, p.id).ok());
  EXPECT_TRUE(list_progressions(library)->empty());
}

TEST_F(Store, UserTunings) {
  auto fields = [](std::string name, std::string instrument = "guitar",
                   std::vector<std::uint8_t> strings = {40, 45, 50, 55, 59, 63}, std::optional<std::uint8_t> s = {}) {
    return TuningFields{std::move(name), std::move(instrument), std::move(strings), s, false};
  };
  // Each accented letter takes two bytes, so the name is 80 bytes long but only 40 characters, the
  // longest allowed.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";
  struct Case {
    const char* what;
    TuningFields f;
    bool ok;
  };
  // A built-in name is taken only for its own instrument, so the guitar's name is refused on
  // guitar and free on bass. The short string is an index from 0, which makes 4 the last of five.
  // Pitches 11 and 85 lie just outside the accepted range.
  const Case cases[] = {
      {"40 accented letters", fields(forty), true},
      {"41 letters", fields(forty + "e"), false},
      {"blank", fields("  "), false},
      {"built-in guitar name", fields(" Drop D "), false},
      {"lower case on bass", fields("drop d", "bass", {26, 33, 38, 43}), true},
      {"instrument case", fields("Mine", "Guitar"), false},
      {"short 4 of 5", fields("Five", "banjo", {67, 50, 55, 59, 62}, 4), true},
      {"short 5 of 5", fields("Five", "banjo", {67, 50, 55, 59, 62}, 5), false},
      {"pitch 11", fields("Low", "guitar", {11, 45, 50}), false},
      {"pitch 85", fields("High", "guitar", {40, 45, 85}), false},
      {"3 strings", fields("Three", "guitar", {40, 45, 50}), true},
      {"2 strings", fields("Two", "guitar", {40, 45}), false},
      {"11 strings", fields("Eleven", "guitar", std::vector<std::uint8_t>(11, 40)), false},
  };
  for (const auto& c : cases) {
    auto r = validate_tuning(library, c.f, std::nullopt);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.error().text(), "a tuning out of range") << c.what;
    }
  }
  RawDb db = raw();
  // In byte order the capital B would come before the lower case a; the expected list puts alpha
  // first because it ignores case. One row has a space after its JSON, which is allowed.
  db.exec(
      "INSERT INTO tunings VALUES ('custom-b', 'Beta', 'guitar', '[40,45,50,55,59,63]', NULL, 1, 1),"
      "('custom-a', 'alpha', 'guitar', '[40,45,50,55,59,63] ', 0, 0, 2),"
      "('custom-c', 'gamma', 'bass', '[28,33,38,43]', NULL, 0, 3)");
  auto list = *list_user_tunings(library);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "alpha");
  EXPECT_EQ(list[1].name, "Beta");
  EXPECT_EQ(list[2].name, "gamma");
  EXPECT_TRUE(list[1].flats);
  EXPECT_EQ(list[0].short_string, std::uint8_t{0});
  // Passing the tuning's own id lets it keep its name, here with different capitals. The same name
  // under another tuning's id is a clash, and for another instrument it is free.
  EXPECT_TRUE(validate_tuning(library, fields("BETA"), std::string("custom-b")).ok());
  EXPECT_FALSE(validate_tuning(library, fields("beta"), std::string("custom-a")).ok());
  EXPECT_TRUE(validate_tuning(library, fields("Beta", "bass", {28, 33, 38, 43}), std::nullopt).ok());
  EXPECT_EQ(tuning_strings_json({40, 45, 50, 55, 59, 64}), "[40,45,50,55,59,64]");
  EXPECT_EQ(tuning_strings_json({}), "[]");
  EXPECT_EQ(new_tuning_id().rfind("custom-", 0), 0u);
  db.exec("UPDATE tunings SET strings = '[40,45] x' WHERE id = 'custom-c'");
  EXPECT_EQ(list_user_tunings(library).error().kind, LibraryErrorKind::Database);
  // Validation compares the name with the stored tunings, so a row it can't read gives a database
  // error, even though that row is for bass and the new tuning for guitar.
  EXPECT_EQ(validate_tuning(library, fields("Fresh"), std::nullopt).error().kind, LibraryErrorKind::Database);
}

TEST_F(Store, UserTuningWritesAndTheirLimit) {
  TuningFields f{" Open Mine ", "guitar", {38, 43, 50, 55, 59, 62}, std::nullopt, true};
  auto t = insert_user_tuning(library, f);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->name, "Open Mine");
  // The id is the prefix of 7 characters followed by an id of 36.
  EXPECT_EQ(t->id.size(), 7u + 36u);
  EXPECT_EQ((*list_user_tunings(library))[0], *t);
  EXPECT_EQ(raw().one("SELECT strings FROM tunings"), "[38,43,50,55,59,62]");
  // The second insert repeats the name on the same instrument, and it must not replace the first
  // tuning.
  EXPECT_EQ(insert_user_tuning(library, f).error().text(), "a tuning out of range");
  f.short_string = 0;
  ASSERT_TRUE(update_user_tuning(library, t->id, f).ok());
  EXPECT_EQ((*list_user_tunings(library))[0].short_string, std::uint8_t{0});
  EXPECT_TRUE(
      update_user_tuning(library, "custom-nobody", TuningFields{"Other", "bass", {28, 33, 38}, {}, false}).ok());
  {
    auto db = raw();
    // One transaction around the inserts spares SQLite a separate commit for each of the 199 rows.
    db.exec("BEGIN");
    for (int i = 1; i < 200; ++i)
      db.exec("INSERT INTO tunings VALUES ('custom-" + std::to_string(i) + "', 'T" + std::to_string(i) +
              "', 'bass', '[28,33,38,43]', NULL, 0, 1)");
    db.exec("COMMIT");
  }
  EXPECT_EQ(*count_user_tunings(library), 200u);
  // The fields are valid, as the same insert at the end shows once a place is free. Here it is the
  // limit of 200 that refuses them.
  EXPECT_EQ(insert_user_tuning(library, TuningFields{"Fresh", "ukulele", {67, 60, 64}, {}, false}).error().text(),
            "a tuning out of range");
  // Changing an existing tuning adds none, so it must still work when the limit is reached.
  EXPECT_TRUE(update_user_tuning(library, t->id, f).ok());
  ASSERT_TRUE(delete_user_tuning(library, t->id).ok());
  EXPECT_TRUE(delete_user_tuning(library, t->id).ok());
  EXPECT_TRUE(insert_user_tuning(library, TuningFields{"Fresh", "ukulele", {67, 60, 64}, {}, false}).ok());
}

TEST(SmallOperations, LowercaseExtension) {
  // Only the part after the last dot counts, and an empty expectation means that no accepted
  // extension was found. A name that is nothing but a dot and an extension has none, while a
  // hidden file with a further dot does.
  const std::pair<const char*, const char*> cases[] = {
      {"Song.GP5", "gp5"}, {"a.b.gpx", "gpx"}, {".hidden.gp", "gp"}, {"x.Gp", "gp"}, {"dir/Song.gp4", "gp4"},
      {"Song.gp6", ""},    {"Song.txt", ""},   {".gp", ""},          {"Song", ""},   {"Song.", ""},
      {"..", ""},          {"dir/", ""},
  };
  for (auto [name, ext] : cases) EXPECT_EQ(lowercase_extension(name).value_or(""), ext) << name;
}

// Ids are compared as text. A loop this tight makes many of them within the same millisecond, so
// the timestamp at the front isn't enough and the rest of the id has to increase too.
TEST(SmallOperations, IdsSortInCreationOrder) {
  auto previous = new_id();
  for (int i = 0; i < 2000; ++i) {
    auto id = new_id();
    ASSERT_GT(id, previous);
    ASSERT_EQ(id.size(), 36u);
    // In the 36-character form of a UUID, the character at index 14 is the version digit.
    ASSERT_EQ(id[14], '7');
    previous = id;
  }
}

TEST_F(Store, SmallOperationsOnTheConnection) {
  // Reading a text by id treats a missing row as an error, while executing a statement reports how
  // many rows it changed, 0 here.
  EXPECT_EQ(query_text_by_id(library.db(), "SELECT title FROM tabs WHERE id = ?1", "nobody").error().text(),
            "a rating or practice log out of range");
  EXPECT_EQ(*execute_with_id(library.db(), "DELETE FROM tabs WHERE id = ?1", "nobody"), 0);
  // The helper has just one id to bind, so a statement with a second parameter is refused instead
  // of running with that one unset.
  EXPECT_EQ(execute_with_id(library.db(), "DELETE FROM tabs WHERE id = ?1 OR id = ?2", "x").error().kind,
            LibraryErrorKind::Database);
  // Text after the first statement is refused as well, so the second deletion isn't silently
  // skipped.
  EXPECT_EQ(execute_with_id(library.db(), "DELETE FROM tabs WHERE id = ?1; DELETE FROM folders", "x").error().kind,
            LibraryErrorKind::Database);
  add_tab("One");
  add_chord_exercise();
  ASSERT_TRUE(insert_folder(library, Collection::Tabs, "F").ok());
  auto counts = *library_counts(library);
  EXPECT_EQ(counts.tabs, 1u);
  EXPECT_EQ(counts.exercises, 1u);
  EXPECT_EQ(counts.folders, 1u);
  // The counts are unsigned, so a sum of 0 means that all three are 0.
  EXPECT_EQ(counts.routines + counts.presets + counts.progressions, 0u);
}

TEST(ErrorTexts, AreFixed) {
  EXPECT_EQ(LibraryError::newer_schema(23).text(), "the library was written by a newer Quavelin (schema 23)");
  EXPECT_EQ(LibraryError::of(LibraryErrorKind::NotAFile).text(), "it\u2019s a folder, not a file");
  EXPECT_EQ(LibraryError::of(LibraryErrorKind::TooLarge).text(),
            "it\u2019s over 100 MB, larger than any Guitar Pro file");
  EXPECT_EQ(LibraryError::of(LibraryErrorKind::TrackSoundOutOfRange).text(), "a track's sound out of range");
  EXPECT_EQ(LibraryError::of(LibraryErrorKind::FolderNotInLibrary).text(), "the folder is not in this library");
  EXPECT_EQ(LibraryError::database("x").text(), "library database: x");
  EXPECT_TRUE(LibraryError::not_found().is_not_found());
  // Only the start is compared because the rest of the text isn't fixed here.
  EXPECT_EQ(LibraryError::not_found().text().rfind("library file: ", 0), 0u);
}

TEST(Catalogues, BuiltInTables) {
  const auto& t = read_tunings_table();
  // Exact sizes make an entry that was lost or added by accident show up as a failure.
  EXPECT_EQ(t.tunings.size(), 95u);
  EXPECT_EQ(t.instruments, (std::vector<std::string>{"guitar", "bass", "ukulele", "banjo", "mandolin"}));
  EXPECT_EQ(t.own.fewest_strings, 3u);
  EXPECT_EQ(t.own.most_strings, 10u);
  EXPECT_EQ(t.own.lowest_pitch, 12);
  EXPECT_EQ(t.own.highest_pitch, 84);
  EXPECT_EQ(t.own.name_length, 40u);
  EXPECT_EQ(t.own.most, 200u);
  ASSERT_NE(t.find("standardE"), nullptr);
  EXPECT_EQ(t.find("standardE")->strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}));
  // Tuning ids are matched with case.
  EXPECT_EQ(t.find("StandardE"), nullptr);
  for (const char* id : {"s:0-2-4-5-7-9-11", "ionian", "minorPentatonic", "s:0-1-2-3-4-5-6-7-8-9-10-11"})
    EXPECT_TRUE(is_known_scale(id)) << id;
  // A wrong capital, an unlisted set of steps, a trailing space and an empty id are all unknown;
  // the lookup does no trimming or other tidying.
  for (const char* id : {"Ionian", "s:0-1", "s:0-2-4-5-7-9-11 ", ""}) EXPECT_FALSE(is_known_scale(id)) << id;
  EXPECT_EQ(read_beats_table(),
            (std::vector<std::string>{"rock-straight-eighths", "rock-halftime-sixteenths", "hard-rock-crash-quarters",
                                      "punk-skate-beat", "metal-triplet-double-bass", "metal-blast-beat",
                                      "reggae-one-drop-swing", "reggaeton-dembow"}));
  auto scales = parse_json_strict(scales_document());
  ASSERT_TRUE(scales.ok());
  EXPECT_EQ((*scales)["scales"].size(), 334u);
  EXPECT_EQ((*scales)["categories"].size(), 23u);
}

// What the other copies of the documents and the stored data rely on, checked on the documents
// themselves, so that a hand edit or a resync cannot break it quietly.
TEST(Catalogues, DocumentsKeepTheirInvariants) {
  auto scales = parse_json_strict(scales_document());
  ASSERT_TRUE(scales.ok());
  // The set of ids holds only current ids, while the set of known names also takes the former
  // ones. Computed categories are those defined by a rule in the document.
  std::set<std::string> categories, computed, ids, known;
  for (const auto& c : (*scales)["categories"]) {
    categories.insert(c["id"].get<std::string>());
    if (c.contains("symmetrical") || c.contains("notes")) computed.insert(c["id"].get<std::string>());
  }
  std::vector<int> previous;
  std::vector<int> melakartas;
  for (const auto& s : (*scales)["scales"]) {
    auto id = s["id"].get<std::string>();
    auto semitones = s["semitones"].get<std::vector<int>>();
    // An id is spelled out from the steps, so 0, 2, 4 gives s:0-2-4. Changing a scale's steps
    // therefore means changing its id.
    std::string derived = "s:";
    for (std::size_t i = 0; i < semitones.size(); ++i) derived += (i ? "-" : "") + std::to_string(semitones[i]);
    EXPECT_EQ(id, derived);
    EXPECT_EQ(semitones.front(), 0) << id;
    EXPECT_TRUE(std::is_sorted(semitones.begin(), semitones.end()) && semitones.back() <= 11) << id;
    // Scales with fewer notes come first, and those of equal length are in lexicographic order.
    // The comparison is strict, so a repeated scale fails as well.
    EXPECT_TRUE(previous.size() < semitones.size() || (previous.size() == semitones.size() && previous < semitones))
        << id << " is out of catalogue order";
    previous = semitones;
    EXPECT_TRUE(ids.insert(id).second) << id;
    known.insert(id);
    if (s.contains("oldId")) {
      // A former id may not equal any id seen before it, or one stored name could mean two scales.
      EXPECT_TRUE(known.insert(s["oldId"].get<std::string>()).second) << id;
    }
    for (const auto& c : s["categories"]) {
      EXPECT_TRUE(categories.count(c.get<std::string>())) << id;
      // A computed category follows from its rule, so a scale that listed it by hand could end up
      // contradicting that rule.
      EXPECT_FALSE(computed.count(c.get<std::string>())) << id;
    }
    if (s.contains("melakarta")) melakartas.push_back(s["melakarta"].get<int>());
  }
  // A second pass is needed because a scale may link to one further down. Links have to use
  // current ids; a former id fails here.
  for (const auto& s : (*scales)["scales"])
    for (const char* link : {"builtOn", "positionsOf"})
      if (s.contains(link)) {
        EXPECT_TRUE(ids.count(s[link].get<std::string>())) << s["id"] << " " << link;
      }
  // The 334 scales and 17 former ids together make 351 different names.
  EXPECT_EQ(known.size(), 351u);
  std::sort(melakartas.begin(), melakartas.end());
  std::vector<int> one_to_72(72);
  std::iota(one_to_72.begin(), one_to_72.end(), 1);
  // After sorting, equality with 1 to 72 means that each number occurs exactly once, with no gap
  // and no repeat.
  EXPECT_EQ(melakartas, one_to_72);

  const auto& table = read_tunings_table();
  std::set<std::string> tuning_ids;
  for (const auto& t : table.tunings) {
    EXPECT_TRUE(tuning_ids.insert(t.id).second) << t.id;
    EXPECT_TRUE(table.has_instrument(t.instrument)) << t.id;
  }
  auto beats = parse_json_strict(beats_document());
  ASSERT_TRUE(beats.ok());
  // The file name can be worked out from the id, so renaming one without the other fails here.
  for (const auto& b : *beats) EXPECT_EQ(b["file"].get<std::string>(), b["id"].get<std::string>() + ".mid");
}

}  // namespace
}  // namespace quav::library
