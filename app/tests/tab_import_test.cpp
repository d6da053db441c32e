// Importing and reading back tabs through the dispatcher on a real library, and the encoding guess
// as the page calls it.
#include <unistd.h>

#include <algorithm>

#include "app/dispatch/dispatch.hpp"
#include "app/tests/library_harness.hpp"

namespace quav::app::testing {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory is listed in no fixed order, and the callers compare against a
// written-out list. A folder that does not exist gives an empty list, the same as an empty folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The artist is two spaces in every request; the first test expects it back as an empty string, so
// blanks must be trimmed on import.
std::string import_args(const fs::path& path, const std::string& title) {
  return R"({"path":)" + json_text(path) + R"(,"title":)" + json_text(title) + R"(,"artist":"  "})";
}

TEST(TabImport, TheCopyKeepsItsNameAndReadsBackByteForByte) {
  LibraryApp a;
  std::string bytes;
  // As 31 is odd, each run of 256 bytes holds every byte value once, zero and line ends included,
  // so a text-mode copy or one that stops at a zero would show. At 70000 bytes the file is also
  // longer than a single 64 KiB buffer.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 31 % 256);
  put(a.profile() / "in" / "Song.gp5", bytes);
  put(a.profile() / "in" / "other" / "song.GP5", "second");
  auto first = a.call("library_import_tab", import_args(a.profile() / "in" / "Song.gp5", " Song "));
  ASSERT_EQ(first.answer.kind, shell::Answer::Kind::Json) << shown(first.answer);
  EXPECT_EQ(normalised(first.answer.json.dump()),
            R"({"id":"<id>","folderId":null,"title":"Song","artist":"","fileName":"Song.gp5","favorite":false,)"
            R"("createdAt":<t>,"lastPlayedAt":null,"shownTrack":null,"practice":{"speedPercent":100,"countIn":false,)"
            R"("click":false,"loopOn":false,"loopBars":null,"trackVolumes":[],"clickVolume":100},"notes":"",)"
            R"("trackSounds":[],"retuning":null})");
  EXPECT_EQ(first.events_after, 1u);
  auto second = a.call("library_import_tab", import_args(a.profile() / "in" / "other" / "song.GP5", "Song"));
  // The name differs from the first only in case and still counts as taken. The number goes before
  // the extension, which keeps its capitals.
  EXPECT_EQ(second.answer.json["fileName"], "song (2).GP5");
  EXPECT_EQ(names_in(a.data() / "Tabs"), (std::vector<std::string>{"Song.gp5", "song (2).GP5"}));

  const std::string id = first.answer.json["id"];
  auto read = a.call("library_read_tab", R"({"id":)" + json_text(id) + "}");
  ASSERT_EQ(read.answer.kind, shell::Answer::Kind::Bytes);
  // Built from iterators rather than as a C string, since the bytes contain zeros.
  EXPECT_EQ(std::string(read.answer.bytes.begin(), read.answer.bytes.end()), bytes);
  EXPECT_EQ(read.events_after, 0u);
}

TEST(TabImport, RefusedSourcesLeaveNothingAndTellThePage) {
  LibraryApp a;
  fs::create_directories(a.profile() / "a folder.gp5");
  // Opening a pipe for plain reading blocks while it has no writer, so an import that did so would
  // hang here instead of being refused.
  const fs::path fifo = a.profile() / "pipe.gp5";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string answer;
  } cases[] = {
      {a.profile() / "a folder.gp5", "rejected: it\u2019s a folder, not a file"},
      {fifo, "rejected: library file: not a regular file"},
      {"/dev/null", "rejected: library file: not a regular file"},
      {a.profile() / "missing.gp5", "rejected: library file: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto called = a.call("library_import_tab", import_args(c.path, "Song"));
    EXPECT_EQ(shown(called.answer), c.answer) << c.path;
    // A refusal sends one event, just as a successful import does.
    EXPECT_EQ(called.events_after, 1u) << c.path;
  }
  EXPECT_TRUE(names_in(a.data() / "Tabs").empty());
  EXPECT_EQ(shown(a.call("library_tabs").answer), R"({"tabs":[],"folders":[]})");
}

TEST(TabReading, FilesThatAreGoneFoldersOrTooLargeAreReadErrors) {
  LibraryApp a;
  put(a.profile() / "Song.gp5", "x");
  auto imported = a.call("library_import_tab", import_args(a.profile() / "Song.gp5", "Song")).answer.json;
  const std::string id = imported["id"];
  const fs::path file = a.data() / "Tabs" / "Song.gp5";
  // Asks for the same id anew on each call, so the answer follows whatever stands at the file's
  // path at that moment.
  auto read = [&] { return shown(a.call("library_read_tab", R"({"id":)" + json_text(id) + "}").answer); };

  // 104857600 is 100 * 1024 * 1024, the largest size still read; one byte more is refused.
  fs::resize_file(file, 104857600);
  EXPECT_EQ(read().size(), std::string("bytes: ").size() + 104857600u);
  fs::resize_file(file, 104857601);
  EXPECT_EQ(read(),
            "rejected: {\"missing\":false,\"message\":\"it\u2019s over 100 MB, larger than any Guitar Pro file\"}");
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(read(), "rejected: {\"missing\":false,\"message\":\"it\u2019s a folder, not a file\"}");
  fs::remove(file);
  // Only a file that is gone sets missing to true; the folder and the oversized file are errors
  // with missing false.
  EXPECT_EQ(read(), R"(rejected: {"missing":true,"message":"library file: No such file or directory"})");
}

TEST(TabTextEncoding, TheRawSampleIsNamedAndTheGuessLogged) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup().ok());
  // The first two bytes already rule out UTF-8: 0xcf must be followed by a byte from 0x80 to 0xbf,
  // and 0xee is not one.
  const std::string cp1251 =
      "\xcf\xee\xe6\xe5\xeb\xe0\xe9 \xec\xed\xe5 \xf3\xe4\xe0\xf7\xe8 \xe2 \xe1\xee\xfe, "
      "\xcf\xee\xe6\xe5\xeb\xe0\xe9 \xec\xed\xe5 \xf3\xe4\xe0\xf7\xe8 \xe2 \xe1\xee\xfe";
  EXPECT_EQ(shown(t.call_bytes("tab_text_encoding", std::vector<std::uint8_t>(cp1251.begin(), cp1251.end()))),
            "\"windows-1251\"");
  EXPECT_EQ(shown(t.call_bytes("tab_text_encoding", {})), "\"UTF-8\"");
  // An empty byte sample gets a guess, but an empty JSON object is refused because of its kind.
  EXPECT_EQ(shown(t.call("tab_text_encoding", nlohmann::ordered_json::object())),
            "rejected: the sample is not raw bytes");
  const auto log = slurp(dir.path() / "logs" / "Quavelin.log");
  EXPECT_NE(log.find("INFO  quavelin_lib::tab_text: tab text read as windows-1251"), std::string::npos) << log;
}

}  // namespace
}  // namespace quav::app::testing
