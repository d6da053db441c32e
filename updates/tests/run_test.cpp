// Update runs against a loopback HTTPS feed whose executables the tests sign: the state walk with
// its events and log lines, and every download that must be refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"
#include "net/test_support/https_server.hpp"
#include "updates/kept.hpp"
#include "updates/minisign.hpp"
#include "updates/run.hpp"
#include "updates/test_support/signing.hpp"

namespace quav::updates {
namespace {

using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;

// Its 31 bytes are over the 10-byte cap of one refusal case and print as 0.0 MB in the line for a
// kept update.
const std::string kProgram = "#!/bin/sh\necho the new version\n";

// The handler reads these fields when a request arrives, so a test may change them after
// construction, up to the run. The server stands last because members are built in order and
// destroyed in reverse: it starts after the fields it answers from and stops before they go. The
// handler holds `this`, so a Feed must stay where it was built.
struct Feed {
  test_support::TestKey key = test_support::make_key();
  std::string version = "1.4.0";
  std::string executable = kProgram;
  std::string signature;  // the feed's; by default the executable's, signed for `version`
  std::string executable_path = "/files/quavelin-1.4.0";
  // Replaces the reply to the download alone. The manifest goes on signing `executable`, which is
  // how a case makes the bytes and the signature disagree.
  std::optional<Reply> download;  // in place of the executable
  HttpsServer server{[this](const Received& r) { return answer(r); }};

  Feed() { net::trust_extra_ca(server.ca_pem()); }

  Reply answer(const Received& r) {
    // The question mark is part of the match, so a manifest request without a query, or under a
    // longer base path, falls through to the 404.
    if (r.target.starts_with("/latest.json?")) {
      nlohmann::ordered_json m = {{"version", version}, {"notes", "x"}};
      // With no signature set, one is made here from the executable and version of the moment, so
      // a test that changes just the version still offers a rightly signed file.
      m["builds"]["linux-x86_64"] = {
          {"executable", server.base_url() + executable_path},
          {"signature", signature.empty() ? test_support::sign_for_feed(key, executable, version) : signature}};
      return Reply{200, {{"Content-Type", "application/json"}}, m.dump()};
    }
    if (r.target == executable_path) return download.value_or(Reply{200, {}, executable});
    return Reply{404, {}, ""};
  }
};

// Drives one update run and gathers what it emits and logs. The callbacks set in the constructor
// hold `this`, so a Walk must not be moved, and the Feed it was built from has to live until the
// run is over, as its server answers the requests.
struct Walk {
  quav::test_support::TempDir dir;
  Updates updates;
  std::vector<std::string> events, lines;
  std::mutex mu;
  RunContext context;

  // Neither folder is made here and no marker is written, so the run starts as a first one would.
  explicit Walk(Feed& feed) {
    context.updater = {feed.server.base_url(), feed.key.pubkey(), true};
    context.config_folder = dir.path() / "config";
    context.kept_folder = dir.path() / "cache" / kKeptFolder;
    context.running_version = "1.3.0";
    // A fixed day keeps the week and month flags of the query the same whenever the tests run.
    context.today = [] { return Day{std::chrono::year{2025}, std::chrono::month{1}, std::chrono::day{27}}; };
    context.log = [this](LogLevel level, std::string_view target, std::string_view m) {
      // The log and the emit hook share this mutex for their two vectors. The tests read the
      // vectors without it, after run() has returned.
      std::lock_guard lock(mu);
      const char* name = level == LogLevel::Error ? "error" : level == LogLevel::Warn ? "warn" : "info";
      lines.push_back(std::string(name) + " " + std::string(target) + ": " + std::string(m));
    };
    context.report = [this](const UpdateOutcome& o) { return apply_update_outcome(updates, o, hooks()); };
  }

  UpdateHooks hooks() {
    // start_run stays unset: run() calls run_update_check itself, on the test's own thread.
    UpdateHooks h;
    h.log = context.log;
    h.emit = [this](const UpdateState& s) {
      std::lock_guard lock(mu);
      events.push_back(update_state_json(s).dump());
    };
    return h;
  }

  void run(bool manual = false) {
    // The start has to be applied first: from idle, an answer from the feed changes nothing and
    // logs nothing, so the outcomes of the run would be dropped.
    apply_update_outcome(updates,
                         UpdateOutcome{manual ? UpdateOutcome::Kind::ManualStart : UpdateOutcome::Kind::ScheduledStart},
                         hooks());
    run_update_check(context);
  }

  std::filesystem::path kept(const char* name) const { return *context.kept_folder / name; }
  bool marker_written() const { return std::filesystem::exists(*context.config_folder / kMarkerFile); }
};

TEST(UpdateRun, FindsDownloadsVerifiesAndKeepsTheUpdate) {
  Feed feed;
  Walk walk(feed);
  walk.run();
  EXPECT_EQ(walk.events,
            (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"installing","version":"1.4.0"})",
                                      R"({"kind":"installed","version":"1.4.0"})"}));
  EXPECT_EQ(walk.lines,
            (std::vector<std::string>{
                "info quavelin_lib::updates::run: Update check: version 1.4.0 found, installing it",
                "info quavelin_lib::updates::run: Update 1.4.0 downloaded (0.0 MB), installs as Quavelin restarts"}));
  // The query went with the first-run flags and the placeholders filled.
  auto got = feed.server.received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/latest.json?first&week&month&os=linux&arch=x86_64&v=1.3.0");
  EXPECT_EQ(got[1].header("accept"), "application/octet-stream");
  EXPECT_TRUE(walk.marker_written());
  EXPECT_EQ(*read_file(walk.kept(kKeptExecutable), 1 << 20), kProgram);
  struct stat st {};
  ASSERT_EQ(::stat(walk.kept(kKeptExecutable).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // kept, never executable in the cache
  auto record = parse_kept_record(*read_file(walk.kept(kKeptRecord), 1 << 16));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.4.0");
  EXPECT_FALSE(std::filesystem::exists(walk.kept(kDownloadPart)));
}

TEST(UpdateRun, NothingNewerGoesBackToIdleAndRemembersTheAnswer) {
  // Equal, lower, and a pre-release of the running 1.3.0, which sorts below it; none of them may
  // count as newer.
  for (const char* offered : {"1.3.0", "1.2.9", "1.3.0-rc.1"}) {
    Feed feed;
    feed.version = offered;
    Walk walk(feed);
    walk.run();
    EXPECT_EQ(walk.events, (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"idle"})"})) << offered;
    EXPECT_EQ(walk.lines, std::vector<std::string>{"info quavelin_lib::updates::run: Update check: no newer version"});
    EXPECT_TRUE(walk.marker_written());
    // A single request shows that the executable was not fetched.
    EXPECT_EQ(feed.server.received().size(), 1u);
  }
}

TEST(UpdateRun, RefusedDownloadsKeepNothing) {
  auto legacy = [](Feed& f) {
    test_support::SignOptions o;
    o.legacy = true;
    // The right version is signed here, so that the legacy kind is the one thing left to refuse.
    o.trusted_comment = "timestamp:1\tversion:1.4.0";
    f.signature = encode_base64(test_support::sign_text(f.key, f.executable, o));
  };
  // A case changes the feed, sets a cap and names the second log line; the first is the one for
  // the version found. Signature faults are logged as errors, size and status faults as warnings.
  // The 10-byte case is refused with the ordinary 31-byte file.
  struct Case {
    const char* name;
    std::function<void(Feed&)> arrange;
    std::uint64_t cap;
    std::string line;
  } cases[] = {
      {"tampered",
       [](Feed& f) {
         // The signature still covers kProgram alone, so the added line breaks the match.
         f.download = Reply{200, {}, kProgram + "rm -rf ~\n"};
       },
       kMaxDownloadBytes,
       "error quavelin_lib::updates::run: Update 1.4.0 refused: its signature did not match (the signature does not "
       "match the file)"},
      {"wrong key",
       [](Feed& f) { f.signature = test_support::sign_for_feed(test_support::make_key(), f.executable, "1.4.0"); },
       kMaxDownloadBytes,
       "error quavelin_lib::updates::run: Update 1.4.0 refused: its signature did not match (the signature was made "
       "with another key)"},
      {"legacy signature", legacy, kMaxDownloadBytes,
       "error quavelin_lib::updates::run: Update 1.4.0 refused: its signature did not match (the signature is of the "
       "legacy kind, which is refused)"},
      {"wrong version", [](Feed& f) { f.signature = test_support::sign_for_feed(f.key, f.executable, "1.4.1"); },
       kMaxDownloadBytes,
       "error quavelin_lib::updates::run: Update 1.4.0 refused: its signature did not match (it was signed for 1.4.1, "
       "not 1.4.0)"},
      {"no version signed", [](Feed& f) { f.signature = encode_base64(test_support::sign_text(f.key, f.executable)); },
       kMaxDownloadBytes,
       "error quavelin_lib::updates::run: Update 1.4.0 refused: its signature did not match (the signature names no "
       "version)"},
      {"over the cap by its length", [](Feed&) {}, 10,
       "warn quavelin_lib::updates::run: Update 1.4.0 could not be installed: the installer is over 10 bytes"},
      {"over the cap while reading",
       [](Feed& f) {
         // A raw reply without a Content-Length, ended by closing the connection: the 5000 bytes
         // can be known just by counting them, so the cap of 1000 has to hold during the read.
         f.download = Reply{200, {}, "", {}, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'x')};
       },
       1000, "warn quavelin_lib::updates::run: Update 1.4.0 could not be installed: the installer is over 1000 bytes"},
      {"missing",
       [](Feed& f) {
         f.download = Reply{404, {}, "gone"};
       },
       kMaxDownloadBytes,
       "warn quavelin_lib::updates::run: Update 1.4.0 could not be installed: Download request failed with status: "
       "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    c.arrange(feed);
    Walk walk(feed);
    walk.context.download_cap = c.cap;
    walk.run();
    EXPECT_EQ(walk.events,
              (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"installing","version":"1.4.0"})",
                                        R"({"kind":"failed"})"}));
    ASSERT_EQ(walk.lines.size(), 2u);
    EXPECT_EQ(walk.lines[1], c.line);
    EXPECT_TRUE(walk.marker_written());  // the feed did answer
    EXPECT_FALSE(std::filesystem::exists(walk.kept(kKeptExecutable)));
    EXPECT_FALSE(std::filesystem::exists(walk.kept(kKeptRecord)));
    EXPECT_FALSE(std::filesystem::exists(walk.kept(kDownloadPart)));
  }
}

TEST(UpdateRun, AFailedCheckIsAnErrorWhenAskedForAndLeavesTheMarker) {
  Feed feed;
  feed.executable_path = "/x";
  Walk walk(feed);
  // The request becomes /nowhere/latest.json with its query, which the feed's handler answers with
  // 404.
  walk.context.updater.feed_base = feed.server.base_url() + "/nowhere";
  // Started by hand, so the failure is logged as an error; the same failure of a scheduled check
  // is a warning.
  walk.run(true);
  EXPECT_EQ(walk.events, (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"failed"})"}));
  EXPECT_EQ(walk.lines,
            std::vector<std::string>{"error quavelin_lib::updates::run: Update check failed: the feed answered 404"});
  // Without a marker the next query still carries its first-run flags.
  EXPECT_FALSE(walk.marker_written());
}

// Both manifests offer 2.0.0 to a running 1.0.0, so neither can be passed over as not newer before
// its build is looked at.
TEST(UpdateRun, AnExecutableAddressThatIsNotHttpsIsRefused) {
  EXPECT_EQ(
      read_manifest(R"({"version":"2.0.0","builds":{"linux-x86_64":{"executable":"http://x/y","signature":"s"}}})",
                    *parse_semver("1.0.0"))
          .error()
          .text,
      "the executable's address is not an https address");
  EXPECT_EQ(read_manifest(R"({"version":"2.0.0","builds":{"windows-x86_64":{}}})", *parse_semver("1.0.0")).error().text,
            "the feed has no build for linux-x86_64");
}

}  // namespace
}  // namespace quav::updates
