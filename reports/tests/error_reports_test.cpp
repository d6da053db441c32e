// Error reports from record to event: the stored file, the waiting folder, the sender against a
// loopback analytics service, and the front end's errors told apart.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/test_support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"
#include "reports/app_log.hpp"
#include "reports/error_report.hpp"
#include "reports/event.hpp"
#include "reports/waiting.hpp"

namespace quav::reports {
namespace {

namespace fs = std::filesystem;
using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;
using test_support::TempDir;

// An answer of the status alone.
inline Reply status_only(int status) { return Reply{status, {}, {}}; }

// The message holds a quote, a line break, a control character, a slash and a non-ASCII letter, so
// each way of escaping text is put to use. The second frame has an empty function name and neither
// a line nor a chunk id, and the context has no time zone, which covers the absent values.
ErrorReport sample_report(std::string uuid = "0b5e6b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b") {
  ErrorReport r;
  r.uuid = std::move(uuid);
  r.at = "2025-03-07T09:05:02Z";
  r.version = "1.2.3";
  r.failure =
      InterfaceFailure{ErrorSource::UnhandledRejection,
                       "TypeError",
                       "x is \"undefined\"\n\x01/é",
                       {{"play", "assets/index.js", 10, 20, "0b5e"}, {"", "a.js", std::nullopt, 3, std::nullopt}}};
  r.app = Context{"Linux", "Debian 12 (6.1)", "Box", "Chip", "16 GB", "pulse:out", "en-GB", "release", std::nullopt};
  r.log = {"line one", "line two"};
  return r;
}

// Binary mode keeps the bytes as given, which the log test needs for its "\r\n" and its lone 0xFF
// byte. An existing file is replaced whole.
void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(ErrorReportRecord, WritesTheExactFileAndReadsItBack) {
  ErrorReport r = sample_report();
  const std::string text = error_report_text(r);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test: it
  // fixes the order of the first keys.
  EXPECT_EQ(
      text.rfind(
          "{\"uuid\":\"0b5e6b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b\",\"at\":\"2025-03-07T09:05:02Z\",\"version\":\"1.2.3\","
          "\"failure\":{\"kind\":\"interface\",\"s",
          0),
      0u);
  EXPECT_NE(text.find("\"message\":\"x is \\\"undefined\\\"\\n\\u0001/é\""), std::string::npos);
  // A frame's absent line and chunk id are written as null, and the keys stay.
  EXPECT_NE(text.find("{\"function\":\"\",\"file\":\"a.js\",\"line\":null,\"column\":3,\"chunkId\":null}"),
            std::string::npos);
  // The absent time zone is treated the other way: its key is left out altogether.
  EXPECT_EQ(text.find("timezone"), std::string::npos);
  // White space after the closing brace is accepted. ReaderRules shows that other text there is
  // not.
  auto back = read_error_report(text + "  \n");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);

  ErrorReport panic = r;
  // A failure of the other kind, with a time zone this time. The brackets in the searched texts
  // show that the stack ends the failure and the time zone ends the context.
  panic.failure = PanicFailure{"boom", "src/a.cpp:1:2", "main", std::nullopt};
  panic.app.timezone = "Europe/Berlin";
  const std::string ptext = error_report_text(panic);
  EXPECT_NE(ptext.find("\"thread\":\"main\",\"stack\":null}"), std::string::npos);
  EXPECT_NE(ptext.find("\"timezone\":\"Europe/Berlin\"}"), std::string::npos);
  ASSERT_TRUE(read_error_report(ptext).ok());
  EXPECT_EQ(*read_error_report(ptext), panic);
}

TEST(ErrorReportRecord, ReaderRules) {
  const std::string good = error_report_text(sample_report());
  // Changes the first occurrence in a fresh copy of the good text, so the cases do not affect one
  // another. The check on the position catches a search text that the writer no longer produces;
  // without it a case could test nothing.
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // A case is a good file with one change, so its outcome comes from that change alone. The
  // entries at positions 0 and 7 are read again by index after the loop, so a new case belongs at
  // the end.
  struct Case {
    std::string text;
    bool readable;
    const char* why;
  } cases[] = {
      {replace("\"os\":\"Linux\",", ""), true, "no os reads as macOS"},
      {replace("\"macos\":\"Debian 12 (6.1)\",", ""), false, "macos is required"},
      {replace("{\"uuid\"", "{\"extra\":[1,{}],\"uuid\""), true, "unknown keys are ignored"},
      {replace("\"kind\":\"interface\"", "\"kind\":\"interface\",\"x\":1"), true, "in the failure too"},
      {replace("\"kind\":\"interface\"", "\"kind\":\"other\""), false, "unknown kind"},
      {replace("\"kind\":\"interface\",", ""), false, "no kind"},
      {replace("{\"uuid\"", "{\"uuid\":\"a\",\"uuid\""), false, "a key twice"},
      {replace("\"source\":\"unhandledrejection\"", "\"source\":\"\""), true, "any other source reads as error"},
      {replace("\"line\":10", "\"line\":4294967296"), false, "line past 32 bits"},
      {replace("\"line\":10", "\"line\":-1"), false, "negative line"},
      {replace("\"line\":10", "\"line\":1.5"), false, "fractional line"},
      {good + "x", false, "trailing text"},
      {good.substr(0, good.size() / 2), false, "half a file"},
      {replace("\"log\":[\"line one\"", "\"log\":[1"), false, "log of numbers"},
  };
  // The line number 4294967296 is 2^32, one more than 32 unsigned bits hold; it must make the file
  // unreadable and not wrap round to 0.
  for (const auto& c : cases) EXPECT_EQ(read_error_report(c.text).ok(), c.readable) << c.why;
  // Being readable is not enough for these two cases: the value put in place of the missing or
  // unknown one is checked as well.
  auto no_os = read_error_report(cases[0].text);
  ASSERT_TRUE(no_os.ok());
  EXPECT_EQ(no_os->app.os, "macOS");
  auto other_source = read_error_report(cases[7].text);
  ASSERT_TRUE(other_source.ok());
  EXPECT_EQ(std::get<InterfaceFailure>(other_source->failure).source, ErrorSource::Error);
}

TEST(ErrorReportRecord, IdsAndFileNames) {
  // The ids are random, so one draw could have the right version and variant digits by chance;
  // fifty draws make that very unlikely.
  for (int i = 0; i < 50; ++i) {
    const std::string hex = random_hex_id();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string u = uuid_from_hex(hex);
    // The 36 characters are the 32 hex digits and four hyphens. Position 14 holds the version
    // digit 4, and position 19 the variant digit, which is one of 8, 9, a and b.
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    EXPECT_EQ(u[18], '-');
    EXPECT_EQ(u[23], '-');
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  }
  // The time is padded to 13 digits, so sorting the names as text also sorts them by time. This
  // 12-digit time gets one leading zero.
  EXPECT_EQ(waiting_file_name(999'999'999'999, "u"), "0999999999999-u.json");
  EXPECT_EQ(waiting_file_name(0, "u"), "0000000000000-u.json");
}

TEST(WaitingReports, SavesWithoutLeavingHalfFilesAndListsByTheRule) {
  TempDir dir;
  const fs::path folder = dir / "error-reports-waiting";
  ASSERT_TRUE(save_waiting_report(folder, 1000, sample_report()).ok());
  auto listed = list_waiting_error_reports(folder);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename(), "0000000001000-0b5e6b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b.json");
  // The saved file holds the record's text and nothing more, so the reader's rules for a record
  // apply to it directly.
  EXPECT_EQ(*read_file(listed[0], 1 << 20), error_report_text(sample_report()));
  // Four names that must not be listed: an upper-case ending, a temporary, an ending with no name
  // before it, and another type. Temporaries have to stay out because they can hold half a report.
  for (const char* name : {"a.JSON", "b.json.tmp", ".json", "c.txt"}) write(folder / name, "{}");
  EXPECT_EQ(list_waiting_error_reports(folder).size(), 1u);
  // A folder that does not exist is an empty list and not an error, as before the first report is
  // saved.
  EXPECT_TRUE(list_waiting_error_reports(dir / "missing").empty());
}

TEST(WaitingReports, PrunesByAgeCountNameAndStaleTemporaries) {
  TempDir dir;
  const fs::path folder = dir.path();
  // The times are unsigned. Thirty days are 2'592'000'000 ms, so this value leaves room for the
  // subtractions below without wrapping.
  const std::uint64_t now = 10'000'000'000;
  // The age limit is inclusive: a report of exactly the limit stays and one a millisecond older
  // goes. A time ahead of the clock, as after the clock was set back, must not count as a huge
  // age.
  write(folder / waiting_file_name(now - kMaxWaitingAgeMs, "kept-exactly-30-days"), "{}");
  write(folder / waiting_file_name(now - kMaxWaitingAgeMs - 1, "one-ms-older"), "{}");
  write(folder / waiting_file_name(now + 5000, "future"), "{}");
  // "notes" and "123abc" are not times, and a report whose age cannot be told is removed.
  for (const char* name : {"notes.json", "123abc.json", "+12.json"}) write(folder / name, "{}");
  // Both temporaries are written at this moment, so just the times in their names tell them apart.
  // The one of two minutes ago is a leftover; the one of a second ago may still be in use by a
  // writer, and removing it would lose that report.
  write(folder / (waiting_file_name(now - 120'000, "cut-short") + ".tmp"), "{\"uu");
  write(folder / (waiting_file_name(now - 1'000, "being-written") + ".tmp"), "{\"uu");
  prune_waiting_error_reports(folder, now);
  // The folder is read directly because the listing function passes over temporaries. The
  // iterator's order is unspecified, hence the sort.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // "+12" is a time (one leading "+" is allowed), and far too old.
  EXPECT_EQ(left, (std::vector<std::string>{waiting_file_name(now - kMaxWaitingAgeMs, "kept-exactly-30-days"),
                                            waiting_file_name(now - 1'000, "being-written") + ".tmp",
                                            waiting_file_name(now + 5000, "future")}));

  TempDir many;
  // The 25 reports are a millisecond apart and well within the age limit, so the count alone
  // decides. Twenty stay and the oldest five, r0 to r4, go, which makes r5 the first one left.
  for (int i = 0; i < 25; ++i) write(many / waiting_file_name(now - 1000 + i, "r" + std::to_string(i)), "{}");
  prune_waiting_error_reports(many.path(), now);
  auto kept = list_waiting_error_reports(many.path());
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().filename(), waiting_file_name(now - 1000 + 5, "r5"));
}

// The analytics service and the sender's setup around it.
class Sender : public ::testing::Test {
 protected:
  // The server's certificate has to be trusted before the first request. The setup holds a pointer
  // to the lock and callbacks into this fixture, so it is used only while the fixture lives.
  void SetUp() override {
    net::trust_extra_ca(server.ca_pem());
    folder = dir / "error-reports-waiting";
    setup.waiting_folder = folder;
    setup.endpoint = usage::AnalyticsService{server.base_url(), "phc_key", 5};
    setup.api_key = "phc_key";
    setup.run_lock = &lock;
    // The call goes through consent_fn at the time of asking, so a test can replace that function
    // after the setup is made.
    setup.consent = [this] { return consent_fn(); };
    setup.device = {"9.9.9", "Linux", "Debian", "Box", "Chip", "8 GB", std::nullopt, std::nullopt};
    setup.log = [this](usage::LogLevel, std::string_view target, std::string_view message) {
      logged.push_back(std::string(target) + ": " + std::string(message));
    };
    // The clock stands still at the time that keep() counts from, so the kept reports are about
    // 100 ms old and pruning leaves them alone.
    setup.clock = [] { return std::uint64_t{10'000'000'000}; };
  }
  // A higher number gives a later time and so a later place in the sending order. For example,
  // keep(2) saves at 9'999'999'902 under the uuid "uuid-2". The same number twice writes the same
  // file name.
  void keep(int i) {
    ASSERT_TRUE(save_waiting_report(folder, 10'000'000'000 - 100 + i, sample_report("uuid-" + std::to_string(i))).ok());
  }
  // Gives the uuids in the order in which the server received them, and checks the path of each
  // request on the way.
  std::vector<std::string> posted_uuids() {
    std::vector<std::string> out;
    for (const auto& r : server.received()) {
      EXPECT_EQ(r.target, "/i/v0/e/");
      out.push_back(nlohmann::json::parse(r.body).at("uuid").get<std::string>());
    }
    return out;
  }

  HttpsServer server{[](const Received&) { return status_only(200); }};
  TempDir dir;
  fs::path folder;
  std::mutex lock;
  // The first value is the installation's id, absent while the question is unanswered, and the
  // second says whether sending is allowed.
  std::function<Consent()> consent_fn = [] { return Consent{std::string(32, 'a'), true}; };
  std::vector<std::string> logged;
  SenderSetup setup;
};

TEST_F(Sender, SendsOldestFirstDeletesUnreadableAndRefusedAndStopsOnFailure) {
  for (int i = 0; i < 4; ++i) keep(i);
  // The second oldest file, that of uuid-1, keeps its name but loses its content, so it passes the
  // pruning and fails at the reading.
  write(list_waiting_error_reports(folder)[1], "{not json");
  server.set_handler([](const Received& r) {
    const auto uuid = nlohmann::json::parse(r.body).at("uuid").get<std::string>();
    return status_only(uuid == "uuid-2" ? 400 : 200);
  });
  // The count covers accepted reports: uuid-0 and uuid-3. The refused uuid-2 is posted but not
  // counted, and the unreadable uuid-1 is never posted.
  EXPECT_EQ(send_waiting_error_reports(setup), 2u);
  EXPECT_EQ(posted_uuids(), (std::vector<std::string>{"uuid-0", "uuid-2", "uuid-3"}));
  // A refusal with 400 deletes the file too, since the same body would be refused at every later
  // run.
  EXPECT_TRUE(list_waiting_error_reports(folder).empty());
  // The refusal and the total get a line; the deleted unreadable file gets none.
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "quavelin_lib::error_report::sender: an error report was refused (400) and is not sent again",
                        "quavelin_lib::error_report: error reports sent: 2"}));

  const auto body = nlohmann::json::parse(server.received()[0].body);
  EXPECT_EQ(body.at("api_key"), "phc_key");
  EXPECT_EQ(body.at("event"), "$exception");
  EXPECT_EQ(body.at("distinct_id"), std::string(32, 'a'));

  // These answers can change with time, so the reports stay for a later run and nothing is logged.
  // Every pass saves reports 7 and 8 under the same names again, so the folder holds two files in
  // all three passes.
  for (long status : {429L, 500L, 408L}) {
    logged.clear();
    keep(7);
    keep(8);
    server.set_handler([status](const Received&) { return status_only(static_cast<int>(status)); });
    EXPECT_EQ(send_waiting_error_reports(setup), 0u) << status;
    EXPECT_EQ(list_waiting_error_reports(folder).size(), 2u) << status;
    EXPECT_TRUE(logged.empty());
  }
}

TEST_F(Sender, ConsentWithdrawnMidRunKeepsTheRestAndOffMeansNothingIsTouched) {
  for (int i = 0; i < 3; ++i) keep(i);
  // Atomic because the server's handler runs on another thread while the test's own thread waits
  // inside the sender.
  std::atomic<int> posts{0};
  server.set_handler([&](const Received&) {
    ++posts;
    return status_only(200);
  });
  // Consent holds until the first post has arrived. The sender asks again before the next report,
  // so one is sent and two stay.
  consent_fn = [&] { return Consent{std::string(32, 'a'), posts.load() < 1}; };
  EXPECT_EQ(send_waiting_error_reports(setup), 1u);
  EXPECT_EQ(list_waiting_error_reports(folder).size(), 2u);

  // Off from the start: nothing listed, pruned or deleted, even a file any run would delete.
  write(folder / "notes.json", "{}");
  consent_fn = [] { return Consent{std::string(32, 'a'), false}; };
  EXPECT_EQ(send_waiting_error_reports(setup), 0u);
  EXPECT_TRUE(fs::exists(folder / "notes.json"));
  // On but never answered: the lock is taken, nothing pruned or sent.
  consent_fn = [] { return Consent{std::nullopt, true}; };
  EXPECT_EQ(send_waiting_error_reports(setup), 0u);
  EXPECT_TRUE(fs::exists(folder / "notes.json"));
  // Another id than the run's: the run ends before the next report.
  int calls = 0;
  // The first two answers carry the id of "a" and the third that of "b". No post may arrive, so
  // the run has to ask for the third time before its first post; a consent read once at the start
  // would let the reports go out under an outdated id.
  consent_fn = [&] { return Consent{std::string(32, ++calls > 2 ? 'b' : 'a'), true}; };
  // The counter still holds the post of the first run.
  posts = 0;
  EXPECT_EQ(send_waiting_error_reports(setup), 0u);
  EXPECT_EQ(posts.load(), 0);
}

// The audio name contains both the user's folder and a personal word, so one field shows both
// replacements. The log folder and the callbacks for sending and removing stay unset, and a test
// adds the ones it needs.
ReportSources sources_for(const fs::path& waiting, std::function<Consent()> consent) {
  ReportSources s;
  s.waiting_folder = waiting;
  s.os = "Linux";
  s.os_version = "Debian 12";
  s.model = s.chip = s.memory = "x";
  s.audio = "/home/alice/Alice's card";
  s.personal_words = [] { return std::vector<std::string>{"Alice"}; };
  s.user_folder = "/home/alice";
  s.consent = std::move(consent);
  s.clock = [] { return std::uint64_t{1'700'000'000'000}; };
  return s;
}

TEST(BuildErrorReport, CleansKeepsAndSendsWhileAllowed) {
  TempDir dir;
  const fs::path waiting = dir / "w";
  fs::create_directories(dir / "logs");
  // One short line, one over the length limit and one with the personal word, to show that log
  // lines are cut and cleaned like the failure's own texts.
  write(dir / "logs" / "Quavelin.log", "first\n" + std::string(2500, 'x') + "\nAlice was here\n");
  int sends = 0;
  ReportSources s = sources_for(waiting, [] { return Consent{std::string(32, 'a'), true}; });
  s.log_folder = dir / "logs";
  s.send_waiting = [&] { ++sends; };
  auto r = build_error_report(s, "1.0.0", "en", std::nullopt,
                              PanicFailure{std::string(2500, 'p') + " /home/alice/x", "/home/alice/src/a.cpp:3:4",
                                           "Alice's thread", std::nullopt});
  ASSERT_TRUE(r);
  const auto& p = std::get<PanicFailure>(r->failure);
  // The message is cut after 2000 characters and gets "…" as a mark, so the path behind the 2500
  // letters is gone.
  EXPECT_EQ(p.message, std::string(2000, 'p') + "…");
  // The user's folder becomes "~" and a personal word becomes "…"; the rest of the text stays
  // readable.
  EXPECT_EQ(p.location, "~/src/a.cpp:3:4");
  EXPECT_EQ(p.thread, "…'s thread");
  EXPECT_EQ(r->app.audio, "~/…'s card");
  // No time was passed in, so the clock's value is used: 1'700'000'000 seconds after 1970 began.
  EXPECT_EQ(r->at, "2023-11-14T22:13:20Z");
  ASSERT_EQ(r->log.size(), 3u);
  EXPECT_EQ(r->log[1], std::string(2000, 'x') + "…");
  EXPECT_EQ(r->log[2], "… was here");
  EXPECT_EQ(sends, 1);
  ASSERT_EQ(list_waiting_error_reports(waiting).size(), 1u);
  // The returned record equals the stored one, so the file holds the cleaned texts and not the raw
  // ones.
  EXPECT_EQ(*read_error_report(*read_file(list_waiting_error_reports(waiting)[0], 1 << 20)), *r);

  // A crash's exception text is cleaned as well.
  auto crash = build_error_report(s, "1.0.0", "en", "2020-01-01T00:00:00Z",
                                  CrashFailure{"/home/alice/bin crashed", "", "", "main", {}});
  EXPECT_EQ(std::get<CrashFailure>(crash->failure).exception, "~/bin crashed");
  // A given time wins over the clock, because a crash is reported by a later run than the one it
  // ended.
  EXPECT_EQ(crash->at, "2020-01-01T00:00:00Z");
}

TEST(BuildErrorReport, DropsWithoutConsentAndRemovesWhenConsentGoesMidway) {
  TempDir dir;
  const fs::path waiting = dir / "w";
  bool removed = false, sent = false;
  // With consent off the waiting folder is not even created.
  ReportSources off = sources_for(waiting, [] { return Consent{std::string(32, 'a'), false}; });
  off.send_waiting = [&] { sent = true; };
  build_error_report(off, "1", "en", std::nullopt, PanicFailure{"m", "l", "t", std::nullopt});
  EXPECT_FALSE(fs::exists(waiting));

  ReportSources none = sources_for(waiting, [] { return Consent{std::string(32, 'a'), true}; });
  // Without a folder to keep the report in, the call must still return normally and write nothing.
  none.waiting_folder.reset();
  build_error_report(none, "1", "en", std::nullopt, PanicFailure{"m", "l", "t", std::nullopt});
  EXPECT_FALSE(fs::exists(waiting));

  int asked = 0;
  // The first question gets a yes and the second a no, as when the user turns reports off while
  // one is being built. The report saved in between must not stay, so remove_waiting is called in
  // place of send_waiting.
  ReportSources going = sources_for(waiting, [&] { return Consent{std::string(32, 'a'), ++asked < 2}; });
  going.remove_waiting = [&] {
    removed = true;
    (void)remove_waiting_folder(waiting);
  };
  going.send_waiting = [&] { sent = true; };
  build_error_report(going, "1", "en", std::nullopt, PanicFailure{"m", "l", "t", std::nullopt});
  EXPECT_TRUE(removed);
  // The flag is shared with the first case above, so this also shows that nothing was sent with
  // consent off from the start.
  EXPECT_FALSE(sent);
  EXPECT_FALSE(fs::exists(waiting));
}

TEST(InterfaceErrors, BoundsReadsAndCountsAtMostTwentyDistinct) {
  // Accepts the less usual forms: the source as an object with one key, a frame as an array in
  // field order, and an unknown key. Upper-case hex digits and hyphens are valid in a chunk id.
  auto read = read_interface_error(nlohmann::json::parse(
      R"({"source":{"unhandledrejection":null},"name":"E","message":"m","frames":[["f","a.js",1,null,"0b5E-9"]],"x":1})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->source, ErrorSource::UnhandledRejection);
  EXPECT_EQ(read->frames[0].chunk_id, "0b5E-9");
  EXPECT_FALSE(read_interface_error(nlohmann::json::parse(R"({"source":"error","name":"E","message":"m"})")).ok());
  // The error text names the expected type, so a log line tells which input was malformed.
  auto bad = read_interface_error(nlohmann::json::parse(R"("text")"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("struct InterfaceError"), std::string::npos);
  EXPECT_FALSE(
      read_interface_error(
          nlohmann::json::parse(
              R"({"source":"error","name":"E","message":"m","frames":[{"function":"f","file":"a","line":-1}]})"))
          .ok());

  InterfaceFailure big{ErrorSource::Error, std::string(300, 'n'), std::string(2500, 'm'), {}};
  // Two kinds of bad chunk id: odd frames get 65 valid digits, which is too long, and even frames
  // get letters that are not hex. Frame 0 then gets a good one.
  for (int i = 0; i < 80; ++i) big.frames.push_back({"f", "a.js", 1, 1, i % 2 ? std::string(65, 'a') : "xyz-g"});
  big.frames[0].chunk_id = "0123abcdef-ABCDEF";
  const auto bounded = bound_interface_error(big);
  EXPECT_EQ(bounded.name, std::string(200, 'n') + "…");
  EXPECT_EQ(bounded.message, std::string(2000, 'm') + "…");
  // The first 50 of the 80 frames stay. A bad chunk id is dropped by itself and its frame is kept.
  EXPECT_EQ(bounded.frames.size(), 50u);
  EXPECT_EQ(bounded.frames[0].chunk_id, "0123abcdef-ABCDEF");
  EXPECT_FALSE(bounded.frames[1].chunk_id);
  EXPECT_FALSE(bounded.frames[2].chunk_id);

  InterfaceFailure a{ErrorSource::Error, "E", "m", {{"f", "a.js", 1, 2, "00"}}};
  InterfaceFailure other_chunk = a;
  other_chunk.frames[0].chunk_id = "ff";
  // The chunk id does not count towards the fingerprint, so these two errors are the same one and
  // the second is not admitted.
  EXPECT_EQ(interface_fingerprint(a), interface_fingerprint(other_chunk));
  Fingerprints seen;
  EXPECT_TRUE(seen.admit(interface_fingerprint(a)));
  EXPECT_FALSE(seen.admit(interface_fingerprint(other_chunk)));
  // Errors 1 to 19 together with the first make twenty distinct ones, the most that are admitted.
  for (int i = 1; i < 20; ++i) {
    InterfaceFailure e = a;
    e.message = std::to_string(i);
    EXPECT_TRUE(seen.admit(interface_fingerprint(e))) << i;
  }
  InterfaceFailure twenty_first = a;
  twenty_first.message = "the 21st";
  // This one is new, and it is refused because of the count alone.
  EXPECT_FALSE(seen.admit(interface_fingerprint(twenty_first)));
}

TEST(ExceptionEvent, InterfaceAndPanicBodies) {
  ErrorReport r = sample_report();
  const usage::DeviceContext device{"9", "Linux", "D", "M", "C", "1 GB", "en", std::nullopt};
  Json e = exception_event(r, "id32", "key", device);
  EXPECT_EQ(dump_json(e["properties"]["$exception_list"][0]["mechanism"]),
            R"({"type":"onunhandledrejection","handled":false,"synthetic":false})");
  // This refers into e, so it must not be used after e is assigned again below. The frames come
  // out in reverse, with "play" last. An empty function name becomes "?", and a frame without a
  // line loses its column too.
  const Json& frames = e["properties"]["$exception_list"][0]["stacktrace"]["frames"];
  EXPECT_EQ(
      dump_json(frames),
      R"([{"platform":"web:javascript","function":"?","filename":"a.js","in_app":true},)"
      R"({"platform":"web:javascript","function":"play","filename":"assets/index.js","in_app":true,"lineno":10,"colno":20,"chunk_id":"0b5e"}])");
  EXPECT_EQ(e["properties"]["log"], "line one\nline two");
  EXPECT_FALSE(e["properties"].contains("$timezone"));

  r.failure =
      PanicFailure{"index 10 out of range for slice of length 3 in 1.2.30", "C:\\src\\lib:12:5", "main", std::nullopt};
  e = exception_event(r, "id32", "key", device);
  // The fingerprint takes the file without its line and column, and puts "#" for each run of
  // digits: "1.2.30" becomes "#.#.#". The same panic with other numbers is thereby grouped with
  // this one.
  EXPECT_EQ(e["properties"]["$exception_fingerprint"],
            "panic:C:\\src\\lib:index # out of range for slice of length # in #.#.#");
  EXPECT_EQ(
      dump_json(e["properties"]["$exception_list"][0]["stacktrace"]["frames"]),
      R"([{"platform":"custom","lang":"cpp","function":"panic","filename":"C:\\src\\lib","resolved":true,"in_app":true,"lineno":12,"colno":5}])");
  EXPECT_FALSE(e["properties"].contains("$debug_images"));
  // Both numbers are needed. With one of them, or with text in place of the line, no line is
  // given, and for "src/lib:12" the whole text stays the file.
  EXPECT_EQ(location_parts("src/lib:12").file, "src/lib:12");
  EXPECT_FALSE(location_parts("src/lib:12").line);
  EXPECT_FALSE(location_parts("src/lib:x:5").line);
}

TEST(AppLog, TakesTheNewestLinesOfTheCurrentAndTheNewestOlderFile) {
  TempDir dir;
  std::string current, older;
  // Each line is followed by an empty one and has a Windows line ending; neither may show in the
  // result.
  for (int i = 0; i < 30; ++i) current += "c" + std::to_string(i) + "\r\n\n";
  for (int i = 0; i < 500; ++i) older += "o" + std::to_string(i) + "\n";
  // The last line has no line break and holds a byte that is not valid UTF-8. It still counts,
  // with U+FFFD in place of the byte, and makes 31 lines in the current file.
  write(dir / "Quavelin.log", current + "\r\nbad \xFF byte");
  write(dir / "Quavelin_2025-01-10.log", older);
  // Three files that must not be read: an older file that is not the newest of its kind, one with
  // a lower-case first letter, and one with another ending.
  write(dir / "Quavelin_2025-01-02.log", "never\n");
  write(dir / "quavelin_x.log", "never\n");
  write(dir / "Quavelin.log.old", "never\n");
  auto lines = collect_app_log(dir.path(), 100);
  ASSERT_EQ(lines.size(), 100u);
  // The current file gives 31 lines, so 69 come from the older one: o431 to o499 at positions 0 to
  // 68, followed by c0.
  EXPECT_EQ(lines.front(), "o431");
  EXPECT_EQ(lines[68], "o499");
  EXPECT_EQ(lines[69], "c0");
  EXPECT_EQ(lines.back(), "bad \uFFFD byte");
  EXPECT_TRUE(collect_app_log(dir / "none", 100).empty());
  // With a limit of five the current file is enough: c26 to c29 and the line with the bad byte.
  EXPECT_EQ(collect_app_log(dir.path(), 5).front(), "c26");
}

}  // namespace
}  // namespace quav::reports
