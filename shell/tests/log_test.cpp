/*
 * Checks log output from the text of a single line up to the process-wide logger. The format,
 * cleaning and truncation tests pass fixed input to text functions and compare whole strings, so
 * they touch no disk. The rotation tests go through LogFolder, which supplies a temporary folder
 * and a clock set by hand: they plant files, open the log and compare what the folder holds
 * afterwards. The tests that call Logger::init change state shared by the whole process, so they
 * install a LoggerReset first.
 */
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/tests/temp_dir.hpp"

namespace quav::shell {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Adds the time of day to a calendar day counted from the epoch, so the result does not depend on
// the machine's time zone. The parts are not checked for range.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The spaces belong to the replacement text: one line feed turns into five bytes, a three-byte
// arrow with a space on either side.
const std::string kArrow = " \xE2\x86\xB5 ";

// ---- line format ----

TEST(LogLine, TimeLevelTargetAndMessageInFixedColumns) {
  auto t = utc(2025, 3, 7, 9, 5, 2) + milliseconds(999);  // fractions are dropped, never rounded up
  // The level is padded to five characters so that targets line up: WARN and INFO are followed by
  // two spaces, the five-letter levels by one.
  struct Case {
    LogLevel level;
    const char* expected;
  } cases[] = {
      {LogLevel::Error, "2025-03-07T09:05:02Z ERROR quavelin_lib::x: m"},
      {LogLevel::Warn, "2025-03-07T09:05:02Z WARN  quavelin_lib::x: m"},
      {LogLevel::Info, "2025-03-07T09:05:02Z INFO  quavelin_lib::x: m"},
      {LogLevel::Debug, "2025-03-07T09:05:02Z DEBUG quavelin_lib::x: m"},
      {LogLevel::Trace, "2025-03-07T09:05:02Z TRACE quavelin_lib::x: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(t, c.level, "quavelin_lib::x", "m", std::nullopt), c.expected);
}

// A record must stay on one physical line, because readers of the log split it at line feeds.
TEST(LogLine, LineFeedsBecomeArrowsAndCarriageReturnsStay) {
  auto t = utc(2025, 1, 1, 0, 0, 0);
  std::string prefix = "2025-01-01T00:00:00Z INFO  t: ";
  EXPECT_EQ(format_log_line(t, LogLevel::Info, "t", "a\nb\nc", std::nullopt),
            prefix + "a" + kArrow + "b" + kArrow + "c");
  // A line feed at the very end is replaced like the others, not trimmed, so the line ends in the
  // arrow's trailing space.
  EXPECT_EQ(format_log_line(t, LogLevel::Info, "t", "end\n", std::nullopt), prefix + "end" + kArrow);
  // Only the line feed of a CRLF pair is replaced; the carriage return stays in front of the
  // arrow.
  EXPECT_EQ(format_log_line(t, LogLevel::Info, "t", "a\r\nb\r\n", std::nullopt),
            prefix + "a\r" + kArrow + "b\r" + kArrow);
}

// The same path is given as target and inside the message. The target comes through unchanged,
// while the message loses the user name even though no home folder is passed.
TEST(LogLine, OnlyTheMessageIsCleaned) {
  auto line =
      format_log_line(utc(2025, 1, 1, 0, 0, 0), LogLevel::Warn, "/Users/bob", "open /Users/bob/x", std::nullopt);
  EXPECT_EQ(line, "2025-01-01T00:00:00Z WARN  /Users/bob: open /Users/\xE2\x80\xA6/x");
}

TEST(LogLine, TimeTexts) {
  EXPECT_EQ(format_utc_time(utc(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");
  // This form goes into the names of rotated files. It has no colons, and its fixed-width fields
  // from year to second make name order equal time order.
  EXPECT_EQ(rotation_time_text(utc(2025, 3, 2, 14, 5, 9)), "2025-03-02_14-05-09");
  EXPECT_EQ(rotation_time_text(utc(2025, 3, 2, 14, 5, 9) + milliseconds(999)), "2025-03-02_14-05-09");
}

// ---- path cleaning ----

TEST(RedactUserPaths, Table) {
  const std::string E = "\xE2\x80\xA6";  // …
  const std::optional<std::string_view> alice = "C:\\Users\\alice";
  // Each row shows two steps. First the given home folder becomes "~", unless a name character
  // follows it; then the name after \Users\, /Users/ or /home/ becomes an ellipsis. Matching is
  // case-sensitive, and a space or an invalid byte ends a name. An empty name, as after a doubled
  // backslash, leaves the text alone. Public is kept only in the backslash form and Shared only in
  // the slash form.
  struct Case {
    std::string in;
    std::optional<std::string_view> folder;
    std::string out;
  } cases[] = {
      {"C:\\Users\\alice\\Music\\scales.gp5", alice, "~\\Music\\scales.gp5"},
      {"D:\\Users\\bob\\x and /Users/bob/x", alice, "D:\\Users\\" + E + "\\x and /Users/" + E + "/x"},
      {"C:\\Users\\Public\\x /Users/Shared/x", alice, "C:\\Users\\Public\\x /Users/Shared/x"},
      {"/Users/Public/x C:\\Users\\Shared\\x", alice, "/Users/" + E + "/x C:\\Users\\" + E + "\\x"},
      // followed by a name character: a longer name, left to the second step
      {"C:\\Users\\alice2\\x", alice, "C:\\Users\\" + E + "\\x"},
      {"/home/bob/x and /home/alice/y", "/home/alice", "/home/" + E + "/x and ~/y"},
      {"at C:\\Users\\alice", alice, "at ~"},
      {"C:\\Users\\alice.old\\x", alice, "C:\\Users\\" + E + "\\x"},
      {"c:\\users\\alice\\x", alice, "c:\\users\\alice\\x"},
      {"C:\\Users\\John Smith\\x", std::nullopt, "C:\\Users\\" + E + " Smith\\x"},
      {"/Users/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/x", std::nullopt, "/Users/" + E + "/x"},  // Cyrillic
      {"/Users/\xE7\x8E\x8B\xE4\xBC\x9F/x", std::nullopt, "/Users/" + E + "/x"},          // Chinese
      {"/Users/\xD9\xA3x/y", std::nullopt, "/Users/" + E + "/y"},                         // Arabic-Indic digit
      {"\\Users\\", std::nullopt, "\\Users\\"},
      {"\\Users\\ x", std::nullopt, "\\Users\\ x"},
      {"\\Users\\\\x", std::nullopt, "\\Users\\\\x"},
      {"C:\\\\Users\\\\alice", std::nullopt, "C:\\\\Users\\\\alice"},
      {"two ~ C:\\Users\\alice C:\\Users\\alice;", alice, "two ~ ~ ~;"},
      {"/home/alice/x and /home/alice", std::optional<std::string_view>("/home/alice"), "~/x and ~"},
      {"nothing here", std::optional<std::string_view>(""), "nothing here"},
      {"bad \xFF bytes /Users/b\xFFob", std::nullopt, "bad \xFF bytes /Users/" + E + "\xFFob"},
  };
  // For example, with the folder /home/alice, "/home/alice/y" turns into "~/y" in the first step,
  // and "/home/bob/x" loses only "bob" in the second. The input is printed on failure because the
  // rows share this one check.
  for (const auto& c : cases) EXPECT_EQ(redact_user_paths(c.in, c.folder), c.out) << c.in;
}

// The limit counts characters, and the ellipsis comes on top of it. Four two-byte letters with a
// limit of 3 keep six bytes and gain the three-byte ellipsis, so no letter is split.
TEST(TruncateText, CutsByCharactersNotBytes) {
  const std::string E = "\xE2\x80\xA6";
  const std::string u = "\xC3\xBC";  // ü, two bytes
  EXPECT_EQ(truncate_text("abcde", 5), "abcde");
  EXPECT_EQ(truncate_text("abcdef", 5), "abcde" + E);
  EXPECT_EQ(truncate_text(u + u + u, 3), u + u + u);
  EXPECT_EQ(truncate_text(u + u + u + u, 3), u + u + u + E);
  // With a limit of 0, empty text stays empty because nothing was cut; any other text shrinks to
  // the ellipsis alone.
  EXPECT_EQ(truncate_text("", 0), "");
  EXPECT_EQ(truncate_text("a", 0), E);
}

// ---- rotation ----

struct LogFolder {
  // Must stay declared before folder, whose initialiser calls dir.path().
  TempDir dir;
  fs::path folder = dir.path() / "logs";
  // Tests move time by changing this field. It stands still otherwise, so names of rotated files
  // can be predicted to the second.
  system_clock::time_point now = utc(2025, 3, 2, 14, 5, 9);

  // The clock reads now through this object at each call, so a change reaches a log file that is
  // already open. The LogFolder must therefore outlive that file and must not be moved.
  RotatingLogFile::Clock clock() {
    return [this] { return now; };
  }
  std::unique_ptr<RotatingLogFile> open() { return RotatingLogFile::open(folder, "Quavelin", clock()); }
  // Folders are listed as well as files, and the set makes the comparison independent of directory
  // order. The folder has to exist, or the iterator throws.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  // Creates the folder first, since opening an output stream does not. An existing file of that
  // name is overwritten.
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    write_text(folder / name, text);
  }
};

// Here put has already made the nested folder and a log with content, so opening must append to it
// rather than truncate it.
TEST(LogRotation, CreatesTheFolderAndAppendsLines) {
  LogFolder f;
  f.folder = f.dir.path() / "a" / "b" / "logs";
  f.put("Quavelin.log", "old\n");
  auto file = f.open();
  ASSERT_TRUE(file);
  file->write_line("one");
  file->write_line("two");
  EXPECT_EQ(read_text(f.folder / "Quavelin.log"), "old\none\ntwo\n");
  // The size includes what was there before opening: three lines of four bytes each, line feeds
  // counted.
  EXPECT_EQ(file->size(), 12u);
}

// Pins both edges of the limit of 1,000,000 bytes. Opening rotates a file that has reached the
// limit, while writing rotates only when the new line would go past it.
TEST(LogRotation, AFullFileIsRotatedAtStartButOneByteLessIsNot) {
  LogFolder full;
  full.put("Quavelin.log", std::string(1'000'000, 'x'));
  // The returned file is closed again at the end of this statement, so the checks below see what
  // opening alone did.
  ASSERT_TRUE(full.open());
  EXPECT_EQ(full.names(), (std::set<std::string>{"Quavelin.log", "Quavelin_2025-03-02_14-05-09.log"}));
  EXPECT_EQ(fs::file_size(full.folder / "Quavelin.log"), 0u);
  EXPECT_EQ(fs::file_size(full.folder / "Quavelin_2025-03-02_14-05-09.log"), 1'000'000u);

  LogFolder almost;
  almost.put("Quavelin.log", std::string(999'999, 'x'));
  auto file = almost.open();
  ASSERT_TRUE(file);
  EXPECT_EQ(almost.names(), (std::set<std::string>{"Quavelin.log"}));
  file->write_line("");  // a bare line feed fills it to exactly the limit
  EXPECT_EQ(almost.names(), (std::set<std::string>{"Quavelin.log"}));
  EXPECT_EQ(fs::file_size(almost.folder / "Quavelin.log"), 1'000'000u);
  // Two more bytes would make 1,000,002, so the full file is moved away first and the line starts
  // the new one. A line is never split over two files.
  file->write_line("y");  // would go past: rotated first
  EXPECT_EQ(almost.names(), (std::set<std::string>{"Quavelin.log", "Quavelin_2025-03-02_14-05-09.log"}));
  EXPECT_EQ(read_text(almost.folder / "Quavelin.log"), "y\n");
}

// Old files are removed at opening even when the current log is small and needs no rotation. Days
// 1 and 2 go, and the current log does not count towards the three.
TEST(LogRotation, FiveRotatedFilesAtStartLeaveTheThreeNewest) {
  LogFolder f;
  for (int day = 1; day <= 5; ++day) f.put("Quavelin_2025-01-0" + std::to_string(day) + "_00-00-00.log", "r");
  f.put("Quavelin.log", "current\n");
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.names(), (std::set<std::string>{"Quavelin.log", "Quavelin_2025-01-03_00-00-00.log",
                                              "Quavelin_2025-01-04_00-00-00.log", "Quavelin_2025-01-05_00-00-00.log"}));
  EXPECT_EQ(read_text(f.folder / "Quavelin.log"), "current\n");
}

// The file rotated during this opening counts as one of the three, so only days 4 and 5 remain
// from the old ones.
TEST(LogRotation, AFullFileWithFiveRotatedKeepsTwoOldPlusTheNewOne) {
  LogFolder f;
  for (int day = 1; day <= 5; ++day) f.put("Quavelin_2025-01-0" + std::to_string(day) + "_00-00-00.log", "r");
  f.put("Quavelin.log", std::string(1'000'000, 'x'));
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.names(), (std::set<std::string>{"Quavelin.log", "Quavelin_2025-01-04_00-00-00.log",
                                              "Quavelin_2025-01-05_00-00-00.log", "Quavelin_2025-03-02_14-05-09.log"}));
}

// The planted name carries the same second as the fixed clock. The earlier file steps aside to
// .bak and the new rotation takes the plain name, so neither content is lost.
TEST(LogRotation, ANameClashMovesTheOlderFileToBak) {
  LogFolder f;
  f.put("Quavelin_2025-03-02_14-05-09.log", "earlier rotation in the same second");
  f.put("Quavelin.log", std::string(1'000'000, 'x'));
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.names(), (std::set<std::string>{"Quavelin.log", "Quavelin_2025-03-02_14-05-09.log",
                                              "Quavelin_2025-03-02_14-05-09.log.bak"}));
  EXPECT_EQ(read_text(f.folder / "Quavelin_2025-03-02_14-05-09.log.bak"), "earlier rotation in the same second");
  EXPECT_EQ(fs::file_size(f.folder / "Quavelin_2025-03-02_14-05-09.log"), 1'000'000u);
}

// The clock starts at 14:05:09 and moves on after each batch. The first batch fills the file
// without rotating; the next four rotate at seconds 10 to 13, and the last line rotates at 14. Of
// these five files the newest three, 12 to 14, remain.
TEST(LogRotation, RotationsDuringARunKeepAtMostThreeRotatedFiles) {
  LogFolder f;
  auto file = f.open();
  ASSERT_TRUE(file);
  const std::string line(99'999, 'z');  // ten lines of 100,000 bytes fill the file exactly
  for (int rotation = 0; rotation < 5; ++rotation) {
    for (int i = 0; i < 10; ++i) file->write_line(line);
    // Without this step all rotations would want the same name and run into the .bak handling
    // instead.
    f.now += seconds(1);
  }
  file->write_line("last");  // each batch after the first rotates at its first line, a second later
  auto names = f.names();
  EXPECT_EQ(names, (std::set<std::string>{"Quavelin.log", "Quavelin_2025-03-02_14-05-12.log",
                                          "Quavelin_2025-03-02_14-05-13.log", "Quavelin_2025-03-02_14-05-14.log"}));
  EXPECT_EQ(read_text(f.folder / "Quavelin.log"), "last\n");
  for (const auto& n : names) {
    if (n == "Quavelin.log") continue;
    EXPECT_EQ(fs::file_size(f.folder / n), 1'000'000u) << n;
  }
}

TEST(LogRotation, OnlyFilesOfTheRotatedPatternAreCountedOrDeleted) {
  LogFolder f;
  for (int day = 1; day <= 4; ++day) f.put("Quavelin_2025-01-0" + std::to_string(day) + "_00-00-00.log", "r");
  // Each name misses the pattern in one way: no underscore part, another prefix, another
  // extension, a hyphen for the underscore, or an ending after .log.
  const std::set<std::string> others = {"Quavelin.log.bak", "Other_2020.log", "Quavelin_2020.txt", "Quavelin-2020.log",
                                        "Quavelin_2025-01-01_00-00-00.log.bak"};
  for (const auto& n : others) f.put(n, "keep");
  // Its name fits the pattern and sorts before the dated files, so it would be the first to go if
  // folders were taken for rotated files.
  fs::create_directories(f.folder / "Quavelin_0000.log");  // a folder, not a file
  ASSERT_TRUE(f.open());
  auto names = f.names();
  for (const auto& n : others) EXPECT_TRUE(names.count(n)) << n;
  EXPECT_TRUE(names.count("Quavelin_0000.log"));
  // Four real rotated files are one too many, so just the oldest is deleted and day 2 stays.
  EXPECT_FALSE(names.count("Quavelin_2025-01-01_00-00-00.log"));
  EXPECT_TRUE(names.count("Quavelin_2025-01-02_00-00-00.log"));
}

// Opening reports failure by a null pointer, not an exception. The three cases are a file in the
// folder's place, a file as its parent, and an empty path.
TEST(LogRotation, AFolderThatCannotBeMadeGivesNoFile) {
  LogFolder f;
  write_text(f.dir.path() / "blocker", "a file where the folder should be");
  EXPECT_FALSE(RotatingLogFile::open(f.dir.path() / "blocker", "Quavelin", f.clock()));
  EXPECT_FALSE(RotatingLogFile::open(f.dir.path() / "blocker" / "logs", "Quavelin", f.clock()));
  EXPECT_FALSE(RotatingLogFile::open(fs::path(), "Quavelin", f.clock()));
}

// ---- the process logger ----

struct LoggerReset {
  // Runs in a destructor so that the logger is also reset when a failed ASSERT leaves the test
  // early.
  ~LoggerReset() { Logger::reset(); }
};

TEST(Logger, WritesFormattedCleanedLinesAtInfoAndAbove) {
  LoggerReset reset;
  TempDir dir;
  // The third argument is the home folder that messages show as "~".
  Logger::init(dir.path() / "logs", "Quavelin", "/home/alice");
  ASSERT_EQ(Logger::log_folder(), dir.path() / "logs");
  log_info("quavelin_lib::a", "opened /home/alice/tabs/x.gp5\nnext");
  log_warn("quavelin_lib::b", "w");
  log_error("quavelin_lib::c", "e");
  // Debug and trace lie below the info threshold, so these two calls must add no lines; the count
  // of three below proves it.
  log_debug("quavelin_lib::d", "dropped");
  log_trace("quavelin_lib::e", "dropped");
  std::string text = read_text(dir.path() / "logs" / "Quavelin.log");
  std::vector<std::string> lines;
  // Collects only text that ends in a line feed, so an unfinished last line would be missing from
  // the count.
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  // This has to be an ASSERT, because the checks below index the first three lines.
  ASSERT_EQ(lines.size(), 3u) << text;
  // the time is the current one; everything after it is fixed
  EXPECT_EQ(lines[0].substr(20), " INFO  quavelin_lib::a: opened ~/tabs/x.gp5" + kArrow + "next");
  EXPECT_EQ(lines[1].substr(20), " WARN  quavelin_lib::b: w");
  EXPECT_EQ(lines[2].substr(20), " ERROR quavelin_lib::c: e");
  // The time text takes up positions 0 to 19, which is why the comparisons above start at 20. Its
  // two fixed letters are checked here.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][19], 'Z');
}

// Covers an empty path and a path already taken by a file. Logging must then do nothing at all,
// neither throwing nor writing elsewhere.
TEST(Logger, WithoutAFolderRecordsGoNowhere) {
  LoggerReset reset;
  TempDir dir;
  write_text(dir.path() / "blocker", "x");
  for (const fs::path& folder : {fs::path(), dir.path() / "blocker"}) {
    Logger::init(folder, "Quavelin", std::nullopt);
    EXPECT_FALSE(Logger::log_folder());
    log_error("t", "nowhere");
  }
  EXPECT_EQ(read_text(dir.path() / "blocker"), "x");
  // The blocker is the single entry, so no log file was created beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Each thread repeats a letter of its own, so a line mixed from two threads would contain two
// letters. The 1,600 lines of 81 bytes come to about 130 kB, far below the rotation limit, so they
// all stay in one file.
TEST(Logger, LinesFromManyThreadsStayWhole) {
  LoggerReset reset;
  TempDir dir;
  Logger::init(dir.path(), "Quavelin", std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_info("t", std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::string text = read_text(dir.path() / "Quavelin.log");
  std::size_t count = 0;
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1, ++count) {
    // The message starts at 30: 20 characters of time, 7 for the padded level with its spaces, and
    // 3 for "t: ".
    std::string msg = text.substr(pos, nl - pos).substr(30);
    ASSERT_EQ(msg, std::string(50, msg[0]));
  }
  EXPECT_EQ(count, 1600u);
}

TEST(Logger, HomeForRedaction) {
  const char* saved = std::getenv("HOME");
  // Copied now because later setenv calls may invalidate the pointer from getenv. After that,
  // saved serves only to tell whether HOME was set.
  std::string keep = saved ? saved : "";
  struct Case {
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {{"/home/alice", "/home/alice"},
               {"/home/alice/", "/home/alice"},
               {"", std::nullopt},
               {"/home/\xFF", std::nullopt},
               {"/home/alice//", "/home/alice"},
               // "/" would make every path "~"; a relative value names no folder
               {"/", std::nullopt},
               {"//", std::nullopt},
               {"home/alice", std::nullopt}};
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    EXPECT_EQ(Logger::home_for_redaction(), c.expected) << c.home;
  }
  // An unset HOME is a different case from the empty one in the table, and both must give nothing.
  unsetenv("HOME");
  EXPECT_EQ(Logger::home_for_redaction(), std::nullopt);
  // If HOME was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace quav::shell
