/*
 * Runs the marketplace's reading code against a loopback HTTPS server and checks both what comes
 * back and which requests were sent for it. Each fixture test puts files under market paths, calls
 * a reader with the card from blues(), and compares the result or the exact error text. The
 * server's record of requests shows what was refused before anything was fetched. Putting a path
 * again replaces its file, so one test can lead a reader through several contents in turn. The
 * plain tests on names and escaping need no server.
 */
#include <gtest/gtest.h>

#include "marketplace/pack_content.hpp"
#include "marketplace/pack_files.hpp"
#include "marketplace/pages.hpp"
#include "marketplace/tests/market_server.hpp"

namespace quav::marketplace {
namespace {

using nlohmann::json;
using testing::MarketServer;
using testing::Reply;

// The card the served contents are matched against. Its id and version also make up the path in
// kContent, so a change to either has to be made there too. Tests that need another card copy this
// one and change a single field.
Card blues() {
  Card c;
  c.id = "blues-basics";
  c.version = 3;
  c.title = "Blues Basics";
  c.colour = "#112233";
  c.free = true;
  c.min_app = "1.0.0";
  c.summary.exercises = {"Shuffle", "Turnaround"};
  return c;
}

// Builds a valid exercise, then lays `more` over it as a JSON merge patch: a member given there
// replaces or joins the defaults, so {"target", 92.5} takes the place of 90, and a null would
// remove the member.
json exercise(const std::string& name, const std::string& file, json more = json::object()) {
  json e = {{"name", name}, {"target", 90}, {"file", file}};
  e.merge_patch(more);
  return e;
}

// The default version matches blues(); passing 2 makes a well-formed content that belongs to
// another version of the pack.
json content(json exercises, std::uint32_t version = 3) {
  // One braced exercise may arrive as that exercise rather than a list of it, by compiler.
  if (!exercises.is_array()) exercises = json::array({exercises});
  return {{"id", "blues-basics"}, {"version", version}, {"exercises", std::move(exercises)}};
}

const char* kContent = "packs/blues-basics/3/pack.json";

// Gives each test a server and a fetch of its own, so files and recorded requests do not carry
// over from one test to the next.
class PackTest : public ::testing::Test {
 protected:
  MarketServer market;
  // Has to stay below `market`: its initializer calls the server, and the HTTP client copies the
  // extra authorities when it is built, so the server's certificate must be registered by then.
  // Members go in reverse order, which ends the client before the server.
  std::unique_ptr<HttpsMarketFetch> fetch = market.fetch();
};

TEST_F(PackTest, ContentIsReadWithDefaultsAndMustBelongToItsCard) {
  // The first exercise sets every optional member and the second none, so one reading shows both
  // the values taken over and the defaults.
  market.put_json(
      kContent,
      content(
          {exercise(
               "Shuffle", "shuffle.gp5",
               {{"instructions", "Swing it"}, {"track", 1}, {"bars", {{"first", 1}, {"last", 4}}}, {"along", {0, 2}}}),
           exercise("Turnaround", "turn.gp")}));
  auto got = read_pack_content(*fetch, blues(), FetchWhy::Plain);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->exercises.size(), 2u);
  EXPECT_EQ(got->exercises[0].instructions, "Swing it");
  EXPECT_EQ(got->exercises[1].instructions, "");
  EXPECT_EQ(got->exercises[1].track, 0u);
  EXPECT_FALSE(got->exercises[1].bars);
  EXPECT_TRUE(got->exercises[1].along.empty());

  auto lines = read_pack_lines(*fetch, blues());
  ASSERT_TRUE(lines.ok());
  // The lines are a narrower form of the content: `file` becomes `item` and the instructions are
  // left out. A missing track is still written as 0, while missing bars and along leave no member
  // at all.
  EXPECT_EQ(
      pack_lines_json(*lines).dump(),
      R"([{"name":"Shuffle","target":90,"item":"shuffle.gp5","bars":{"first":1,"last":4},"track":1,"along":[0,2]},)"
      R"({"name":"Turnaround","target":90,"item":"turn.gp","track":0}])");

  // Each content breaks one rule: version 2 under a card of version 3, a target that is no whole
  // number, an exercise without a file, and no exercise list. The error leads with the market path
  // and then narrows down to the member, with items counted from 0.
  struct Case {
    json file;
    std::string text;
  } broken[] = {
      {content(json::array(), 2), std::string(kContent) + ": is blues-basics 2"},
      {content({exercise("A", "a.gp", {{"target", 92.5}})}),
       std::string(kContent) + ": `exercises`: item 0: `target`: invalid type: floating point `92.5`, expected u32"},
      {content({{{"name", "A"}, {"target", 90}}}),
       std::string(kContent) + ": `exercises`: item 0: missing field `file`"},
      {{{"id", "blues-basics"}, {"version", 3}}, std::string(kContent) + ": missing field `exercises`"},
  };
  for (const auto& c : broken) {
    market.put_json(kContent, c.file);
    auto bad = read_pack_content(*fetch, blues(), FetchWhy::Plain);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, MarketErrorKind::Unreadable);
    EXPECT_EQ(bad.error().text(), c.text);
  }
  // An empty list is a valid pack without exercises, unlike the missing `exercises` member refused
  // above.
  market.put_json(kContent, content(json::array()));
  auto none = read_pack_lines(*fetch, blues());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(PackTest, PagesKeepTheBlocksTheyCanRead) {
  // Of these five blocks two survive, in their order: the first hero lacks its label, the video is
  // not kept, and the last note has a number for a title. A block that cannot be read is dropped
  // without failing the page.
  market.put_json("kinds/routines.json",
                  {{"blocks",
                    {{{"type", "hero"}, {"title", "No label"}, {"text", "t"}},
                     {{"type", "hero"}, {"label", "Soon"}, {"title", "Routines"}, {"text", "..."}},
                     {{"type", "video"}, {"url", "x"}},
                     {{"type", "note"}, {"title", "Why"}, {"text", "Because"}},
                     {{"type", "note"}, {"title", 5}, {"text", "t"}}}}});
  auto kind = read_kind_page(*fetch, ContentKind::Routines);
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(kind_page_json(*kind).dump(),
            R"({"kind":{"blocks":[{"type":"hero","label":"Soon","title":"Routines","text":"..."},)"
            R"({"type":"note","title":"Why","text":"Because"}]}})");
  // `blocks` is an object here instead of a list, which reads as a page without blocks and not as
  // an error.
  market.put_json("kinds/drum-beats.json", {{"blocks", json::object()}});
  auto empty = read_kind_page(*fetch, ContentKind::DrumBeats);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // A missing page fails before the content is fetched.
  auto missing = read_pack_page(*fetch, blues());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "packs/blues-basics/page.json: not there");
  EXPECT_EQ(market.asked().back(), "packs/blues-basics/page.json");

  // A pack page has other rules than a kind page: its hero needs no label. Text without a markdown
  // string and the bare video are dropped, leaving five of the eight blocks. The `extra` member of
  // `inside` is accepted but not passed on.
  market.put_json("packs/blues-basics/page.json", {{"blocks",
                                                    {{{"type", "hero"}},
                                                     {{"type", "text"}},
                                                     {{"type", "text"}, {"markdown", 5}},
                                                     {{"type", "text"}, {"markdown", "**Hi**"}},
                                                     {{"type", "inside"}, {"extra", 1}},
                                                     {{"type", "video"}},
                                                     {{"type", "facts"}},
                                                     {{"type", "more"}}}}});
  market.put_json(kContent, content({exercise("Shuffle", "shuffle.gp5")}));
  auto page = read_pack_page(*fetch, blues());
  ASSERT_TRUE(page.ok()) << page.error().text();
  // The exercises come from the content, in the same form as the pack's lines, and are joined to
  // the blocks of the page file.
  EXPECT_EQ(
      pack_page_json(*page).dump(),
      R"({"pack":{"blocks":[{"type":"hero"},{"type":"text","markdown":"**Hi**"},{"type":"inside"},)"
      R"({"type":"facts"},{"type":"more"}],"exercises":[{"name":"Shuffle","target":90,"item":"shuffle.gp5","track":0}]}})");

  // The trailing comma makes the whole file invalid JSON, so nothing of it can be kept, unlike a
  // single bad block.
  market.put("packs/blues-basics/page.json", "{\"blocks\": [],}");
  auto comma = read_pack_page(*fetch, blues());
  ASSERT_FALSE(comma.ok());
  EXPECT_EQ(comma.error().kind, MarketErrorKind::Unreadable);
  // A page object without `blocks` is readable, so the reader goes on to the content, and the
  // error that follows names pack.json and not the page.
  market.put_json("packs/blues-basics/page.json", json::object());
  market.put_json(kContent, content(json::array(), 2));
  auto wrong = read_pack_page(*fetch, blues());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), std::string(kContent) + ": is blues-basics 2");
}

TEST(PlainFileName, RefusesEveryFormThatIsNotOneFile) {
  // "ab:c.gp" passes because two letters stand before the colon; "c:riff.gp" below has the
  // one-letter form of a Windows drive. UTF-8 bytes and endings other than Guitar Pro's are
  // allowed at this level.
  for (const char* yes : {"riff.gp", "Blues Lick 1.gp5", "ab:c.gp", "caf\xC3\xA9.png"})
    EXPECT_TRUE(is_plain_file_name(yes)) << yes;
  // The explicit length 12 keeps the NUL and the ".png" behind it; built from a plain literal the
  // string would end at "riff.gp" and be accepted. "\x1f" is a literal of its own because the `a`
  // after it would be read as another hex digit.
  for (std::string no : {std::string(""), std::string(".hidden.gp"), std::string("../riff.gp"),
                         std::string("sub/riff.gp"), std::string("sub\\riff.gp"), std::string("c:riff.gp"),
                         std::string("riff.gp\0.png", 12), std::string("riff\n.gp"),
                         std::string("\x1f"
                                     "a.gp"),
                         std::string("..")})
    EXPECT_FALSE(is_plain_file_name(no)) << no;
}

TEST(Quoted, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(quoted_item("x.txt"), "\"x.txt\"");
  EXPECT_EQ(quoted_item("a\"b\\c\td\re\nf"), R"("a\"b\\c\td\re\nf")");
  EXPECT_EQ(quoted_item(std::string("a\0b\x7f", 4)), R"("a\u{0}b\u{7f}")");
  EXPECT_EQ(quoted_item("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(LogText, ControlCharactersOfMarketNamesAreWrittenOut) {
  struct Case {
    std::string text;
    const char* logged;
  } cases[] = {
      {std::string("a\0b.gp", 6), R"(a\u{0}b.gp)"},
      {"two\nlines\r\tand\x1b[31mred", R"(two\nlines\r\tand\u{1b}[31mred)"},
      {"del\x7f c1\xC2\x85 broken\xFF", R"(del\u{7f} c1\u{85} broken\u{ff})"},
      // What prints stays as it is, quotes and backslashes included.
      {"Caf\xC3\xA9 \"x\" a\\b \xE2\x9C\x93", "Caf\xC3\xA9 \"x\" a\\b \xE2\x9C\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.logged);
}

TEST_F(PackTest, ExerciseFileIsCheckedAgainstTheContent) {
  // The capitals in "Intro.GP5" matter twice: the ending is accepted in upper case, and
  // "intro.gp5" further down must not match this entry.
  market.put_json(kContent, content({exercise("Shuffle", "Intro.GP5")}));
  market.put("packs/blues-basics/3/Intro.GP5", "GP bytes");
  auto listen = fetch_exercise_file(*fetch, blues(), "Intro.GP5", FetchWhy::Listen);
  ASSERT_TRUE(listen.ok()) << listen.error().text();
  EXPECT_EQ(*listen, "GP bytes");
  auto asked = market.asked();
  // The content is asked for first and without a query; only the file's own request carries
  // "?listen". The server cuts the query off before it looks up a path, so the file is found
  // either way.
  EXPECT_EQ(std::vector<std::string>(asked.end() - 2, asked.end()),
            (std::vector<std::string>{"packs/blues-basics/3/pack.json", "packs/blues-basics/3/Intro.GP5?listen"}));

  // The first three are refused by the form of the name, the last two because the content does not
  // list them. The length 13 keeps the NUL and the eight characters after it, and the message
  // shows the NUL escaped.
  struct Case {
    std::string item;
    std::string text;
  } refused[] = {
      {"x.txt", "not a pack's file: \"x.txt\""},
      {"../x.gp", "not a pack's file: \"../x.gp\""},
      {std::string("a.gp\0/../../x", 13), "not a pack's file: \"a.gp\\u{0}/../../x\""},
      {"x.gp", "blues-basics: lists no file x.gp"},
      {"intro.gp5", "blues-basics: lists no file intro.gp5"},
  };
  // Only "x.gp" and "intro.gp5" get as far as reading the content, one request each, which makes
  // the two expected below.
  const auto before = market.received().size();
  for (const auto& c : refused) {
    auto got = fetch_exercise_file(*fetch, blues(), c.item, FetchWhy::Plain);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.text);
  }
  // The two names that are no file's name sent nothing.
  EXPECT_EQ(market.received().size(), before + 2);
  // The content still lists the file, so this reaches the file's own request and the error names
  // its path instead of saying that the pack lists no such file.
  market.remove("packs/blues-basics/3/Intro.GP5");
  auto gone = fetch_exercise_file(*fetch, blues(), "Intro.GP5", FetchWhy::Plain);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, MarketErrorKind::Unreadable);
  EXPECT_EQ(gone.error().text(), "packs/blues-basics/3/Intro.GP5: not there");
}

library::ExercisePractice practice() { return library::default_exercise_practice(90, 4); }

// What the store would have read of each file.
CheckedFiles checked(std::initializer_list<std::pair<std::string, std::string>> files) {
  // Size and digest are taken from the bytes given here, so a test decides by what it then serves
  // whether the file still matches.
  CheckedFiles out;
  for (const auto& [file, bytes] : files) out[file] = {bytes.size(), sha256_hex(bytes)};
  return out;
}

TEST_F(PackTest, AddPreparationChecksEverythingBeforeAnyFile) {
  // c.gp has a checked entry below but no settings here, so the last case can fail only for its
  // missing settings.
  const Practices both = {{"a.gp", practice()}, {"b.gp5", practice()}};
  const CheckedFiles read = checked({{"a.gp", "a"}, {"b.gp5", "b"}, {"c.gp", "c"}});
  // Where two exercises are given, the first is acceptable by itself. The count of one request
  // after each case shows that its file was not fetched before the second one was judged.
  struct Case {
    json exercises;
    std::string text;
  } cases[] = {
      {{exercise("A", "a.gp"), exercise("B", "../x.gp")}, "blues-basics: the file ../x.gp is not a file's name"},
      {{exercise("A", ".gp")}, "blues-basics: the file .gp is not a file's name"},
      {{exercise("A", "sub/a.gp")}, "blues-basics: the file sub/a.gp is not a file's name"},
      {{exercise("A", "c:a.gp")}, "blues-basics: the file c:a.gp is not a file's name"},
      {{exercise("A", "intro.mid")}, "blues-basics: the file intro.mid is no Guitar Pro file"},
      {{exercise("A", "a.gp"), exercise("A again", "a.gp")}, "blues-basics: the file a.gp names two exercises"},
      {{exercise("A", "a.gp"), exercise("C", "c.gp")}, "blues-basics: the file c.gp has no settings"},
  };
  for (const auto& c : cases) {
    market.put_json(kContent, content(c.exercises));
    const auto before = market.received().size();
    auto got = check_pack_content(*fetch, blues(), "1.2.0", {}, both, read);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, MarketErrorKind::Unreadable);
    EXPECT_EQ(got.error().text(), c.text);
    EXPECT_EQ(market.received().size(), before + 1);  // the content alone
  }
  // A NUL inside a name never reaches a path.
  json nul = content({exercise("A", std::string("a.gp\0../../evil.gp", 18))});
  market.put(kContent, nul.dump());
  auto got = check_pack_content(*fetch, blues(), "1.2.0", {}, both, read);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text().find("is not a file's name"), std::string::npos);

  Card routines = blues();
  routines.kind = ContentKind::Routines;
  Card paid = blues();
  paid.free = false;
  // Taken once for both loops below: the kind, the price and the needed version are judged from
  // the card alone, so the count at the end of the test must be unchanged.
  const auto before = market.received().size();
  for (const Card& c : {routines, paid}) {
    auto refused = check_pack_content(*fetch, c, "1.2.0", {}, both, read);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "blues-basics: not a free exercise pack");
  }
  Card newer = blues();
  newer.min_app = "1.4.0";
  // "dev" is not a version number and is treated like an app that is too old.
  for (const char* app : {"1.3.9", "dev"}) {
    auto old = check_pack_content(*fetch, newer, app, {}, both, read);
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error().kind, MarketErrorKind::NeedsNewer);
    EXPECT_EQ(old.error().text(), "the catalogue needs a newer Quavelin");
  }
  EXPECT_EQ(market.received().size(), before);
}

TEST_F(PackTest, AddPreparationFetchesOnlyWhatIsMissingWithAddQueries) {
  // a.gp and A.gp differ only in case and count as two files, where an exact repeat would be
  // refused as naming two exercises.
  market.put_json(kContent, content({exercise("A", "a.gp", {{"instructions", "Slow"}, {"track", 2}}),
                                     exercise("A2", "A.gp"), exercise("B", "b.gp5")}));
  market.put("packs/blues-basics/3/a.gp", "aaa");
  market.put("packs/blues-basics/3/A.gp", "AAA");
  market.put("packs/blues-basics/3/b.gp5", "bbb");
  auto p = practice();
  p.round = 30;
  Card newer_ok = blues();
  // Equal to the app's version passed below: the minimum itself is enough.
  newer_ok.min_app = "1.2.0";
  // A.gp is named as already present, so it needs neither settings nor a checked entry, and it has
  // none in the two maps passed here.
  auto got = check_pack_content(*fetch, newer_ok, "1.2.0", {"A.gp"}, {{"a.gp", p}, {"b.gp5", practice()}},
                                checked({{"a.gp", "aaa"}, {"b.gp5", "bbb"}}));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // `items` holds the whole pack in the content's order, the file already present included;
  // `files` holds only the two that were fetched.
  EXPECT_EQ(got->items, (std::vector<std::string>{"a.gp", "A.gp", "b.gp5"}));
  ASSERT_EQ(got->files.size(), 2u);
  EXPECT_EQ(got->files[0].file, "a.gp");
  EXPECT_EQ(got->files[0].bytes, "aaa");
  EXPECT_EQ(got->files[0].instructions, "Slow");
  EXPECT_EQ(got->files[0].track, 2u);
  // The round of 30 set above shows that the settings were matched by file name, while
  // instructions and track come from the content.
  EXPECT_EQ(got->files[0].practice.round, 30u);
  EXPECT_EQ(got->files[1].file, "b.gp5");
  auto asked = market.asked();
  EXPECT_EQ(std::vector<std::string>(asked.end() - 3, asked.end()),
            (std::vector<std::string>{"packs/blues-basics/3/pack.json?add", "packs/blues-basics/3/a.gp?add",
                                      "packs/blues-basics/3/b.gp5?add"}));

  // A pack without exercises is prepared without an error, with nothing to add.
  market.put_json(kContent, content(json::array()));
  auto empty = check_pack_content(*fetch, blues(), "1.2.0", {}, {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_TRUE(empty->files.empty());
}

TEST_F(PackTest, AddPreparationKeepsAllFilesWithinOneBudget) {
  market.put_json(kContent, content({exercise("A", "a.gp"), exercise("B", "b.gp")}));
  const Practices both = {{"a.gp", practice()}, {"b.gp", practice()}};
  // A hundred megabytes over loopback TLS: a sanitizer build on a busy machine needs far longer
  // than the fixture's usual ten seconds.
  auto slow = market.fetch(180);
  // Exactly the budget together: accepted.
  const std::string a(60 * kMiB, 'a');
  market.put("packs/blues-basics/3/a.gp", a);
  // 60 + 40 MiB is exactly the limit of 100, so the limit itself still passes.
  market.put("packs/blues-basics/3/b.gp", std::string(40 * kMiB, 'b'));
  auto exact = check_pack_content(*slow, blues(), "1.2.0", {}, both,
                                  checked({{"a.gp", a}, {"b.gp", std::string(40 * kMiB, 'b')}}));
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  // 60 + 60 MiB: the second is refused from its stated length.
  const CheckedFiles read = checked({{"a.gp", a}, {"b.gp", std::string(60 * kMiB, 'b')}});
  market.put("packs/blues-basics/3/b.gp", std::string(60 * kMiB, 'b'));
  auto over = check_pack_content(*slow, blues(), "1.2.0", {}, both, read);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, MarketErrorKind::Unreadable);
  EXPECT_EQ(over.error().text(), "blues-basics: its files are larger than 100 MB together");

  // `read` still adds up to 120 MiB, yet the 503 is what gets reported: the limit is not applied
  // to the checked sizes ahead of the request for b.gp. A 503 counts as Unreachable, the 403
  // further down as Unreadable.
  market.put("packs/blues-basics/3/b.gp", Reply{503, {}, ""});
  auto down = check_pack_content(*slow, blues(), "1.2.0", {}, both, read);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind, MarketErrorKind::Unreachable);
  EXPECT_EQ(down.error().text(), "packs/blues-basics/3/b.gp: answered 503");
  market.put("packs/blues-basics/3/b.gp", Reply{403, {}, ""});
  auto refused = check_pack_content(*slow, blues(), "1.2.0", {}, both, read);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, MarketErrorKind::Unreadable);
}

TEST_F(PackTest, AddPreparationTakesASlowFileWholeAndTellsItsProgress) {
  market.put_json(kContent, content({exercise("A", "a.gp"), exercise("B", "b.gp")}));
  // 48 pieces of 4 KiB 60 ms apart: longer than the two seconds a fetch may go without a byte, at
  // a pace over the slowest one the whole fetch is given time for.
  const std::string a(48 * 4096, 'a'), b(300, 'b');
  Reply slow{200, {}, a};
  slow.drip_bytes = 4096;
  slow.drip_every = std::chrono::milliseconds(60);
  market.put("packs/blues-basics/3/a.gp", slow);
  market.put("packs/blues-basics/3/b.gp", b);
  // The two seconds bound silence and not the whole transfer: the HTTP client restarts that clock
  // whenever its byte count has moved.
  auto patient = market.fetch(2);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  const auto start = std::chrono::steady_clock::now();
  auto got = check_pack_content(
      *patient, blues(), "1.2.0", {}, {{"a.gp", practice()}, {"b.gp", practice()}}, checked({{"a.gp", a}, {"b.gp", b}}),
      [&](std::uint64_t received, std::uint64_t total) { told.emplace_back(received, total); });
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Without this the test could pass on a transfer too short to have met the limit at all.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(got->files.size(), 2u);
  EXPECT_EQ(got->files[0].bytes, a);
  // Counted over both files together, never back.
  ASSERT_GT(told.size(), 2u);
  // The total is 196608 + 300 = 196908 from the first report on, while a.gp is still coming in.
  // The HTTP client counts each transfer from zero, so the bytes of finished files have to be
  // added for the count not to fall back when b.gp starts.
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].second, a.size() + b.size());
    if (i > 0) {
      EXPECT_GE(told[i].first, told[i - 1].first);
    }
  }
  EXPECT_EQ(told.back().first, a.size() + b.size());
}

TEST_F(PackTest, AddPreparationTakesOnlyTheBytesTheStoreChecked) {
  market.put_json(kContent, content({exercise("A", "a.gp"), exercise("B", "b.gp")}));
  const Practices both = {{"a.gp", practice()}, {"b.gp", practice()}};
  const std::string a = "GP file a", b = "GP file b";
  market.put("packs/blues-basics/3/a.gp", a);
  market.put("packs/blues-basics/3/b.gp", b);
  const CheckedFiles read = checked({{"a.gp", a}, {"b.gp", b}});
  // The unchanged files must pass first; after that only the answer for b.gp varies, so each
  // refusal is due to it.
  ASSERT_TRUE(check_pack_content(*fetch, blues(), "1.2.0", {}, both, read).ok());

  std::string flipped = b;
  // Turns the "f" of "file" into a "g". The length stays at 9, so only the digest can tell the two
  // apart.
  flipped[3] ^= 1;
  // Five ways for b.gp to differ from its entry, all ending in the same message. The raw answer
  // has no Content-Length and ends with the connection, so its four extra bytes show only as they
  // arrive, whereas the 1009 bytes of the case before are stated in the headers.
  struct Case {
    const char* why;
    Reply served;
  } cases[] = {
      {"other bytes of the same size", Reply{200, {}, flipped}},
      {"shorter", Reply{200, {}, b.substr(0, 4)}},
      {"longer, by its stated length", Reply{200, {}, b + std::string(1000, 'x')}},
      {"longer, without a stated length",
       Reply{200, {}, "", {}, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b + "more"}},
      {"empty", Reply{200, {}, ""}},
  };
  for (const auto& c : cases) {
    market.put("packs/blues-basics/3/b.gp", c.served);
    auto got = check_pack_content(*fetch, blues(), "1.2.0", {}, both, read);
    ASSERT_FALSE(got.ok()) << c.why;
    EXPECT_EQ(got.error().kind, MarketErrorKind::Unreadable) << c.why;
    EXPECT_EQ(got.error().text(), "blues-basics: the file b.gp changed since it was checked") << c.why;
  }
  // An item without what the store read of it is refused before any file is fetched.
  market.put("packs/blues-basics/3/b.gp", b);
  const auto before = market.received().size();
  // b.gp has settings but no checked entry. The one request counted below is the content, so a.gp
  // was not fetched either.
  auto unchecked = check_pack_content(*fetch, blues(), "1.2.0", {}, both, checked({{"a.gp", a}}));
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.error().text(), "blues-basics: the file b.gp was not checked");
  EXPECT_EQ(market.received().size(), before + 1);
  // checked() uses the same function, so a wrong digest could go unnoticed by agreeing with
  // itself; a fixed value rules that out.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(PackTest, ImagesAreSniffedAndCapped) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  market.put("images/a.png", png);
  // Three bytes are enough to be taken for a JPEG; short.jpg below stops after two and is refused
  // in spite of its ending.
  market.put("images/b.jpg", "\xFF\xD8\xFF");
  // The length 16 keeps the NULs of the RIFF size field. That field says 16 although only 8 bytes
  // follow it, and the image is still accepted.
  market.put("images/c.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  market.put("images/short.jpg", "\xFF\xD8");
  market.put("images/d.gif", "GIF89a.......");
  // Begins as a valid PNG and is 12 bytes over 5 MiB, so only its size can be the reason to refuse
  // it.
  market.put("images/big.png", png + std::string(5 * kMiB, 'x'));
  for (const char* name : {"a.png", "b.jpg", "c.webp"}) {
    auto got = read_market_image(*fetch, name);
    EXPECT_TRUE(got.ok()) << name << ": " << got.error().text();
  }
  // A bad format is reported under the bare name, a failed fetch under the path with "images/",
  // and a name that is not one plain file as no image's name.
  struct Case {
    const char* name;
    const char* text;
  } refused[] = {
      {"short.jpg", "short.jpg: not PNG, JPEG or WebP"}, {"d.gif", "d.gif: not PNG, JPEG or WebP"},
      {"big.png", "images/big.png: larger than 5 MB"},   {"missing.png", "images/missing.png: not there"},
      {".a.png", "not an image's name: .a.png"},         {"x/a.png", "not an image's name: x/a.png"},
      {"x\\a.png", "not an image's name: x\\a.png"},
  };
  for (const auto& c : refused) {
    auto got = read_market_image(*fetch, c.name);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind, MarketErrorKind::Unreadable);
    EXPECT_EQ(got.error().text(), c.text);
  }
}

}  // namespace
}  // namespace quav::marketplace
