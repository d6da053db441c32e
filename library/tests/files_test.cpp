/*
 * Tests that store, import, copy, delete and sweep the files a library keeps beside its SQLite
 * database, checking that rows and files still agree afterwards. The fixture opens a library in a
 * temporary folder; a test puts files and rows there by hand or through the library's functions,
 * often provokes a refusal with a trigger, a commit hook or an obstacle on disk, then compares the
 * folder listings, bytes and rows that remain. The later tests turn on markers: a marker is a
 * second hard link to a file, present while its row goes in or out, by which a sweep at a later
 * open tells unfinished work from files it must leave alone.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "library/exercise_store.hpp"
#include "library/files.hpp"
#include "library/folders.hpp"
#include "library/packs.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/routines.hpp"
#include "library/sweep.hpp"
#include "library/tabs.hpp"
#include "library/tests/helpers.hpp"
#include "library/user_tunings.hpp"

namespace quav::library {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::open_or_fail;
using testing::RawDb;
using testing::refuse_commit;
using testing::refuse_commits;
using testing::TempDir;

// Replaces a file that is already there. The parent folder must exist: the stream does not create
// it and reports nothing by itself when the open fails, so tests create the library's folders
// first.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Sets the length without writing any data, so a file just over the size limit costs next to no
// time, nor disk space where the file system keeps holes. The size check sees the full length all
// the same.
void sparse(const fs::path& p, off_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A fatal assertion leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A missing folder and an empty one both give an empty list, so a test that cares whether the
// folder was created has to ask fs::exists itself.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be comparable. The order is by
  // bytes: "Song (2).gp5" comes before "Song.gp5" because a space (0x20) is less than a dot
  // (0x2E).
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh folder and a library opened in it. The helpers below put in rows alone,
// without touching the folders, so a test can set up rows and files that disagree.
class Files : public ::testing::Test {
 protected:
  Files() : library(open_or_fail(dir.path())) {}
  // A second connection to the same database file. Triggers created through it are stored in the
  // schema, so they also act on the inserts that `library` makes on its own connection.
  RawDb raw() { return RawDb(dir / kLibraryFileName); }

  // Puts in the row alone: no file is written and the name is not checked here, which lets tests
  // use names such as "../outside.gp5" or files that do not exist.
  std::string add_tab(const std::string& file_name) {
    NewTab t{new_id(), std::nullopt, "Song", "", file_name, 1, 100, false, false, false};
    EXPECT_TRUE(insert_tab(library, t).ok());
    return t.id;
  }
  Exercise add_exercise(const std::optional<std::string>& file_name) {
    auto record = *new_exercise_record({"Ex", "", 120, TabContent{0, std::nullopt, {}}, std::nullopt, std::nullopt},
                                       std::nullopt);
    // The file name is set on the finished record, past create_exercise and its copying. With
    // nullopt the row is a tab exercise without a file, a state create_exercise refuses to make.
    record.file_name = file_name;
    EXPECT_TRUE(insert_exercise(library, record).ok());
    return record;
  }

  // Must stay declared before `library`: members are built in this order, and the library is
  // opened inside this folder. On the way out the library goes first, then its folder.
  TempDir dir;
  Library library;
};

// The stored name is the id given plus the source's last extension, with its case kept; nothing
// else of the source's name survives.
TEST_F(Files, StoringAnExerciseFileNamesItAfterTheId) {
  struct Case {
    const char* source;
    const char* stored;
  };
  // The extension follows std::filesystem: "a.b.gp" gives ".gp", a trailing dot gives "." and so
  // "X.", and the leading dot of ".gp5" starts a name rather than an extension, which leaves plain
  // "X".
  const Case cases[] = {{"Etude.GP5", "X.GP5"}, {"notes", "X"}, {".gp5", "X"}, {"Song.", "X."}, {"a.b.gp", "X.gp"}};
  for (const auto& c : cases) {
    auto source = dir / c.source;
    write(source, std::string("bytes of ") + c.source);
    auto name = store_exercise_file(library, "X", source);
    ASSERT_TRUE(name.ok()) << c.source << ": " << name.error().text();
    EXPECT_EQ(*name, c.stored);
    EXPECT_EQ(file_bytes(library.exercises_folder / *name), std::string("bytes of ") + c.source);
    // Two cases end up as plain "X", and storing refuses a name that is taken, so each copy has to
    // go before the next case.
    fs::remove(library.exercises_folder / *name);
  }
}

// The id is expected to make the name unique, so a file already at "X.GP5" is reported as an
// error, where a tab would get a numbered name instead.
TEST_F(Files, StoringNeverOverwritesAnExistingFile) {
  fs::create_directories(library.exercises_folder);
  write(library.exercises_folder / "X.GP5", "older");
  write(dir / "Etude.GP5", "newer");
  auto r = store_exercise_file(library, "X", dir / "Etude.GP5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LibraryErrorKind::File);
  EXPECT_EQ(file_bytes(library.exercises_folder / "X.GP5"), "older");
}

TEST_F(Files, PathsTheUserNamesMustBeRegularFiles) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Code that
  // opened this one in the ordinary way before looking at its type would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.gp5").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.gp5");
  struct Case {
    fs::path source;
    LibraryErrorKind kind;
    bool not_found;
  };
  // A pipe and a missing file share the kind File, so only is_not_found() tells them apart; a
  // folder has a kind of its own.
  const Case cases[] = {
      {dir / "pipe.gp5", LibraryErrorKind::File, false},  // a FIFO with no writer: refused, never waited on
      {"/dev/zero", LibraryErrorKind::File, false},       // endless: refused before any byte is copied
      {dir / "folder.gp5", LibraryErrorKind::NotAFile, false},
      {dir / "missing.gp5", LibraryErrorKind::File, true},
  };
  // The same source goes through all three ways in: the copy for an exercise, the plain read and
  // the copy for a tab. They must agree on the kind of error, and none may leave a partial file
  // behind, which the listings after the loop check.
  for (const auto& c : cases) {
    auto stored = store_exercise_file(library, "X", c.source);
    ASSERT_FALSE(stored.ok()) << c.source;
    EXPECT_EQ(stored.error().kind, c.kind) << c.source;
    EXPECT_EQ(stored.error().is_not_found(), c.not_found) << c.source;
    auto read = read_source_file(c.source);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, c.kind) << c.source;
    auto tab = store_tab_file(library, c.source);
    ASSERT_FALSE(tab.ok());
    EXPECT_EQ(tab.error().kind, c.kind) << c.source;
  }
  EXPECT_EQ(store_exercise_file(library, "X", dir / "folder.gp5").error().text(), "it\u2019s a folder, not a file");
  EXPECT_TRUE(folder_names(library.exercises_folder).empty());
  EXPECT_TRUE(folder_names(library.tabs_folder).empty());
}

// The limit is inclusive: kMaxFileBytes + 1 is refused by the copy and by the read, while a file
// of exactly kMaxFileBytes is copied whole.
TEST_F(Files, CopiesStopAt100MiB) {
  sparse(dir / "huge.gp5", static_cast<off_t>(kMaxFileBytes) + 1);
  auto r = store_exercise_file(library, "X", dir / "huge.gp5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "it\u2019s over 100 MB, larger than any Guitar Pro file");
  EXPECT_EQ(read_source_file(dir / "huge.gp5").error().kind, LibraryErrorKind::TooLarge);
  EXPECT_TRUE(folder_names(library.exercises_folder).empty());
  sparse(dir / "limit.gp5", static_cast<off_t>(kMaxFileBytes));
  auto at_limit = store_exercise_file(library, "Y", dir / "limit.gp5");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().text();
  EXPECT_EQ(fs::file_size(library.exercises_folder / "Y.gp5"), kMaxFileBytes);
}

// The naming table: each row is what the Tabs folder and the rows hold before one import, the
// source's name and the name the copy gets.
TEST_F(Files, TabFilesKeepTheirNameUnlessAnotherTabTakesItIgnoringCase) {
  // A name is taken if a file, a folder or a row has it once both are lower-cased, and the number
  // goes before the extension. Lower-casing does not expand letters: "STRASSE" becomes "strasse"
  // and so does not clash with "straße", whereas the capital "ẞ" becomes "ß" and does. The copy
  // keeps the spelling of its own source, not that of the file it clashes with.
  struct Case {
    std::vector<std::string> files, folders, rows;
    std::string source, stored;
  } cases[] = {
      {{}, {}, {}, "Song.gp5", "Song.gp5"},
      {{"Song.gp5"}, {}, {}, "song.GP5", "song (2).GP5"},
      {{"Song.gp5", "song (2).GP5"}, {}, {}, "song.GP5", "song (3).GP5"},
      {{}, {}, {"Song.gp5"}, "Song.gp5", "Song (2).gp5"},                  // a row whose file was deleted
      {{}, {"Song.gp5"}, {}, "Song.gp5", "Song (2).gp5"},                  // a folder of that name
      {{"Song.gp5", "Song (3).gp5"}, {}, {}, "Song.gp5", "Song (2).gp5"},  // a freed number is taken again
      {{"README"}, {}, {}, "README", "README (2)"},
      {{".gp5"}, {}, {}, ".gp5", ".gp5 (2)"},
      {{"a.b.gp5"}, {}, {}, "a.b.gp5", "a.b (2).gp5"},
      // Full lower-case mapping: the capital sharp s and the dotted capital I fold as ICU folds them.
      {{"STRASSE.gp5"}, {}, {}, "straße.gp5", "straße.gp5"},
      {{"\u1E9E.gp5"}, {}, {}, "\u00DF.gp5", "\u00DF (2).gp5"},
      {{"\u0130stanbul.gp"}, {}, {}, "i\u0307stanbul.gp", "i\u0307stanbul (2).gp"},
      {{"Ärger.gpx"}, {}, {}, "äRGER.gpx", "äRGER (2).gpx"},
  };
  // Each row gets its own folder and library, since files and tab rows left from an earlier row
  // would change the name the next one gets.
  for (const auto& c : cases) {
    TempDir d;
    auto lib = open_or_fail(d.path());
    fs::create_directories(lib.tabs_folder);
    for (const auto& f : c.files) write(lib.tabs_folder / f, "old");
    for (const auto& f : c.folders) fs::create_directories(lib.tabs_folder / f);
    for (const auto& r : c.rows)
      ASSERT_TRUE(insert_tab(lib, {new_id(), std::nullopt, "Song", "", r, 1, 100, false, false, false}).ok());
    // The source sits in a folder of its own so that it can have the same name as something in the
    // Tabs folder without being that file.
    fs::create_directories(d.path() / "in");
    write(d.path() / "in" / c.source, "new bytes");
    auto stored = store_tab_file(lib, d.path() / "in" / c.source);
    ASSERT_TRUE(stored.ok()) << c.source << ": " << stored.error().text();
    EXPECT_EQ(*stored, c.stored) << c.source;
    EXPECT_EQ(file_bytes(lib.tabs_folder / *stored), "new bytes") << c.source;
    // Taking a number must not come at the cost of the file already there, so the old bytes are
    // checked as well as the new name.
    for (const auto& f : c.files) EXPECT_EQ(file_bytes(lib.tabs_folder / f), "old") << f;
  }
}

// Every refusal here is decided from the source alone. The Tabs folder does not exist at the
// start, so its absence after the loop shows that nothing was created on the way to an error.
TEST_F(Files, ATabSourceIsLookedAtBeforeTheTabsFolderIsTouched) {
  fs::create_directories(dir / "in" / "folder.gp5");
  ASSERT_EQ(::mkfifo((dir / "in" / "pipe.gp5").c_str(), 0600), 0);
  sparse(dir / "in" / "huge.gp5", static_cast<off_t>(kMaxFileBytes) + 1);
  // Besides the kinds of source that cannot be copied, the table holds two paths that give no
  // usable name for the copy: one ending in ".." and the bare root. Both get "not a file", unlike
  // the folder with an ordinary name.
  struct Case {
    fs::path source;
    std::string text;
  } cases[] = {
      {dir / "in" / "folder.gp5", "it\u2019s a folder, not a file"},
      {dir / "in" / "pipe.gp5", "library file: not a regular file"},
      {dir / "in" / "huge.gp5", "it\u2019s over 100 MB, larger than any Guitar Pro file"},
      {dir / "in" / "gone.gp5", "library file: No such file or directory"},
      {dir / "in" / "..", "library file: not a file"},
      {fs::path("/"), "library file: not a file"},
  };
  for (const auto& c : cases) {
    auto r = store_tab_file(library, c.source);
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().text(), c.text) << c.source;
  }
  EXPECT_FALSE(fs::exists(library.tabs_folder));
  // The counterpart to the refusals: a file of exactly the limit is accepted, and this first
  // success is what creates the Tabs folder.
  sparse(dir / "in" / "limit.gp5", static_cast<off_t>(kMaxFileBytes));
  auto at_limit = store_tab_file(library, dir / "in" / "limit.gp5");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().text();
  EXPECT_EQ(fs::file_size(library.tabs_folder / "limit.gp5"), kMaxFileBytes);
}

// A stored name counts only if it is a single plain name inside its folder. Anything else reads as
// a missing file, and deleting such a row succeeds without touching what the name points at, so a
// bad row can still be got rid of.
TEST_F(Files, StoredFileNamesMustBePlain) {
  fs::create_directories(library.tabs_folder / "sub");
  // This is the very file "sub/x.gp5" names in the loop below. A delete that joined the name to
  // the folder unchecked would remove it, and the byte check at the end would fail.
  write(library.tabs_folder / "sub" / "x.gp5", "keep");
  write(dir / "outside.gp5", "keep");
  for (const char* name : {"sub/x.gp5", "../outside.gp5", "..", ".", "", "/etc/passwd"}) {
    auto id = add_tab(name);
    auto path = tab_file_path(library, id);
    ASSERT_FALSE(path.ok()) << name;
    EXPECT_TRUE(path.error().is_not_found()) << name;
    ASSERT_TRUE(delete_tab(library, id).ok()) << name;
    EXPECT_FALSE(read_tab(library, id)->has_value()) << name;
    auto e = add_exercise(std::string(name));
    EXPECT_TRUE(exercise_file_path(library, e.id).error().is_not_found()) << name;
    ASSERT_TRUE(delete_exercise(library, e.id).ok()) << name;
  }
  EXPECT_EQ(file_bytes(library.tabs_folder / "sub" / "x.gp5"), "keep");
  EXPECT_EQ(file_bytes(dir / "outside.gp5"), "keep");
}

TEST_F(Files, DeletingATabRemovesItsFile) {
  fs::create_directories(library.tabs_folder);
  write(library.tabs_folder / "a.gp5", "a");
  auto id = add_tab("a.gp5");
  ASSERT_TRUE(delete_tab(library, id).ok());
  EXPECT_TRUE(folder_names(library.tabs_folder).empty());
  // This row's file was never written. A missing file is no obstacle, as the state the delete is
  // after has already been reached.
  auto gone = add_tab("gone.gp5");
  EXPECT_TRUE(delete_tab(library, gone).ok());
  // A file name near the system's 255-byte limit (a long title in a script of several bytes a
  // letter) is removed like any other.
  std::string title;
  while (title.size() < 240) title += "\xe6\xa5\xbd";  // 楽
  // The first name is 240 + 4 = 244 bytes, the second 251 + 3 = 254, one short of the limit. A
  // delete that renamed the file to its own name plus a suffix would fail with the name too long,
  // so any temporary name must not be built by lengthening this one.
  for (const auto& name : {title + ".gp5", std::string(251, 'x') + ".gp"}) {
    write(library.tabs_folder / name, "long");
    auto long_id = add_tab(name);
    auto r = delete_tab(library, long_id);
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(folder_names(library.tabs_folder).empty()) << name.size();
    EXPECT_FALSE(read_tab(library, long_id)->has_value());
  }
}

// A folder under the tab's file name is something the delete will not remove. It reports the error
// and keeps the row, so the tab does not vanish while what its name points at stays behind.
TEST_F(Files, ATabStaysWhenItsFileCannotBeRemoved) {
  fs::create_directories(library.tabs_folder / "a.gp5");
  auto id = add_tab("a.gp5");
  auto r = delete_tab(library, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LibraryErrorKind::File);
  EXPECT_TRUE(read_tab(library, id)->has_value());
  EXPECT_TRUE(fs::is_directory(library.tabs_folder / "a.gp5"));
}

TEST_F(Files, ARefusedCommitKeepsTheTabAndItsFile) {
  fs::create_directories(library.tabs_folder);
  write(library.tabs_folder / "a.gp5", "precious");
  auto id = add_tab("a.gp5");
  // SQLite calls the hook just before a commit, and a non-zero result turns the commit into a
  // rollback. That makes the delete fail at its last moment, after everything it does ahead of the
  // commit.
  sqlite3_commit_hook(library.db(), refuse_commit, nullptr);
  auto r = delete_tab(library, id);
  // The hook comes off before the checks, and above all before the second delete below, which
  // would otherwise be refused as well.
  sqlite3_commit_hook(library.db(), nullptr, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LibraryErrorKind::Database);
  EXPECT_TRUE(read_tab(library, id)->has_value());
  // The listing must hold the file and nothing else: a delete that fails also has to clear away
  // whatever it had put in the folder for its own use.
  EXPECT_EQ(folder_names(library.tabs_folder), std::vector<std::string>{"a.gp5"});
  EXPECT_EQ(file_bytes(library.tabs_folder / "a.gp5"), "precious");
  // The same delete goes through once commits are allowed, so the failed attempt left no open
  // transaction or leftover name in its way.
  ASSERT_TRUE(delete_tab(library, id).ok());
  EXPECT_TRUE(folder_names(library.tabs_folder).empty());
}

// The exercise side of the same rule: after a refused commit the row, the file under its own name
// and the path lookup are all as before.
TEST_F(Files, ARefusedCommitKeepsTheExerciseAndItsFile) {
  fs::create_directories(library.exercises_folder);
  auto e = add_exercise(std::string("e.gp5"));
  write(library.exercises_folder / "e.gp5", "precious");
  sqlite3_commit_hook(library.db(), refuse_commit, nullptr);
  auto r = delete_exercise(library, e.id);
  sqlite3_commit_hook(library.db(), nullptr, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(read_exercise(library, e.id)->has_value());
  EXPECT_EQ(folder_names(library.exercises_folder), std::vector<std::string>{"e.gp5"});
  EXPECT_EQ(*exercise_file_path(library, e.id), library.exercises_folder / "e.gp5");
}

// The path lookup gives "not found" alike for an exercise without a file, an unknown id, a folder
// under the name and a file that is missing, so callers need a single check for all of them.
TEST_F(Files, ExerciseFilesOnlyCountWhenTheyAreRegularFiles) {
  auto none = add_exercise(std::nullopt);
  EXPECT_TRUE(exercise_file_path(library, none.id).error().is_not_found());
  EXPECT_TRUE(exercise_file_path(library, "nobody").error().is_not_found());
  auto folder = add_exercise(std::string("dir.gp5"));
  fs::create_directories(library.exercises_folder / "dir.gp5");
  EXPECT_TRUE(exercise_file_path(library, folder.id).error().is_not_found());
  auto missing = add_exercise(std::string("missing.gp5"));
  EXPECT_TRUE(exercise_file_path(library, missing.id).error().is_not_found());
  EXPECT_TRUE(delete_exercise(library, missing.id).ok());
  // None of these three calls may remove anything: a folder, a name leading out of the Exercises
  // folder, and no name at all. The call's result is not looked at; what counts is that the folder
  // is still there.
  remove_exercise_file(library, std::string("dir.gp5"));
  remove_exercise_file(library, std::string("../x"));
  remove_exercise_file(library, std::nullopt);
  EXPECT_TRUE(fs::is_directory(library.exercises_folder / "dir.gp5"));
}

// The bytes carry the pack's file name, so a test can tell from a stored copy which exercise it
// came from even though the copy is named after an id.
PackInstallExercise pack_exercise(const std::string& file, const std::string& name) {
  return {file, {name, "", 100, TabContent{0, BarRange{1, 2}, {}}, std::nullopt, std::nullopt}, "GP of " + file};
}

// A valid pack to be altered by the tests. `items` lists the pack's files in order, and each
// exercise's file must be among them; the final 3 comes back in the pack data of every row
// installed from it.
PackInstall pack(std::string title = "Blues Pack") {
  PackInstall p{"blues", std::move(title), {"one.gp5", "two.GP5", "three.gp"}, {}, 3};
  p.exercises = {pack_exercise("one.gp5", "One"), pack_exercise("two.GP5", "Two"), pack_exercise("three.gp", "Three")};
  return p;
}

TEST_F(Files, PackInstallsIntoItsOwnFolderInPackOrder) {
  auto installed = install_pack_exercises(library, pack());
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_EQ(installed->added, 3u);
  auto list = *list_exercises(library);
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].name, pack().exercises[i].fields.name);
    // The place counts from 1 in the order of `items`, so the exercise at index 0 has place 1 and
    // the last has 3.
    EXPECT_EQ(list[i].pack, (ExercisePack{"blues", 3, pack().items[i], static_cast<std::uint32_t>(i + 1)}));
    EXPECT_EQ(list[i].folder_id, installed->folder_id);
    EXPECT_EQ(file_bytes(*exercise_file_path(library, list[i].id)), "GP of " + pack().items[i]);
  }
  // The pack calls the file "two.GP5" but the copy ends in ".gp5": a pack's extension is
  // lower-cased, unlike that of a file the user picks, which keeps its case.
  EXPECT_EQ(list[1].file_name, list[1].id + ".gp5");
  EXPECT_EQ((*list_folders(library, Collection::Exercises))[0].name, "Blues Pack");
  // The names come back sorted, "three.gp" before "two.GP5", and not in the pack's order.
  EXPECT_EQ(*list_library_pack_items(library), (std::vector<PackItems>{{"blues", {"one.gp5", "three.gp", "two.GP5"}}}));

  // With all three exercises present there is nothing left to add, which is an error and not a
  // success with a count of 0. A pack without exercises gets the same answer.
  EXPECT_EQ(install_pack_exercises(library, pack()).error().text(), "the pack is in the library already");
  auto nothing = pack();
  nothing.exercises.clear();
  EXPECT_EQ(install_pack_exercises(library, nothing).error().text(), "the pack is in the library already");

  // The second one deleted: a new install adds just it, into the folder of the first that has one.
  ASSERT_TRUE(delete_exercise(library, list[1].id).ok());
  // The first exercise now sits in "Mine" and the third still in "Blues Pack". The reinstalled one
  // must follow the first in pack order, so it goes to "Mine", and no third folder appears.
  auto other = *insert_folder(library, Collection::Exercises, "Mine");
  ASSERT_TRUE(move_exercise(library, list[0].id, other.id).ok());
  auto again = install_pack_exercises(library, pack());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->added, 1u);
  EXPECT_EQ(again->folder_id, other.id);
  // The row just added comes first in the list, ahead of the two older ones. It gets its original
  // place 2 back, not the next number free.
  auto added = (*list_exercises(library))[0];
  EXPECT_EQ(added.name, "Two");
  EXPECT_EQ(added.pack->place, 2u);
  EXPECT_EQ(list_folders(library, Collection::Exercises)->size(), 2u);
}

// A title of nothing but spaces cannot name a folder, yet it does not stop the install: the folder
// falls back to "New Folder".
TEST_F(Files, PackWithBlankTitleGetsNewFolder) {
  ASSERT_TRUE(install_pack_exercises(library, pack("  ")).ok());
  EXPECT_EQ((*list_folders(library, Collection::Exercises))[0].name, "New Folder");
}

TEST_F(Files, PackRefusalsWriteNothing) {
  // `change` is a plain function pointer, so the lambdas in the table must capture nothing and can
  // work only on the pack they are handed.
  struct Case {
    const char* what;
    void (*change)(PackInstall&);
    const char* error;
  };
  // Each case breaks one thing in an otherwise valid pack. For the wrong extension both the
  // exercise's file and the item are renamed, so the name is still listed; dropping the last item
  // leaves "three.gp" unlisted. Some faults sit in the second or third exercise, where an install
  // that checked as it went would already have stored the first.
  const Case cases[] = {
      {"not a tab exercise", [](PackInstall& p) { p.exercises[1].fields.content = CustomContent{}; },
       "an exercise out of range"},
      {"not a Guitar Pro file", [](PackInstall& p) { p.exercises[0].file = p.items[0] = "one.txt"; },
       "an exercise out of range"},
      {"file outside items", [](PackInstall& p) { p.items.pop_back(); }, "an exercise out of range"},
      {"too large", [](PackInstall& p) { p.exercises[2].bytes.assign(kMaxFileBytes + 1, '\0'); },
       "it\u2019s over 100 MB, larger than any Guitar Pro file"},
      {"bad practice", [](PackInstall& p) { p.exercises[0].fields.practice = default_exercise_practice(10, 1); },
       "an exercise out of range"},
  };
  for (const auto& c : cases) {
    // A fresh pack every time, so that one case's damage does not carry over to the next.
    auto p = pack();
    c.change(p);
    auto r = install_pack_exercises(library, p);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    EXPECT_TRUE(list_exercises(library)->empty()) << c.what;
    EXPECT_TRUE(folder_names(library.exercises_folder).empty()) << c.what;
  }
}

TEST_F(Files, ARefusedInsertLeavesNoExerciseFolderOrFile) {
  // The count before the inserts is 0, 1 and then 2, so the first two rows go in and the third is
  // refused. By then there are two rows, a folder and copied files to take back, and the checks
  // below want all of them gone.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON exercises WHEN (SELECT count(*) FROM exercises) = 2 "
      "BEGIN SELECT RAISE(ABORT, 'third refused'); END");
  auto r = install_pack_exercises(library, pack());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: third refused");
  EXPECT_TRUE(list_exercises(library)->empty());
  EXPECT_TRUE(list_folders(library, Collection::Exercises)->empty());
  EXPECT_TRUE(folder_names(library.exercises_folder).empty());
}

// A regular file occupies the path of the Exercises folder, so no copy can be made. The install
// has to fail on that with a File error and leave neither exercise nor folder rows in the
// database.
TEST_F(Files, AFileInTheWayStopsThePackBeforeAnyRow) {
  // A folder where the Exercises folder should be.
  write(library.exercises_folder, "not a folder");
  auto r = install_pack_exercises(library, pack());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LibraryErrorKind::File);
  EXPECT_TRUE(list_exercises(library)->empty());
  EXPECT_TRUE(list_folders(library, Collection::Exercises)->empty());
}

// A valid tab exercise that still lacks a source. The cases below vary just its name or folder, so
// each error can be put down to that one change.
ExerciseFields tab_fields(const std::string& name = "Riff") {
  return {name, "Slow first", 100, TabContent{1, BarRange{2, 4}, {0}}, std::nullopt, std::nullopt};
}

TEST_F(Files, ANewExerciseCopiesItsSourceFileAndOnlyATabExerciseHasOne) {
  write(dir / "Song.GP5", "song bytes");
  fs::create_directories(dir / "a folder.gp5");
  using Strings = std::optional<std::vector<std::uint8_t>>;
  // Without strings the scale leaves them for create_exercise to work out, which it does for a
  // built-in tuning but not for one of the user's.
  const auto scale = [](Strings strings, const std::string& tuning = "standardE") {
    return ExerciseFields{"Scale",      "",          100, ScaleContent{tuning, std::move(strings), 0, "ionian"},
                          std::nullopt, std::nullopt};
  };
  const auto low = *insert_user_tuning(library, {"Low", "guitar", {36, 43, 50, 55, 59, 64}, std::nullopt, false});
  const std::vector<std::uint8_t> low_strings{36, 43, 50, 55, 59, 64};
  const ExerciseFields chords{"Chords", "", 100, ChordChangeContent{{"G:major"}}, std::nullopt, std::nullopt};
  // Nothing looks the folder up before the insert; the database's foreign key refuses it. This
  // makes it the one case in the table where a file has already been copied when the error comes.
  auto in_folder = tab_fields();
  in_folder.folder_id = "no-such-folder";
  // For the scales, strings must match the named tuning exactly: 38 is given where standardE has
  // 40, and 63 where the user's tuning has 64. A user tuning without strings and a tuning id that
  // does not exist are refused too. A tab exercise must have a source, and a chord exercise must
  // not.
  struct Case {
    ExerciseFields fields;
    std::optional<ExerciseSource> source;
    std::string error;
  } cases[] = {
      {tab_fields(), std::nullopt, "an exercise out of range"},
      {chords, dir / "Song.GP5", "an exercise out of range"},
      // A scale is played in the strings of the tuning it names.
      {scale(std::vector<std::uint8_t>{38, 45, 50, 55, 59, 64}), std::nullopt, "an exercise out of range"},
      {scale(std::vector<std::uint8_t>{36, 43, 50, 55, 59, 63}, low.id), std::nullopt, "an exercise out of range"},
      {scale(std::nullopt, low.id), std::nullopt, "an exercise out of range"},
      {scale(low_strings, "custom-gone"), std::nullopt, "an exercise out of range"},
      {tab_fields("  "), dir / "Song.GP5", "a name can't be blank"},
      {tab_fields(), SourceTab{"no-such-tab"}, "library file: No such file or directory"},
      {tab_fields(), dir / "a folder.gp5", "it\u2019s a folder, not a file"},
      {tab_fields(), dir / "gone.gp5", "library file: No such file or directory"},
      // The copy was made before the insert was refused, and goes with it.
      {in_folder, dir / "Song.GP5", "library database: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto r = create_exercise(library, c.fields, c.source);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Checked once after the whole table, so a row or file left by any of the cases shows up here.
  EXPECT_TRUE(list_exercises(library)->empty());
  EXPECT_TRUE(folder_names(library.exercises_folder).empty());

  auto free = create_exercise(library, chords, std::nullopt);
  ASSERT_TRUE(free.ok()) << free.error().text();
  EXPECT_EQ(free->file_name, std::nullopt);
  // A built-in tuning's own strings are filled in.
  auto built_in = create_exercise(library, scale(std::nullopt), std::nullopt);
  ASSERT_TRUE(built_in.ok()) << built_in.error().text();
  EXPECT_EQ(std::get<ScaleContent>(built_in->content).strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}));
  EXPECT_TRUE(create_exercise(library, scale(low_strings, low.id), std::nullopt).ok());
  auto from_path = create_exercise(library, tab_fields(), dir / "Song.GP5");
  ASSERT_TRUE(from_path.ok()) << from_path.error().text();
  EXPECT_EQ(from_path->file_name, from_path->id + ".GP5");
  EXPECT_EQ(file_bytes(*exercise_file_path(library, from_path->id)), "song bytes");
  // What create_exercise returns must equal the row as read back, so callers can use it without a
  // second read.
  EXPECT_EQ(**read_exercise(library, from_path->id), *from_path);
}

// A library tab as the source supplies two things, the file's bytes and the retuning stored with
// the tab. The exercise gets a copy under its own id, so the two can be changed or deleted
// independently.
TEST_F(Files, AnExerciseMadeFromALibraryTabTakesItsFileAndRetuning) {
  fs::create_directories(library.tabs_folder);
  write(library.tabs_folder / "song.gp5", "tab bytes");
  const auto tab = add_tab("song.gp5");
  const Retuning retuning{0, {38, 45, 50, 55, 59, 64}, 1, -2};
  ASSERT_TRUE(set_tab_retuning(library, tab, retuning).ok());
  auto made = create_exercise(library, tab_fields(" Riff "), SourceTab{tab});
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->name, "Riff");
  EXPECT_EQ(made->retuning, retuning);
  EXPECT_EQ(made->file_name, made->id + ".gp5");
  EXPECT_EQ(file_bytes(library.exercises_folder / *made->file_name), "tab bytes");
  EXPECT_EQ(**read_exercise(library, made->id), *made);
  // The tab keeps its own file.
  EXPECT_EQ(file_bytes(library.tabs_folder / "song.gp5"), "tab bytes");

  // A tab whose file is gone gives no exercise.
  fs::remove(library.tabs_folder / "song.gp5");
  // The tab's row still exists here, but its file does not, and the error is the same as for a
  // missing path. The count of 1 below is the exercise made before.
  EXPECT_EQ(create_exercise(library, tab_fields(), SourceTab{tab}).error().text(),
            "library file: No such file or directory");
  EXPECT_EQ(list_exercises(library)->size(), 1u);
}

// A pack's exercise as the marketplace stores it, then played, rated and kept in a routine.
TEST_F(Files, TheCopyOfAPackExerciseIsTheUsersOwnAndNeverPlayed) {
  // Chord content has no file, so this test is about the fields of the row alone.
  ExerciseFields fields{"Pack riff",  "Count it",  90, ChordChangeContent{{"G:major", "C:major"}},
                        std::nullopt, std::nullopt};
  auto folder = *insert_folder(library, Collection::Exercises, "Packs");
  fields.folder_id = folder.id;
  auto record = *new_exercise_record(fields, ExercisePack{"pack-1", 3, "riff", 2});
  ASSERT_TRUE(insert_exercise(library, record).ok());
  ASSERT_TRUE(set_exercise_favorite(library, record.id, true).ok());
  ASSERT_TRUE(mark_exercise_played(library, record.id).ok());
  ASSERT_TRUE(add_progress_entry(library, record.id, 95, Rating::Good, 30).ok());
  ASSERT_TRUE(insert_routine(library, "R", {{record.id, 5}}).ok());
  // Read back after the play, the rating and the routine, since those change what the row reports.
  // `record` still holds the state from before.
  const auto source = **read_exercise(library, record.id);
  // Confirms that the source really has a best tempo and a routine. Otherwise the empty values
  // expected of the copy would prove nothing.
  ASSERT_EQ(source.best_good_bpm, 95u);
  ASSERT_EQ(source.routine_count, 1u);

  auto copy = duplicate_exercise(library, record.id);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  EXPECT_NE(copy->id, source.id);
  EXPECT_EQ(copy->name, "Pack riff copy");
  EXPECT_FALSE(copy->favorite);
  EXPECT_EQ(copy->last_played_at, std::nullopt);
  EXPECT_EQ(copy->best_good_bpm, std::nullopt);
  EXPECT_EQ(copy->routine_count, 0u);
  EXPECT_EQ(copy->pack, std::nullopt);
  EXPECT_EQ(copy->file_name, std::nullopt);
  // Not "greater than": both rows can be made within the same tick of the clock.
  EXPECT_GE(copy->created_at, source.created_at);
  EXPECT_EQ(copy->folder_id, folder.id);
  EXPECT_EQ(copy->instructions, source.instructions);
  EXPECT_EQ(copy->target_bpm, source.target_bpm);
  EXPECT_EQ(copy->current_bpm, source.current_bpm);
  EXPECT_EQ(copy->content, source.content);
  EXPECT_EQ(copy->practice, source.practice);
  EXPECT_EQ(copy->retuning, source.retuning);
  EXPECT_EQ(**read_exercise(library, copy->id), *copy);
  // Only the row was copied: the source keeps its entries and its place in the routine.
  EXPECT_TRUE(read_exercise_progress(library, copy->id)->empty());
  // Compares the whole source row with the one read before the copy, so a duplicate that moved
  // anything over instead of copying it would be noticed.
  EXPECT_EQ(**read_exercise(library, record.id), source);
}

TEST_F(Files, ADuplicateCopiesTheFileOrFailsAsMissingAndLeavesNothing) {
  write(dir / "song.gp5", "bytes");
  auto original = *create_exercise(library, tab_fields(), dir / "song.gp5");
  auto copy = duplicate_exercise(library, original.id);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  EXPECT_EQ(copy->file_name, copy->id + ".gp5");
  EXPECT_EQ(file_bytes(library.exercises_folder / *copy->file_name), "bytes");

  // The trigger refuses the row after the source file could be read and copied. Two files must
  // remain, the original's and the first duplicate's, so the third copy has been taken back.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON exercises BEGIN SELECT RAISE(ABORT, 'no room'); END");
  EXPECT_EQ(duplicate_exercise(library, original.id).error().text(), "library database: no room");
  EXPECT_EQ(folder_names(library.exercises_folder).size(), 2u);
  raw().exec("DROP TRIGGER refuse");

  auto missing = duplicate_exercise(library, "nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  // With the original's file gone the duplicate fails as not found, the same answer as for an
  // unknown id. Two rows and one file are left: the original without its file, and the first copy
  // with its own.
  fs::remove(library.exercises_folder / *original.file_name);
  auto gone = duplicate_exercise(library, original.id);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_not_found());
  EXPECT_EQ(gone.error().text(), "library file: No such file or directory");
  EXPECT_EQ(list_exercises(library)->size(), 2u);
  EXPECT_EQ(folder_names(library.exercises_folder).size(), 1u);
  // A file already gone does not stop the exercise's deletion.
  EXPECT_TRUE(delete_exercise(library, original.id).ok());
  EXPECT_EQ(list_exercises(library)->size(), 1u);
}

TEST_F(Files, ImportingATabTrimsItsNamesAndChecksItsFolderBeforeTheCopy) {
  write(dir / "Song.gp5", "song bytes");
  auto exercises = *insert_folder(library, Collection::Exercises, "Drills");
  // The folder must exist and belong to the Tabs collection: "Drills" is a real folder, but one
  // for exercises, and gets the same error as an id that does not exist.
  struct Case {
    std::string title;
    std::optional<std::string> folder;
    std::string error;
  } cases[] = {
      {" \t ", std::nullopt, "a name can't be blank"},
      {"Song", exercises.id, "the folder is not in this library"},
      {"Song", std::string("no-such-folder"), "the folder is not in this library"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(import_tab(library, dir / "Song.gp5", c.title, "", c.folder).error().text(), c.error);
  // The title and the folder are checked before any copying, so a refused import does not even
  // create the Tabs folder.
  EXPECT_FALSE(fs::exists(library.tabs_folder));

  auto tabs = *insert_folder(library, Collection::Tabs, "Rock");
  auto imported = import_tab(library, dir / "Song.gp5", " Song ", " Band ", tabs.id);
  ASSERT_TRUE(imported.ok()) << imported.error().text();
  EXPECT_EQ(imported->title, "Song");
  EXPECT_EQ(imported->artist, "Band");
  EXPECT_EQ(imported->folder_id, tabs.id);
  EXPECT_EQ(imported->file_name, "Song.gp5");
  EXPECT_EQ(**read_tab(library, imported->id), *imported);
  EXPECT_EQ(file_bytes(*tab_file_path(library, imported->id)), "song bytes");
  // Importing the same source again makes a second tab with its own copy; an import is not matched
  // against earlier ones.
  auto second = import_tab(library, dir / "Song.gp5", "Song", "", std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(second->file_name, "Song (2).gp5");
}

// A refused insert takes its copy with it.
TEST_F(Files, AFailedTabInsertLeavesNoFile) {
  write(dir / "Song.gp5", "bytes");
  // The trigger stops the row, not the copy, so the file has to be removed by the import when its
  // insert fails.
  raw().exec("CREATE TRIGGER no_tabs BEFORE INSERT ON tabs BEGIN SELECT RAISE(ABORT, 'no room'); END");
  EXPECT_EQ(import_tab(library, dir / "Song.gp5", "Song", "", std::nullopt).error().text(),
            "library database: no room");
  EXPECT_TRUE(folder_names(library.tabs_folder).empty());
  EXPECT_TRUE(list_tabs(library)->empty());
}

TEST_F(Files, ItemsNamedWithAFolderGoWithTheirFilesAndTheRestLoseTheirFolder) {
  write(dir / "song.gp5", "bytes");
  auto folder = *insert_folder(library, Collection::Tabs, "Imported");
  auto other = *insert_folder(library, Collection::Tabs, "Other");
  // Every import copies the same source, so the three tabs have three separate files with numbered
  // names.
  auto import = [&](const std::string& in) { return import_tab(library, dir / "song.gp5", "T", "", in)->id; };
  const auto kept = import(folder.id), gone = import(folder.id), elsewhere = import(other.id);
  // The list may be untidy: an id given twice, an id nobody has and a tab that lives in another
  // folder. None of them is an error. Only `gone` is deleted, since it is both listed and in this
  // folder; `kept` is in the folder but not listed, so it stays and just loses its folder.
  ASSERT_TRUE(delete_folder_with_items(library, folder.id, {gone, gone, elsewhere, "ghost"}).ok());
  EXPECT_FALSE(read_tab(library, gone)->has_value());
  EXPECT_EQ((*read_tab(library, kept))->folder_id, std::nullopt);
  EXPECT_EQ((*read_tab(library, elsewhere))->folder_id, other.id);
  EXPECT_EQ(*list_folders(library, Collection::Tabs), std::vector<Folder>{other});
  // The files of `kept` and `elsewhere`.
  EXPECT_EQ(folder_names(library.tabs_folder).size(), 2u);

  // No items: the folder alone.
  ASSERT_TRUE(delete_folder_with_items(library, other.id, {}).ok());
  EXPECT_EQ((*read_tab(library, elsewhere))->folder_id, std::nullopt);
  EXPECT_TRUE(list_folders(library, Collection::Tabs)->empty());
}

// The deletion is not one all-or-nothing step. The preset is already gone for good when the tab
// fails, while the tab, the exercise after it and the folder itself stay as they were, so the user
// can try again.
TEST_F(Files, AFolderDeletionThatFailsKeepsWhatWentBeforeIt) {
  auto folder = *insert_folder(library, Collection::Tabs, "Mixed");
  auto preset =
      *insert_preset(library, "P", PresetSettings{120, 4, {true}, "none", "click", false, {80, 120, 4, 4}, true});
  ASSERT_TRUE(move_preset(library, preset.id, folder.id).ok());
  // A folder where the tab's file should be cannot be removed.
  fs::create_directories(library.tabs_folder / "a.gp5");
  const auto tab = add_tab("a.gp5");
  ASSERT_TRUE(move_tab(library, tab, folder.id).ok());
  auto exercise = add_exercise(std::nullopt);
  ASSERT_TRUE(move_exercise(library, exercise.id, folder.id).ok());

  // The tab stands in the middle so that there is one item before the failure and one after it.
  auto r = delete_folder_with_items(library, folder.id, {preset.id, tab, exercise.id});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LibraryErrorKind::File);
  EXPECT_TRUE(list_presets(library)->empty());
  EXPECT_EQ((*read_tab(library, tab))->folder_id, folder.id);
  EXPECT_EQ((*read_exercise(library, exercise.id))->folder_id, folder.id);
  EXPECT_EQ(list_folders(library, Collection::Tabs)->size(), 1u);
}

// Lets the commit through, but moves the folder away while it runs, so every file removal after it
// fails; the test moves the folder back.
int move_folder_away_on_commit(void* folder) {
  const auto& path = *static_cast<const fs::path*>(folder);
  ::rename(path.c_str(), (path.string() + ".away").c_str());
  // Zero lets SQLite carry on with the commit; any other value would roll it back, and the test
  // would no longer reach the time after the commit.
  return 0;
}

// Adds a later start of the program to the fixture, and a way to lay out by hand what an
// interrupted import or delete leaves in a folder.
class Sweep : public Files {
 protected:
  // The sweep a later start of the program runs on its own connection.
  OrphanSweep next_open() {
    // Opened while the fixture's own connection is still there, so committed rows reach the sweep
    // through the database file and not through shared state.
    auto again = open_or_fail(dir.path());
    return sweep_orphan_files(again);
  }
  // A file left in the folder under its own name and under a marker, as a kill mid-import or
  // mid-delete leaves it.
  void linked_pair(const fs::path& folder, const std::string& name, const std::string& marker) {
    fs::create_directories(folder);
    write(folder / name, "bytes of " + name);
    // A hard link, not a copy: both names lead to the same inode, which is how a marker is tied to
    // the file it stands for. The two names must therefore be in one file system.
    ASSERT_EQ(::link((folder / name).c_str(), (folder / marker).c_str()), 0);
  }
};

// Once the row's removal is committed it cannot be taken back, so a file that will not go away is
// no longer a reason to report failure. The delete leaves the file with its marker beside it, and
// the sweep finishes the work.
TEST_F(Sweep, ADeleteWhoseFileRemovalFailsAfterTheCommitLeavesAnOrphanForTheNextOpen) {
  fs::create_directories(library.tabs_folder);
  write(library.tabs_folder / "a.gp5", "a");
  const auto tab = add_tab("a.gp5");
  fs::create_directories(library.exercises_folder);
  const auto exercise = add_exercise(std::nullopt);
  const auto exercise_file = exercise.id + ".gp5";
  write(library.exercises_folder / exercise_file, "x");
  // The file is named after the exercise's id, which is known only once the row is in, so the name
  // is added afterwards. There is no WHERE because this is the only exercise.
  raw().exec("UPDATE exercises SET file_name = '" + exercise_file + "'");

  struct Case {
    const fs::path& folder;
    std::function<LibStatus()> remove;
    std::function<bool()> row_exists;
  } cases[] = {
      {library.tabs_folder, [&] { return delete_tab(library, tab); },
       [&] { return read_tab(library, tab)->has_value(); }},
      {library.exercises_folder, [&] { return delete_exercise(library, exercise.id); },
       [&] { return read_exercise(library, exercise.id)->has_value(); }},
  };
  for (const auto& c : cases) {
    // A copy that is not const, since the hook takes its argument as a plain void pointer. It must
    // live until the hook is taken off again.
    fs::path folder = c.folder;
    sqlite3_commit_hook(library.db(), move_folder_away_on_commit, &folder);
    auto r = c.remove();
    sqlite3_commit_hook(library.db(), nullptr, nullptr);
    // Brings the folder back under its own name with whatever the delete could not remove, so that
    // the listing below and the sweep can see it.
    fs::rename(folder.string() + ".away", folder);
    // The row is gone and the delete answered as done; its file waits for the sweep.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(c.row_exists()) << folder;
    EXPECT_FALSE(folder_names(folder).empty()) << folder;
  }
  auto swept = next_open();
  EXPECT_TRUE(swept.problems.empty());
  EXPECT_EQ(swept.removed.size(), 4u);  // each file and its marker
  EXPECT_TRUE(folder_names(library.tabs_folder).empty());
  EXPECT_TRUE(folder_names(library.exercises_folder).empty());
}

// Goes through all three ways to delete with commits refused, one after the other on the same
// rows. A failed attempt must leave things fit for the next, and nothing for the sweep to act on.
TEST_F(Sweep, ARefusedDeleteCommitKeepsRowAndFileThroughTheNextOpen) {
  fs::create_directories(library.tabs_folder);
  write(library.tabs_folder / "a.gp5", "precious");
  const auto tab = add_tab("a.gp5");
  fs::create_directories(library.exercises_folder);
  auto exercise = add_exercise(std::nullopt);
  const auto exercise_file = exercise.id + ".gp5";
  write(library.exercises_folder / exercise_file, "precious too");
  raw().exec("UPDATE exercises SET file_name = '" + exercise_file + "'");
  auto folder = *insert_folder(library, Collection::Tabs, "Both");
  ASSERT_TRUE(move_tab(library, tab, folder.id).ok());

  refuse_commits(library.db(), true);
  EXPECT_FALSE(delete_tab(library, tab).ok());
  EXPECT_FALSE(delete_exercise(library, exercise.id).ok());
  EXPECT_FALSE(delete_folder_with_items(library, folder.id, {tab}).ok());
  refuse_commits(library.db(), false);

  // An empty list shows that the failed deletes had already withdrawn their own markers; a marker
  // left behind would have been removed here and listed.
  EXPECT_TRUE(next_open().removed.empty());
  EXPECT_EQ(file_bytes(*tab_file_path(library, tab)), "precious");
  EXPECT_EQ(file_bytes(*exercise_file_path(library, exercise.id)), "precious too");
  EXPECT_EQ(folder_names(library.tabs_folder), std::vector<std::string>{"a.gp5"});
  EXPECT_EQ(folder_names(library.exercises_folder), std::vector<std::string>{exercise_file});
}

// Whether the file a row names, as the row goes in, has a marker beside it: what a kill at that
// moment leaves for the sweep.
struct MarkWatch {
  fs::path folder;
  std::vector<bool> marked;  // one per insert
};

// Runs as an SQL function from inside the insert, the one moment when the row is about to exist
// and the copy is already in place. It sets no result, so SQLite takes it as NULL, and the trigger
// ignores it anyway.
void marked_at_insert(sqlite3_context* context, int, sqlite3_value** argv) {
  auto& watch = *static_cast<MarkWatch*>(sqlite3_user_data(context));
  const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  struct stat file {};
  bool marked = false;
  // If the row's file cannot be found, the insert is recorded as unmarked and the test fails on
  // it. Comparing inode numbers is enough here, because both names are in the same folder.
  if (name && ::stat((watch.folder / name).c_str(), &file) == 0)
    for (const auto& other : folder_names(watch.folder)) {
      struct stat st {};
      marked = marked ||
               (is_marker_name(other) && ::stat((watch.folder / other).c_str(), &st) == 0 && st.st_ino == file.st_ino);
    }
  watch.marked.push_back(marked);
}

TEST_F(Sweep, ACopyCarriesAMarkerUntilItsRowIsIn) {
  MarkWatch watch{library.exercises_folder, {}};
  // The function exists only on this connection. The trigger that calls it is therefore a TEMP one
  // made on the same connection; stored in the schema, it would break inserts from any connection
  // that lacks the function.
  ASSERT_EQ(sqlite3_create_function(library.db(), "marked_at_insert", 1, SQLITE_UTF8, &watch, marked_at_insert, nullptr,
                                    nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(library.db(),
                         "CREATE TEMP TRIGGER watch BEFORE INSERT ON exercises WHEN NEW.file_name IS NOT NULL "
                         "BEGIN SELECT marked_at_insert(NEW.file_name); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  write(dir / "Song.gp5", "song");
  const ExerciseFields fields{"Ex", "", 120, TabContent{0, std::nullopt, {}}, std::nullopt, std::nullopt};
  auto made = create_exercise(library, fields, ExerciseSource{dir / "Song.gp5"});
  ASSERT_TRUE(made.ok()) << made.error().text();
  ASSERT_TRUE(duplicate_exercise(library, made->id).ok());
  ASSERT_TRUE(install_pack_exercises(library, pack()).ok());
  // One insert from create_exercise, one from the duplicate and three from the pack, each with a
  // marker beside its file.
  EXPECT_EQ(watch.marked, std::vector<bool>(5, true));
  // And none is left once the rows are in.
  const auto names = folder_names(library.exercises_folder);
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return is_marker_name(n); }));
}

TEST_F(Sweep, ImportsLeaveNoMarkerAndTheirFilesStay) {
  write(dir / "Song.gp5", "song");
  auto tab = import_tab(library, dir / "Song.gp5", "Song", "", std::nullopt);
  ASSERT_TRUE(tab.ok()) << tab.error().text();
  // Makes a second copy of the song without a row, which the expected listing shows as "Song
  // (2).gp5".
  ASSERT_TRUE(store_tab_file(library, dir / "Song.gp5").ok());
  auto exercise = create_exercise(library, {"Ex", "", 120, TabContent{0, std::nullopt, {}}, std::nullopt, std::nullopt},
                                  ExerciseSource{dir / "Song.gp5"});
  ASSERT_TRUE(exercise.ok()) << exercise.error().text();
  EXPECT_EQ(folder_names(library.tabs_folder), (std::vector<std::string>{"Song (2).gp5", "Song.gp5"}));
  auto swept = next_open();
  // The copy store_tab_file made without a row has the user's name: it is not the sweep's to judge.
  EXPECT_TRUE(swept.removed.empty());
  EXPECT_EQ(folder_names(library.tabs_folder), (std::vector<std::string>{"Song (2).gp5", "Song.gp5"}));
  EXPECT_EQ(folder_names(library.exercises_folder), std::vector<std::string>{*exercise->file_name});
}

// Each state a kill mid-import or mid-delete can leave, and what the next open makes of it, in
// both folders.
TEST_F(Sweep, MarkedFilesGoWithTheirMarkersUnlessARowNamesThem) {
  // Each call must give a new name: several markers of one kind lie in the folder at once below,
  // and making a link fails if its name is taken.
  const auto importing = [] { return marker_name("importing"); };
  const auto deleting = [] { return marker_name("deleting"); };
  struct Case {
    const fs::path& folder;
    std::function<void(const std::string&)> add_row;
  } cases[] = {
      {library.tabs_folder, [&](const std::string& name) { add_tab(name); }},
      {library.exercises_folder, [&](const std::string& name) { add_exercise(name); }},
  };
  // The folders take turns in one library. The sweep covers both each time, so the exact list of
  // removed paths also shows that the other folder was left alone.
  for (const auto& c : cases) {
    const auto& folder = c.folder;
    // A copy cut short, before its final name.
    const auto cut_short = importing();
    fs::create_directories(folder);
    // This file has only its marker name, so there is no second link to find and removing it
    // removes the bytes.
    write(folder / cut_short, "half");
    // Linked, the row not yet in; and the row in, the marker not yet gone.
    const auto no_row = importing(), with_row = importing();
    // Files in both folders get names made from ids here, so the outcome depends on the marker and
    // the row and not on how a folder names its files.
    const auto new_name = new_id() + ".gp5", in_name = new_id() + ".gp5";
    linked_pair(folder, new_name, no_row);
    linked_pair(folder, in_name, with_row);
    c.add_row(in_name);
    // A delete before its commit, and one after it.
    const auto uncommitted = deleting(), committed = deleting();
    const auto kept_name = new_id() + ".gp5", gone_name = new_id() + ".gp5";
    linked_pair(folder, kept_name, uncommitted);
    c.add_row(kept_name);
    // No row is added for this one, which is how things stand after a delete's commit. On disk it
    // looks just like an import whose row never went in, and it is treated the same way.
    linked_pair(folder, gone_name, committed);

    auto swept = next_open();
    EXPECT_TRUE(swept.problems.empty());
    // Sorted copies are compared, so the order in which the sweep removes things is left open.
    std::vector<fs::path> removed = swept.removed;
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected;
    // All five markers go, and with them the two files no row names. The files behind `with_row`
    // and `uncommitted` are named by rows, so they lose their marker and keep their bytes.
    for (const auto& name : {cut_short, no_row, with_row, uncommitted, committed, new_name, gone_name})
      expected.push_back(folder / name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected) << folder;
    std::vector<std::string> left{in_name, kept_name};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folder_names(folder), left);
    EXPECT_EQ(file_bytes(folder / kept_name), "bytes of " + kept_name);
  }
}

// A file that no row names is not proof of unfinished work; without a marker it is left alone. The
// same goes for folders and symbolic links, even under a marker's name, and for a marker-like name
// that a row uses.
TEST_F(Sweep, FilesWithoutAMarkerStayWhetherOrNotARowNamesThem) {
  const auto& ex = library.exercises_folder;
  const auto& tabs = library.tabs_folder;
  fs::create_directories(ex);
  fs::create_directories(tabs);
  // Copies of the library's own naming that no row names (left by an older version, or named by
  // rows of a library since lost), beside one a row names and files of the user's.
  const auto orphan = new_id() + ".gp5", bare = new_id(), named = new_id() + ".gpx";
  const std::string kept_ex[] = {orphan, bare, "readme.txt", "0190A8B2-0000-7000-8000-000000000000.gp5"};
  for (const auto& name : kept_ex) write(ex / name, "mine");
  write(ex / named, named);
  add_exercise(named);
  // Folders and links under copy and marker names.
  const auto folder_like = new_id() + ".gp5", link_like = new_id() + ".gp5";
  fs::create_directories(ex / folder_like);
  // The target is written on the next line; a symbolic link can be made before the file it points
  // to.
  fs::create_symlink(dir / "elsewhere.gp5", ex / link_like);
  write(dir / "elsewhere.gp5", "elsewhere");
  // In Tabs, the user's names without rows, a folder and a link under marker names, the aside files
  // of older versions, and a tab whose own file name looks like a marker.
  const auto marker_folder = marker_name("importing"), marker_link = marker_name("deleting");
  const auto old_aside = "." + new_id() + ".removing", marked_tab = marker_name("importing");
  for (const auto& name : {std::string("song.gp5"), std::string("notes.txt"), old_aside, marked_tab})
    write(tabs / name, "mine");
  // The file's name looks like a marker, but it is this tab's own file, so the row has to win over
  // the name.
  add_tab(marked_tab);
  fs::create_directories(tabs / marker_folder);
  // A sweep that followed this link would find song.gp5 behind a marker's name and, as no row
  // names that file, take it for an unfinished copy.
  fs::create_symlink(tabs / "song.gp5", tabs / marker_link);
  fs::create_directories(ex / marker_folder);

  auto swept = next_open();
  EXPECT_TRUE(swept.problems.empty());
  EXPECT_TRUE(swept.removed.empty());
  for (const auto& name : kept_ex) EXPECT_EQ(file_bytes(ex / name), "mine") << name;
  EXPECT_EQ(file_bytes(ex / named), named);
  EXPECT_TRUE(fs::is_directory(ex / folder_like));
  EXPECT_TRUE(fs::is_directory(ex / marker_folder));
  EXPECT_TRUE(fs::is_symlink(ex / link_like));
  EXPECT_EQ(file_bytes(dir / "elsewhere.gp5"), "elsewhere");
  // The four files written by the loop, the folder and the symbolic link.
  EXPECT_EQ(folder_names(tabs).size(), 6u);
  EXPECT_EQ(file_bytes(tabs / "song.gp5"), "mine");
}

// Sets the cell count of a table's root page to 0, so that the table reads as empty: what a
// damaged page can make of it.
void empty_root_page(const fs::path& file, const std::string& table) {
  RawDb db(file);
  const auto page_size = std::stoll(db.rows("PRAGMA page_size").at(0));
  const auto root = std::stoll(db.rows("SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'").at(0));
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // SQLite numbers its pages from 1, so with 4096-byte pages a root page of 5 starts at (5 - 1) *
  // 4096 = 16384.
  f.seekg((root - 1) * page_size);
  char header[8];
  f.read(header, sizeof header);
  // Any other kind of page would keep its rows on further pages, and clearing the count here would
  // not simply give an empty table.
  ASSERT_EQ(header[0], 0x0D) << table << " is larger than one page";  // a leaf page of a table
  // The number of cells is a two-byte value at offset 3 of the page header. Only that is cleared;
  // the rows' bytes remain in the page but are no longer reached.
  f.seekp((root - 1) * page_size + 3);
  f.write("\0\0", 2);
}

// The files the library made, under every way it makes them, outlive a library file emptied,
// lost or damaged: no record names them any more, and the next open keeps them all.
TEST_F(Sweep, ALibraryEmptiedLostOrDamagedKeepsEveryFile) {
  write(dir / "Song.gp5", "song");
  auto tab = import_tab(library, dir / "Song.gp5", "Song", "", std::nullopt);
  ASSERT_TRUE(tab.ok()) << tab.error().text();
  const ExerciseFields fields{"Ex", "", 120, TabContent{0, std::nullopt, {}}, std::nullopt, std::nullopt};
  auto from_file = create_exercise(library, fields, ExerciseSource{dir / "Song.gp5"});
  ASSERT_TRUE(from_file.ok()) << from_file.error().text();
  auto from_tab = create_exercise(library, fields, ExerciseSource{SourceTab{tab->id}});
  ASSERT_TRUE(from_tab.ok()) << from_tab.error().text();
  ASSERT_TRUE(duplicate_exercise(library, from_file->id).ok());
  ASSERT_TRUE(install_pack_exercises(library, pack()).ok());
  const auto tabs_before = folder_names(library.tabs_folder);
  const auto exercises_before = folder_names(library.exercises_folder);
  ASSERT_EQ(tabs_before.size(), 1u);
  // One exercise from the file, one from the tab, one duplicate and three from the pack.
  ASSERT_EQ(exercises_before.size(), 6u);  // no marker left either

  // Each case starts again from the library and the files as they were made.
  const auto file = dir / kLibraryFileName;
  const auto kept = dir / "kept.sqlite", kept_files = dir / "kept-exercises";
  // Taken before the first case, so that each harm below starts from the same library and not from
  // what the previous case and its sweep left.
  fs::copy_file(file, kept);
  fs::copy(library.exercises_folder, kept_files);
  struct Case {
    const char* what;
    std::function<void()> harm;
  } cases[] = {
      {"emptied", [&] { fs::resize_file(file, 0); }},
      {"deleted", [&] { fs::remove(file); }},
      {"damaged",
       [&] {
         empty_root_page(file, "exercises");
         empty_root_page(file, "tabs");
         // The very queries the sweep reads the rows' names with.
         RawDb db(file);
         // Checks the premise of the case: the tables still answer without an error and merely
         // seem empty. A sweep cannot tell this from a library that truly has no rows, which is
         // why a missing row alone must not cost a file.
         ASSERT_TRUE(db.rows("SELECT file_name FROM exercises WHERE file_name IS NOT NULL").empty());
         ASSERT_TRUE(db.rows("SELECT file_name FROM tabs").empty());
       }},
  };
  for (const auto& c : cases) {
    // Overwriting has to be allowed, since except after the "deleted" case a harmed or newly made
    // library file is in the way.
    fs::copy_file(kept, file, fs::copy_options::overwrite_existing);
    fs::remove_all(library.exercises_folder);
    fs::copy(kept_files, library.exercises_folder);
    c.harm();
    auto swept = next_open();
    EXPECT_TRUE(swept.removed.empty()) << c.what;
    EXPECT_TRUE(swept.problems.empty()) << c.what;
    EXPECT_EQ(folder_names(library.tabs_folder), tabs_before) << c.what;
    EXPECT_EQ(folder_names(library.exercises_folder), exercises_before) << c.what;
  }
}

// Trouble with one folder must not keep the sweep from the other: the problem is reported as text,
// and the stray marker in the Exercises folder is still removed.
TEST_F(Sweep, AFolderThatCannotBeReadIsReportedAndTheOtherStillSwept) {
  write(library.tabs_folder, "a file where the Tabs folder should be");
  fs::create_directories(library.exercises_folder);
  const auto marker = marker_name("importing");
  write(library.exercises_folder / marker, "x");
  auto swept = next_open();
  ASSERT_EQ(swept.problems.size(), 1u);
  // The system's own wording for listing something that is a file. Only that part is compared, so
  // the rest of the message may change.
  EXPECT_NE(swept.problems[0].find("Not a directory"), std::string::npos) << swept.problems[0];
  EXPECT_EQ(swept.removed, std::vector<fs::path>{library.exercises_folder / marker});
  // No folders at all: nothing to say.
  fs::remove(library.tabs_folder);
  fs::remove_all(library.exercises_folder);
  swept = next_open();
  EXPECT_TRUE(swept.problems.empty());
  EXPECT_TRUE(swept.removed.empty());
}

}  // namespace
}  // namespace quav::library
