/*
 * Checks the way from a market path to a body or a sorted failure: building the address, the
 * request itself, the size cap, and parsing the answer as JSON. The address tests call plain
 * functions; the others put answers into a local server, fetch them over a real connection and
 * compare failure kind and message. Several also look at the requests the server received, which
 * shows what was sent or held back.
 */
#include "marketplace/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marketplace/tests/market_server.hpp"

namespace quav::marketplace {
namespace {

using testing::MarketServer;
using testing::Reply;

TEST(MarketUrl, SegmentsEncodesAndRefusesPathsThatLeave) {
  const std::string base = "https://m.example/v1";
  // The path is cut into segments at both kinds of slash; empty and "." segments vanish, and ".."
  // removes the one before it. So "x/../catalogue.json" stays inside and is accepted, while the
  // second ".." of "a/../../b" would climb above the base and is refused. A leading slash, a drive
  // letter and a path that leaves no segment are refused too.
  struct Case {
    const char* path;
    FetchWhy why;
    const char* url;  // null: refused
  } cases[] = {
      {"catalogue.json", FetchWhy::Plain, "https://m.example/v1/catalogue.json"},
      {"./catalogue.json", FetchWhy::Plain, "https://m.example/v1/catalogue.json"},
      {"x/../catalogue.json", FetchWhy::Plain, "https://m.example/v1/catalogue.json"},
      {"packs\\abc\\2\\page.json", FetchWhy::Plain, "https://m.example/v1/packs/abc/2/page.json"},
      {"packs//a-b/3/Intro Riff.gp", FetchWhy::Plain, "https://m.example/v1/packs/a-b/3/Intro%20Riff.gp"},
      {"a b+c", FetchWhy::Plain, "https://m.example/v1/a%20b%2Bc"},
      {"~x_y-z.json", FetchWhy::Plain, "https://m.example/v1/~x_y-z.json"},
      {"caf\xC3\xA9/", FetchWhy::Plain, "https://m.example/v1/caf%C3%A9"},
      {"a?b#c", FetchWhy::Plain, "https://m.example/v1/a%3Fb%23c"},
      {"packs/p/1/a.gp", FetchWhy::Listen, "https://m.example/v1/packs/p/1/a.gp?listen"},
      {"packs/p/1/pack.json", FetchWhy::Add, "https://m.example/v1/packs/p/1/pack.json?add"},
      {"../catalogue.json", FetchWhy::Plain, nullptr},
      {"/catalogue.json", FetchWhy::Plain, nullptr},
      {"\\catalogue.json", FetchWhy::Plain, nullptr},
      {"\\\\server\\share\\x", FetchWhy::Plain, nullptr},
      {"C:catalogue.json", FetchWhy::Plain, nullptr},
      {"a/../../b", FetchWhy::Plain, nullptr},
      {".", FetchWhy::Plain, nullptr},
      {"", FetchWhy::Plain, nullptr},
  };
  for (const auto& c : cases) {
    auto url = market_url(base, c.path, c.why);
    if (c.url) {
      ASSERT_TRUE(url.ok()) << c.path;
      EXPECT_EQ(*url, c.url) << c.path;
    } else {
      ASSERT_FALSE(url.ok()) << c.path;
      EXPECT_EQ(url.error().kind, FetchFailureKind::Refused);
      // The message quotes the path as it was given, backslashes and dots included, and not its
      // tidied form.
      EXPECT_EQ(url.error().text, std::string("outside the catalogue: ") + c.path);
    }
  }
}

TEST(MarketUrl, BaseLosesTrailingSlashesAndGainsTheFormat) {
  EXPECT_EQ(market_base("https://m.example///"), "https://m.example/v1");
  EXPECT_EQ(market_base("https://m.example"), "https://m.example/v1");
}

TEST(LowercaseId, AcceptsOnlyPlainSegments) {
  for (const char* yes : {"a", "blues-1", "a--b"}) EXPECT_TRUE(is_lowercase_id(yes)) << yes;
  // A hyphen may be doubled inside an id but not stand first. The two bytes are a lower-case
  // letter outside ASCII, which is refused as well.
  for (const char* no : {"", "-a", "A", "a_b", "\xC3\xA9", "a/b", "."}) EXPECT_FALSE(is_lowercase_id(no)) << no;
}

// GoogleTest builds a new fixture for each test, so each has its own server and its own record of
// requests.
class MarketFetchTest : public ::testing::Test {
 protected:
  MarketServer market;
};

TEST_F(MarketFetchTest, SortsEveryAnswerIntoItsFailureKind) {
  market.put("ok.json", "{}");
  market.put("gone.json", Reply{404, {}, "nope"});
  market.put("down.json", Reply{503, {}, ""});
  market.put("forbidden.json", Reply{403, {}, ""});
  market.put("stale.json", Reply{304, {}, ""});
  market.put("made.json", Reply{201, {}, "{}"});
  auto fetch = market.fetch();
  // A 404 means not there and a 503 unreachable. The remaining statuses are refusals, even 201,
  // whose body would have been valid: a success other than 200 is not taken for the file.
  struct Case {
    const char* path;
    std::optional<FetchFailureKind> kind;
    const char* text;
  } cases[] = {
      {"ok.json", std::nullopt, ""},
      {"gone.json", FetchFailureKind::NotThere, "gone.json: not there"},
      {"down.json", FetchFailureKind::Unreachable, "down.json: answered 503"},
      {"forbidden.json", FetchFailureKind::Refused, "forbidden.json: answered 403"},
      {"stale.json", FetchFailureKind::Refused, "stale.json: answered 304"},
      {"made.json", FetchFailureKind::Refused, "made.json: answered 201"},
      {"../x", FetchFailureKind::Refused, "outside the catalogue: ../x"},
  };
  for (const auto& c : cases) {
    auto got = fetch->fetch(c.path, kJsonCap, FetchWhy::Plain);
    if (!c.kind) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().text;
      EXPECT_EQ(*got, "{}");
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().kind, *c.kind) << c.path;
    EXPECT_EQ(got.error().text, c.text);
  }
  // The refused path never reached the server; every request carried the user agent.
  auto seen = market.received();
  // Seven cases but six requests. The count also shows that the 503 was not asked for a second
  // time.
  EXPECT_EQ(seen.size(), 6u);
  for (const auto& r : seen) EXPECT_EQ(r.header("user-agent"), "Quavelin/1.2.0 (Windows)");
}

TEST_F(MarketFetchTest, SendsTheEncodedPathAndTheQueryWord) {
  market.put("packs/a-b/3/Intro Riff.gp", "GP");
  auto fetch = market.fetch();
  ASSERT_TRUE(fetch->fetch("packs/a-b/3/Intro Riff.gp", kMiB, FetchWhy::Listen).ok());
  ASSERT_TRUE(fetch->fetch("packs\\a-b\\3\\Intro Riff.gp", kMiB, FetchWhy::Add).ok());
  ASSERT_TRUE(fetch->fetch("packs/a-b/3/Intro Riff.gp", kMiB, FetchWhy::Plain).ok());
  // The file was put under its plain name, while the requests carry the space as %20. The path
  // with backslashes must give the same address as the one with slashes, and the plain fetch has
  // no query at all.
  EXPECT_EQ(market.asked(),
            (std::vector<std::string>{"packs/a-b/3/Intro%20Riff.gp?listen", "packs/a-b/3/Intro%20Riff.gp?add",
                                      "packs/a-b/3/Intro%20Riff.gp"}));
}

TEST_F(MarketFetchTest, CapsTheStatedLengthAndTheChunkedBody) {
  // Exactly the cap for images, which must still pass; one byte more makes over.png too large.
  const std::string exact(5 * kMiB, 'x');
  market.put("exact.png", exact);
  market.put("over.png", exact + "y");
  // No stated length: the body arrives in chunks and grows past the cap on the way.
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // The chunk size is hexadecimal: 100000 is 1048576 bytes, one MiB. Six chunks make 6 MiB, so the
  // cap of 5 is passed during the sixth, and no length in the headers could have told so earlier.
  for (int i = 0; i < 6; ++i) chunked += "100000\r\n" + std::string(kMiB, 'z') + "\r\n";
  chunked += "0\r\n\r\n";
  market.put("chunked.png", Reply{200, {}, "", {}, chunked});
  auto fetch = market.fetch();
  auto whole = fetch->fetch("exact.png", kImageCap, FetchWhy::Plain);
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_EQ(whole->size(), exact.size());
  for (const char* path : {"over.png", "chunked.png"}) {
    auto got = fetch->fetch(path, kImageCap, FetchWhy::Plain);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().kind, FetchFailureKind::TooLarge);
    EXPECT_EQ(got.error().text, std::string(path) + ": larger than 5 MB");
  }
  // The same two files under a cap of 100 MiB: both now arrive, so the refusals above came from
  // the cap. The chunked one must measure 6 MiB exactly, without the chunk sizes and line ends
  // that framed it.
  auto json = fetch->fetch("over.png", 100 * kMiB, FetchWhy::Plain);
  EXPECT_TRUE(json.ok());
  auto small = fetch->fetch("chunked.png", 100 * kMiB, FetchWhy::Plain);
  ASSERT_TRUE(small.ok()) << small.error().text;
  EXPECT_EQ(small->size(), 6 * kMiB);
}

TEST_F(MarketFetchTest, AnErrorAnswerGoesByItsStatusHoweverLongItsBody) {
  // Announced and never sent, or sent past the cap: neither is the file.
  auto announced = [](int status) {
    Reply r{status, {}, ""};
    // 2 to the power of 40 bytes, far above the cap. Were the length judged before the status,
    // these answers would come out as too large.
    r.stated_length = std::uint64_t{1} << 40;
    return r;
  };
  market.put("announced-503.json", announced(503));
  market.put("announced-404.json", announced(404));
  // These bodies really are sent and are 1 MiB over the cap used below, so a cap applied to error
  // bodies would hide the status.
  market.put("long-503.png", Reply{503, {}, std::string(6 * kMiB, 'e')});
  market.put("long-404.png", Reply{404, {}, std::string(6 * kMiB, 'e')});
  auto fetch = market.fetch();
  struct Case {
    const char* path;
    FetchFailureKind kind;
    const char* text;
  } cases[] = {
      {"announced-503.json", FetchFailureKind::Unreachable, "announced-503.json: answered 503"},
      {"announced-404.json", FetchFailureKind::NotThere, "announced-404.json: not there"},
      {"long-503.png", FetchFailureKind::Unreachable, "long-503.png: answered 503"},
      {"long-404.png", FetchFailureKind::NotThere, "long-404.png: not there"},
  };
  for (const auto& c : cases) {
    auto got = fetch->fetch(c.path, kImageCap, FetchWhy::Plain);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path;
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(MarketFetchSideBySide, TheCatalogueComesWhileACoverIsHeld) {
  // Declared in this order so the server goes first: its end cuts the held cover short, and the
  // fetch of it returns before its thread is joined.
  std::unique_ptr<HttpsMarketFetch> fetch;
  // The thread writes this flag and uses `fetch`, so both are declared before it: locals are
  // destroyed in reverse order, and a jthread joins in its destructor.
  std::atomic<bool> cover_came{false};
  std::jthread cover;
  MarketServer market;
  market.put("images/slow.png", Reply{200, {}, "\x89PNG\r\n\x1a\n", std::chrono::seconds(20)});
  market.put("catalogue.json", "{}");
  fetch = market.fetch();
  cover = std::jthread([&] {
    (void)fetch->fetch("images/slow.png", kImageCap, FetchWhy::Plain);
    cover_came = true;
  });
  // Waits until the server has the cover's request. Without this the catalogue might be fetched
  // first, and the test would prove nothing.
  ASSERT_EQ(market.wait_for_requests(1), 1u);
  auto catalogue = fetch->fetch("catalogue.json", kJsonCap, FetchWhy::Plain);
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().text;
  // Still false, so the catalogue did not wait behind the held cover.
  EXPECT_FALSE(cover_came);
}

TEST_F(MarketFetchTest, TransportFailuresAreUnreachable) {
  // Held back for three seconds, longer than the client made by market.fetch(1) below is willing
  // to wait.
  market.put("slow.json", Reply{200, {}, "{}", std::chrono::milliseconds(3000)});
  // Promises 100 bytes and sends 5 before the connection ends. Despite its status of 200 the part
  // that came must not pass as the file.
  market.put("cut.json", Reply{200, {}, "", {}, std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":")});
  auto fetch = market.fetch(1);
  for (const char* path : {"slow.json", "cut.json"}) {
    auto got = fetch->fetch(path, kJsonCap, FetchWhy::Plain);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().kind, FetchFailureKind::Unreachable) << path;
    EXPECT_TRUE(got.error().text.starts_with(std::string(path) + ": ")) << got.error().text;
  }
  // Nobody listens on the port of a server that is gone.
  std::string base;
  {
    MarketServer gone;
    base = gone.base();
  }
  // Built by hand because market.fetch() would lead to the fixture's own server, which is still
  // running.
  HttpsMarketFetch nowhere(base, "Quavelin/1.2.0 (Windows)",
                           std::make_unique<net::HttpClient>(market_client_settings(2)));
  auto refused = nowhere.fetch("catalogue.json", kJsonCap, FetchWhy::Plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FetchFailureKind::Unreachable);
  // The failure keeps its kind when it becomes a market error, unlike a missing JSON file, which
  // the next test expects as Unreadable.
  EXPECT_EQ(market_error(refused.error()).kind, MarketErrorKind::Unreachable);
}

TEST_F(MarketFetchTest, JsonAllowsOnlyJsonBlanksAroundTheValue) {
  // Line ends, tabs and spaces may stand around the value. A byte order mark, as in bom.json, is
  // no blank and makes the file unreadable.
  market.put("blank.json", "\r\n\t {\"a\": 1}\n\n");
  market.put("trailing.json", "{\"a\": 1} x");
  market.put("bom.json", "\xEF\xBB\xBF{\"a\": 1}");
  market.put("comma.json", "{\"a\": [1,]}");
  market.put("twice.json", "{\"a\": 1, \"a\": 2}");
  // Correct JSON, but nested 100000 deep. It must come back as an ordinary error and not use up
  // the stack.
  market.put("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  market.put("gone.json", Reply{404, {}, ""});
  auto fetch = market.fetch();
  auto blank = fetch_market_json(*fetch, "blank.json");
  ASSERT_TRUE(blank.ok()) << blank.error().text();
  auto twice = fetch_market_json(*fetch, "twice.json");
  ASSERT_TRUE(twice.ok());
  // A repeated key is no error; the later value wins.
  EXPECT_EQ((*twice)["a"], 2);
  for (const char* path : {"trailing.json", "bom.json", "comma.json", "deep.json"}) {
    auto got = fetch_market_json(*fetch, path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().kind, MarketErrorKind::Unreadable);
    EXPECT_TRUE(got.error().text().starts_with(std::string(path) + ": ")) << got.error().text();
    EXPECT_NE(got.error().text().find("line 1, column"), std::string::npos) << got.error().text();
  }
  auto gone = fetch_market_json(*fetch, "gone.json");
  ASSERT_FALSE(gone.ok());
  // To a reader of JSON a missing file counts as unreadable, with the fetch's own text kept.
  EXPECT_EQ(gone.error().kind, MarketErrorKind::Unreadable);
  EXPECT_EQ(gone.error().text(), "gone.json: not there");
}

}  // namespace
}  // namespace quav::marketplace
