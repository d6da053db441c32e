// What's New: the debt decided at start, the notes chosen from the feed's index, and the seen file.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"
#include "net/test_support/https_server.hpp"
#include "updates/marker.hpp"
#include "updates/whats_new.hpp"

namespace quav::updates {
namespace {

// Plays the feed's notes files. A path with no entry gives an empty optional, meaning the feed
// lacks the file; an entry may hold a text or an error. `asked` keeps the order of requests. The
// function returned holds `this`, so a Notes must outlive it.
struct Notes {
  std::map<std::string, Result<std::optional<std::string>>> files;
  std::vector<std::string> asked;
  NotesFetch fetch() {
    return [this](std::string_view path) -> Result<std::optional<std::string>> {
      asked.emplace_back(path);
      auto it = files.find(std::string(path));
      if (it == files.end()) return std::optional<std::string>();
      return it->second;
    };
  }
};

// The temporary folder serves as the configuration folder. A test writes the files it wants there
// before calling load(), which decides the debt from them and may write the seen file itself.
struct Start {
  quav::test_support::TempDir dir;
  std::vector<std::string> lines;
  LogSink log = [this](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); };
  std::filesystem::path seen() const { return dir.path() / kSeenFile; }
  std::unique_ptr<WhatsNew> load(const char* running = "1.5.0") { return load_whats_new(dir.path(), running, log); }
};

TEST(WhatsNew, TheDebtAtStart) {
  {  // a first start owes nothing and remembers the version
    Start s;
    auto w = s.load();
    EXPECT_FALSE(w->owed.lock()->owed);
    EXPECT_EQ(*read_file(s.seen(), 100), "{\"version\":\"1.5.0\"}\n");
  }
  {  // an earlier run without a seen file owes everything
    Start s;
    // With the marker there, a missing seen file no longer looks like a first start. It stays
    // missing after the load, since the notes are still to be shown.
    ASSERT_TRUE(write_file_atomic(s.dir.path() / kMarkerFile, "{}"));
    EXPECT_TRUE(s.load()->owed.lock()->owed);
    EXPECT_FALSE(std::filesystem::exists(s.seen()));
  }
  {  // a pre-release seen owes its release
    Start s;
    ASSERT_TRUE(write_file_atomic(s.seen(), R"({"version":"1.5.0-beta.2"})"));
    auto w = s.load();
    EXPECT_TRUE(w->owed.lock()->owed);
  }
  // A seen file that can't be read is treated like a first start, but with a log line: no debt,
  // and the file written anew with the running version.
  for (const char* bad : {"{}", "[]", R"({"version":"1.5"})", "not json"}) {
    Start s;
    ASSERT_TRUE(write_file_atomic(s.seen(), bad));
    EXPECT_FALSE(s.load()->owed.lock()->owed) << bad;
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_TRUE(s.lines[0].starts_with("What's New: the last version shown can't be read, starting anew: "));
    EXPECT_EQ(*read_file(s.seen(), 100), "{\"version\":\"1.5.0\"}\n");
  }
}

TEST(WhatsNew, ChoosesTheVersionsInRangeNewestFirst) {
  Start s;
  // Seen 1.2.0 and running 1.5.0 leave the versions above the first, up to and including the
  // second. 1.6.0 and 1.2.0 fall outside, 1.4.0-beta.1 is passed over though it lies between, the
  // repeated 1.3.0 is asked for once, and 7 and {} are skipped without failing the list.
  ASSERT_TRUE(write_file_atomic(s.seen(), R"({"version":"1.2.0"})"));
  auto w = s.load();
  Notes notes;
  notes.files.emplace("notes/index.json",
                      std::optional<std::string>(R"(["1.6.0","1.3.0","1.5.0","1.2.0","1.4.0-beta.1","1.3.0",7,{}])"));
  notes.files.emplace("notes/1.5.0.md", std::optional<std::string>("- New: five"));
  notes.files.emplace("notes/1.3.0.md", std::optional<std::string>("- Fixed: three"));
  auto got = whats_new_owed(*w, notes.fetch(), s.log);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"version":"1.5.0","notes":["- New: five","- Fixed: three"]})");
  EXPECT_EQ(notes.asked, (std::vector<std::string>{"notes/index.json", "notes/1.5.0.md", "notes/1.3.0.md"}));
  EXPECT_EQ(s.lines.back(), "What's New: shows 1.5.0, 1.3.0");
  EXPECT_TRUE(w->owed.lock()->owed);  // only closing the dialog settles it

  // One missing: the other still shows; both missing: an error and the debt stays.
  notes.files.erase("notes/1.3.0.md");
  got = whats_new_owed(*w, notes.fetch(), s.log);
  EXPECT_EQ(got->dump(), R"({"version":"1.5.0","notes":["- New: five"]})");
  // The line naming what is shown comes last, so the failure is the last but one.
  EXPECT_EQ(s.lines[s.lines.size() - 2], "What's New: the notes of 1.3.0 could not be read: they are not in the feed");
  notes.files.erase("notes/1.5.0.md");
  EXPECT_EQ(whats_new_owed(*w, notes.fetch(), s.log).error(), "none of the notes could be read");
  EXPECT_TRUE(w->owed.lock()->owed);

  whats_new_seen(*w, s.log);
  EXPECT_EQ(*read_file(s.seen(), 100), "{\"version\":\"1.5.0\"}\n");
  // Removed so that a second write would be noticed.
  std::filesystem::remove(s.seen());
  whats_new_seen(*w, s.log);  // nothing owed any more: nothing written
  EXPECT_FALSE(std::filesystem::exists(s.seen()));
  // The index is still in place but its notes are gone, so a debt still standing would give an
  // error here; null shows that it is settled.
  EXPECT_TRUE(whats_new_owed(*w, notes.fetch(), s.log)->is_null());
}

TEST(WhatsNew, IndexAnswers) {
  // A missing index settles the debt just as one with nothing in range does. A failed or misshapen
  // answer keeps it, so the notes can be asked for again. In the last case 1.0.0 is below the seen
  // 1.2.0 and 2.0.0 above the running 1.5.0.
  struct Case {
    const char* name;
    Result<std::optional<std::string>> index;
    std::string error;  // empty: null answer and the seen file written
  } cases[] = {
      {"missing", std::optional<std::string>(), ""},
      {"failing", err("the feed answered 500"), "the list of notes could not be read: the feed answered 500"},
      {"an object", std::optional<std::string>("{}"),
       "the list of notes could not be read: invalid type: map, expected a list"},
      {"nothing in range", std::optional<std::string>(R"(["1.0.0","2.0.0"])"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    ASSERT_TRUE(write_file_atomic(s.seen(), R"({"version":"1.2.0"})"));
    auto w = s.load();
    Notes notes;
    notes.files.emplace("notes/index.json", c.index);
    auto got = whats_new_owed(*w, notes.fetch(), s.log);
    if (c.error.empty()) {
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->is_null());
      EXPECT_EQ(*read_file(s.seen(), 100), "{\"version\":\"1.5.0\"}\n");
    } else {
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(s.lines.back(), "What's New: " + c.error);
      EXPECT_TRUE(w->owed.lock()->owed);
    }
  }
}

TEST(WhatsNew, NotesFilesOverTheCapOrNotTextAreRefused) {
  using net::test_support::HttpsServer;
  using net::test_support::Received;
  using net::test_support::Reply;
  HttpsServer server([](const Received& r) {
    // Exactly at the cap is still accepted, as the fetch for the running version shows; the next
    // reply is one byte over.
    if (r.target == "/notes/1.5.0-beta.2.md") return Reply{200, {}, std::string(kNotesCap, 'a')};
    if (r.target == "/notes/big.md") return Reply{200, {}, std::string(kNotesCap + 1, 'a')};
    // No length is sent here, so the cap has to be held while reading.
    if (r.target == "/notes/chunked.md")
      return Reply{200, {}, "", {}, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kNotesCap + 1, 'a')};
    if (r.target == "/notes/bin.md") return Reply{200, {}, "\xff\xfe"};
    if (r.target == "/notes/down.md") return Reply{503, {}, ""};
    return Reply{404, {}, ""};
  });
  net::trust_extra_ca(server.ca_pem());
  auto client = net::make_http_client(kNotesSeconds);
  ASSERT_TRUE(client);
  EXPECT_EQ(fetch_notes_file(*client, server.base_url(), "notes/big.md").error(), "the answer is over 65536 bytes");
  EXPECT_EQ(fetch_notes_file(*client, server.base_url(), "notes/chunked.md").error(), "the answer is over 65536 bytes");
  EXPECT_EQ(fetch_notes_file(*client, server.base_url(), "notes/down.md").error(), "the feed answered 503");
  // A 404 is no error but an empty optional, the same answer Notes gives for a path it lacks.
  EXPECT_FALSE(fetch_notes_file(*client, server.base_url(), "notes/none.md")->has_value());

  Start s;
  // A first start owes nothing, yet whats_new_running still fetches the notes of the running
  // version, here a pre-release.
  auto w = s.load("1.5.0-beta.2");
  NotesFetch fetch = [&](std::string_view path) { return fetch_notes_file(*client, server.base_url(), path); };
  auto running = whats_new_running(*w, fetch, s.log);
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ((*running)["notes"][0].get<std::string>().size(), kNotesCap);
  // Set directly, as "bin" is no version. It leads the next fetch to notes/bin.md, whose bytes are
  // not valid UTF-8.
  w->running_text = "bin";
  EXPECT_EQ(whats_new_running(*w, fetch, s.log).error(), "the notes of bin could not be read: they are not text");
}

}  // namespace
}  // namespace quav::updates
