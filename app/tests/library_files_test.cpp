// The file and folder commands on the user's own files: path kinds, folder listings for imports,
// guarded reads and copies of paths that are no regular file, and the lock they never hold.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/dispatch/dispatch.hpp"
#include "app/library/folder_listing.hpp"
#include "app/tests/library_harness.hpp"

namespace quav::app::testing {
namespace {

namespace fs = std::filesystem;

// The listing's files as "parts joined by /", sorted: the walk keeps the file system's own order.
std::vector<std::string> listed(const FolderFiles& f) {
  std::vector<std::string> out;
  for (const auto& file : f.files) {
    std::string joined;
    // The separator goes in only once something is already joined, so {"Rock", "Live", "song.gp3"}
    // becomes "Rock/Live/song.gp3" with no leading slash.
    for (const auto& p : file.parts) joined += (joined.empty() ? "" : "/") + p;
    out.push_back(joined);
  }
  // The sort compares bytes, so capitals come before small letters: "B.GPX" and "Rock/..." precede
  // "a.gp5". Expected lists have to be written in that order.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh tree in which exactly four files match `tabs`; the other entries each
// give the walk one reason to leave them out. A file added here changes the counts and lists the
// tests below expect.
class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "Music";
    // Nothing else creates `root`, so the tree relies on `put` making the missing parent folders.
    put(root / "a.gp5", "a");
    put(root / "B.GPX", "b");
    put(root / "notes.txt", "n");
    // Only the last extension counts, and here that is "bak".
    put(root / "archive.gp5.bak", "x");
    // The whole name equals a wanted extension, but without a dot it has none.
    put(root / "gp5", "no dot");
    put(root / ".hidden.gp5", "h");
    put(root / "Rock" / "Live" / "song.gp3", "s");
    // The file itself is not hidden and has a wanted extension; it is left out because a folder
    // above it is hidden.
    put(root / ".git" / "objects" / "inside.gp5", "g");
    put(root / "album.gp5" / "track.gp5", "t");  // a folder with a matching name is walked, not listed
    // The byte 0xff never occurs in valid UTF-8, so this name can't be given as text although its
    // extension matches.
    put(root / "bad-\xff.gp5", "not unicode");
    // A walk that followed this link would list the same song again as
    // "link-to-rock/Live/song.gp3".
    fs::create_directory_symlink(root / "Rock", root / "link-to-rock");
    fs::create_symlink(root / "a.gp5", root / "link.gp5");
  }

  TempDir dir;
  fs::path root;
  // Extensions are given in small letters and without the dot; "B.GPX" still matches "gpx".
  const std::vector<std::string> tabs{"gp3", "gp4", "gp5", "gpx", "gp"};
};

TEST_F(FolderListing, FindsTheWantedFilesWithoutHiddenEntriesLinksOrUnreadableNames) {
  auto r = list_folder_files(root, tabs, 500);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->too_many);
  EXPECT_EQ(listed(*r), (std::vector<std::string>{"B.GPX", "Rock/Live/song.gp3", "a.gp5", "album.gp5/track.gp5"}));
  for (const auto& f : r->files) {
    // Rebuilding the path from its parts shows that they are relative to the starting folder and
    // leave none out.
    fs::path expected = root;
    for (const auto& p : f.parts) expected /= p;
    EXPECT_EQ(f.path, expected.string());
  }
}

TEST_F(FolderListing, TheLimitCountsMatchesAndStopsAtTheFirstOneBeyondIt) {
  struct Case {
    std::vector<std::string> extensions;
    std::size_t limit;
    bool too_many;
    std::size_t files;
  } cases[] = {
      {tabs, 4, false, 4},  // exactly the limit: all listed
      {tabs, 3, true, 0},   // one more than the limit: nothing but the verdict
      {tabs, 0, true, 0},      {{"txt"}, 0, true, 0},
      {{"doc"}, 0, false, 0},   // no match: an empty list even with no room
      {{}, 10, false, 0},       // no extension matches nothing
      {{"GP3"}, 10, false, 1},  // letter case aside
  };
  for (const auto& c : cases) {
    auto r = list_folder_files(root, c.extensions, c.limit);
    // Going over the limit is still a successful result; it is told by `too_many`, not by an
    // error.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->too_many, c.too_many) << c.limit;
    EXPECT_EQ(r->files.size(), c.files) << c.limit;
  }
}

TEST_F(FolderListing, TheStartingPathIsFollowedWhenALinkAndNeverListedItself) {
  // The link sits beside `root`, not inside it, so the tree being listed stays the same.
  fs::create_directory_symlink(root, dir.path() / "music-link");
  auto through_link = list_folder_files(dir.path() / "music-link", tabs, 500);
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(through_link->files.size(), 4u);

  auto a_file = list_folder_files(root / "a.gp5", tabs, 500);
  ASSERT_TRUE(a_file.ok());
  // The starting file has a wanted extension and still isn't listed: a path that exists but is no
  // folder gives an empty list, not an error. The dumped text also fixes the order of the JSON
  // keys.
  EXPECT_EQ(folder_files_json(*a_file).dump(), R"({"kind":"files","files":[]})");

  auto missing = list_folder_files(dir.path() / "nowhere", tabs, 500);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "IO error for operation on " + (dir.path() / "nowhere").string() +
                                 ": No such file or directory (os error 2)");
}

TEST_F(FolderListing, AnUnreadableSubfolderIsPassedByAndLogged) {
  // The superuser can read a folder whatever its permission bits say, so the warning would never
  // come.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  fs::permissions(root / "Rock", fs::perms::none);
  // The app is started before the walk so that the warning reaches the log in this profile, which
  // is read below.
  TestApp t(dir.path() / "profile");
  auto r = list_folder_files(root, tabs, 500);
  // Access is given back before the first assertion, because a failing ASSERT leaves the test at
  // once and would leave behind a folder that can't be entered or emptied.
  fs::permissions(root / "Rock", fs::perms::owner_all);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(listed(*r), (std::vector<std::string>{"B.GPX", "a.gp5", "album.gp5/track.gp5"}));
  // The count is of entries that could not be read, here the folder "Rock" alone; the song beneath
  // it is never seen and so not counted.
  EXPECT_NE(slurp(dir.path() / "profile" / "logs" / "Quavelin.log")
                .find("WARN  quavelin_lib::folder_listing: a folder's import passed by 1 entries it could not read"),
            std::string::npos);
}

TEST(PathKinds, LinksAreFollowedAndAnythingButAFileOrFolderIsOther) {
  TempDir dir;
  put(dir.path() / "song.gp5", "x");
  fs::create_directory(dir.path() / "folder");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "folder-link");
  // "gone" is never created, so the link has no target to follow.
  fs::create_symlink(dir.path() / "gone", dir.path() / "broken-link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::vector<fs::path> paths{dir.path() / "song.gp5",    dir.path() / "folder", dir.path() / "folder-link",
                                    dir.path() / "broken-link", dir.path() / "fifo",   "/dev/null",
                                    dir.path() / "none"};
  // There is one answer for each path, in the order given; a broken link or a missing path gives
  // "other" and does not fail the whole call.
  EXPECT_EQ(classify_paths(paths),
            (std::vector<std::string>{"file", "folder", "folder", "other", "other", "other", "other"}));
}

// Paths the user names that are no regular file: none of them blocks a command, and the library is
// free again at once.
TEST(UserFiles, AFifoOrADeviceIsRefusedAtOnceAndNeverHoldsTheLibrary) {
  LibraryApp a;
  const fs::path fifo = a.profile() / "pipe.gp5";
  // No writer ever opens this pipe, so an ordinary blocking open for reading would wait forever.
  // /dev/zero is the opposite case: it opens at once, but reading it to the end would never
  // finish.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fields = R"({"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}})";
  struct Case {
    std::string command, args, answer;
    // Reading announces nothing, while the creating and importing commands are expected to leave
    // one event even when they are refused.
    std::size_t events;
  } cases[] = {
      {"library_read_file", R"({"path":)" + json_text(fifo) + "}", "rejected: library file: not a regular file", 0},
      {"library_read_file", R"({"path":"/dev/zero"})", "rejected: library file: not a regular file", 0},
      {"library_create_exercise", R"({"fields":)" + fields + R"(,"source":{"path":)" + json_text(fifo) + "}}",
       "rejected: library file: not a regular file", 1},
      {"library_create_exercise", R"({"fields":)" + fields + R"(,"source":{"path":"/dev/zero"}})",
       "rejected: library file: not a regular file", 1},
      {"library_import_tab", R"({"path":)" + json_text(fifo) + R"(,"title":"Song","artist":""})",
       "rejected: library file: not a regular file", 1},
      {"library_create_exercise", R"({"fields":)" + fields + R"(,"source":{"path":)" + json_text(a.profile()) + "}}",
       "rejected: it\u2019s a folder, not a file", 1},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto called = a.call(c.command, c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.command;
    EXPECT_EQ(shown(called.answer), c.answer) << c.command << " " << c.args;
    EXPECT_EQ(called.events_after, c.events) << c.command;
    EXPECT_FALSE(a.state()->library.is_poisoned());
    // A further command after each refusal shows that the library still answers, and the empty
    // list that nothing odd was left in it.
    EXPECT_EQ(shown(a.call("library_tunings").answer), "[]");
  }
  // Nothing was left behind by the refused copies.
  for (const char* folder : {"Exercises", "Tabs"}) {
    // The folder may not have been created at all, and `fs::is_empty` throws on a path that
    // doesn't exist.
    if (fs::exists(a.data() / folder)) {
      EXPECT_TRUE(fs::is_empty(a.data() / folder)) << folder;
    }
  }
}

// A NUL would end the path early at the system call and name another file.
TEST(UserFiles, APathWithANulCharacterIsRefusedBeforeAnyFileIsOpened) {
  LibraryApp a;
  // This is the file a path cut short at the NUL would name, so it has to exist for a wrong read
  // to be possible.
  put(a.profile() / "private", "not for the page");
  // The NUL is added as a counted string, since a literal such as "\0.gp5" would be taken as empty
  // when read up to its first NUL.
  const std::string cut = json_text((a.profile() / "private").string() + std::string(1, '\0') + ".gp5");
  const std::string fields = R"({"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}})";
  struct Case {
    // `key` is the top-level argument named in the error: for a path nested in "source" that is
    // "source", and for a list it is "paths".
    std::string command, args, key;
  } cases[] = {
      {"library_read_file", R"({"path":)" + cut + "}", "path"},
      {"library_path_kinds", R"({"paths":[)" + cut + "]}", "paths"},
      {"library_folder_files", R"({"path":)" + cut + R"(,"extensions":["gp5"],"limit":5})", "path"},
      {"library_import_tab", R"({"path":)" + cut + R"(,"title":"T","artist":""})", "path"},
      {"library_create_exercise", R"({"fields":)" + fields + R"(,"source":{"path":)" + cut + "}}", "source"},
  };
  for (const auto& c : cases) {
    auto called = a.call(c.command, c.args);
    const std::string answer = shown(called.answer);
    // The start and the end of the message are checked separately, so the test does not depend on
    // how the NUL between them is shown.
    EXPECT_TRUE(answer.starts_with("rejected: invalid args `" + c.key + "` for command `" + c.command +
                                   "`: invalid value: string \"" + (a.profile() / "private").string()))
        << answer;
    EXPECT_TRUE(answer.ends_with(".gp5\", expected a path without NUL characters")) << answer;
    // Even the import and create commands leave no event here, unlike their refusals in the pipe
    // test: the arguments are turned down before the command's own work starts.
    EXPECT_EQ(called.events_after, 0u) << c.command;
  }
}

TEST(UserFiles, ReadsAndCopiesStopAtOneHundredMegabytes) {
  LibraryApp a;
  const fs::path at_limit = a.profile() / "at-limit.gp";
  const fs::path over = a.profile() / "over.gp";
  put(at_limit, "");
  put(over, "");
  // The limit is 100 * 1024 * 1024 = 104857600 bytes and is itself allowed; the second file is one
  // byte larger. Resizing sets the length without writing the content out.
  fs::resize_file(at_limit, 104857600);
  fs::resize_file(over, 104857601);

  auto read = a.call("library_read_file", R"({"path":)" + json_text(at_limit) + "}");
  ASSERT_EQ(read.answer.kind, shell::Answer::Kind::Bytes);
  EXPECT_EQ(read.answer.bytes.size(), 104857600u);
  const std::string too_large = "it\u2019s over 100 MB, larger than any Guitar Pro file";
  EXPECT_EQ(shown(a.call("library_read_file", R"({"path":)" + json_text(over) + "}").answer), "rejected: " + too_large);

  const std::string fields = R"({"name":"Big","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}})";
  EXPECT_EQ(shown(a.call("library_create_exercise",
                         R"({"fields":)" + fields + R"(,"source":{"path":)" + json_text(over) + "}}")
                      .answer),
            "rejected: " + too_large);
  EXPECT_EQ(
      shown(a.call("library_import_tab", R"({"path":)" + json_text(over) + R"(,"title":"Big","artist":""})").answer),
      "rejected: " + too_large);
}

TEST(ExerciseFiles, StoredNamesKeepTheSourceExtensionAsWritten) {
  LibraryApp a;
  // The suffix starts at the last dot, so "a.b.gp" gives ".gp". A dot that opens the name starts
  // no extension, and "song." keeps its lone dot.
  struct Case {
    const char* source;
    const char* suffix;  // after the new id
  } cases[] = {{"Song.GP5", ".GP5"}, {"a.b.gp", ".gp"}, {"riff", ""}, {".gp5", ""}, {"song.", "."}};
  const std::string fields = R"({"name":"Riff","instructions":"","targetBpm":100,"content":{"type":"tab","track":0}})";
  for (const auto& c : cases) {
    // The content differs for each source, so reading the exercise back proves that the right file
    // was copied.
    put(a.profile() / "sources" / c.source, std::string("content of ") + c.source);
    auto created = a.call("library_create_exercise", R"({"fields":)" + fields + R"(,"source":{"path":)" +
                                                         json_text(a.profile() / "sources" / c.source) + "}}");
    ASSERT_EQ(created.answer.kind, shell::Answer::Kind::Json) << shown(created.answer);
    // The id is made anew for each exercise, so the expected file name has to be built from the
    // answer.
    const auto id = created.answer.json["id"].get<std::string>();
    EXPECT_EQ(created.answer.json["fileName"], id + c.suffix) << c.source;
    EXPECT_EQ(shown(a.call("library_read_exercise", R"({"id":")" + id + "\"}").answer),
              std::string("bytes: content of ") + c.source);
  }
}

TEST(LibraryTasks, FileWorkRunsOffTheMainThreadAndListingsOnTheBlockingPool) {
  // Only the commands that leave the main thread are listed; any other "library_" command is
  // expected to be `Exec::Main`. A new one that runs elsewhere needs an entry here.
  const std::map<std::string, Exec> expected{
      {"library_read_file", Exec::Task},       {"library_read_tab", Exec::Task},
      {"library_import_tab", Exec::Task},      {"library_read_exercise", Exec::Task},
      {"library_create_exercise", Exec::Task}, {"library_duplicate_exercise", Exec::Task},
      {"library_path_kinds", Exec::Blocking},  {"library_folder_files", Exec::Blocking},
  };
  for (const auto& c : command_table()) {
    if (!c.name.starts_with("library_")) continue;
    auto it = expected.find(std::string(c.name));
    EXPECT_EQ(c.exec, it == expected.end() ? Exec::Main : it->second) << c.name;
  }
}

}  // namespace
}  // namespace quav::app::testing
