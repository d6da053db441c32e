// The marketplace commands against a loopback market: answers, refusal words, log lines, and
// adding a pack into a real library.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/fixture.hpp"
#include "marketplace/pack_files.hpp"
#include "marketplace/tests/market_server.hpp"

namespace quav::app {
namespace {

using marketplace::testing::MarketServer;
using marketplace::testing::Reply;
using nlohmann::json;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// The changes are applied as a JSON merge patch: a given key replaces the card's own, nested
// objects are merged, and a null removes the key. So card("bad", {{"colour", "blue"}}) is a
// complete card in which just the colour differs, and a refusal can be put down to that one
// change.
json card(const std::string& id, json changes = json::object()) {
  json c = {{"id", id},
            {"version", 2},
            {"kind", "exercises"},
            {"title", "Pack " + id},
            {"colour", "#336699"},
            {"price", {{"free", true}}},
            {"minApp", "0.0.1"},
            {"summary", {{"exercises", {"One", "Two"}}}}};
  c.merge_patch(changes);
  return c;
}

// Offers two kinds: exercises, which are available, and routines, which are only in progress. A
// card moved to routines is therefore well formed and still left out. The start blocks name blues,
// so the lists of packs given here include that card.
json catalogue(json packs) {
  return {{"format", 1},
          {"kinds",
           {{{"id", "exercises"}, {"title", "Exercises"}, {"status", "available"}},
            {{"id", "routines"}, {"title", "Routines"}, {"status", "progress"}}}},
          {"packs", std::move(packs)},
          {"start", {{{"type", "hero"}, {"packs", {"blues"}}}, {{"type", "kinds"}}}}};
}

// Builds a pack.json body. Its version 2 is the one card gives, and also the directory in the
// packs/<id>/2/ paths under which the tests serve it, so the three have to be changed together.
json content(const std::string& id, json exercises) {
  // One braced exercise may arrive as that exercise rather than a list of it, by compiler.
  if (!exercises.is_array()) exercises = json::array({exercises});
  return {{"id", id}, {"version", 2}, {"exercises", std::move(exercises)}};
}

// GoogleTest makes a new fixture for each test, so the market, the profile directory and the
// application start afresh and no pack added by one test is seen by another. SetUp fills the
// market, and a test then replaces single documents with put or put_json to bring about its own
// case.
class MarketplaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // One card for each way through the catalogue: blues is accepted, bad fails on its colour,
    // soon belongs to a kind without packs, and escape is accepted because its card doesn't show
    // the file name that is refused later.
    market.put_json("catalogue.json", catalogue({card("blues"), card("bad", {{"colour", "blue"}}),
                                                 card("soon", {{"kind", "routines"}}), card("escape")}));
    // The two exercises differ on purpose: Shuffle names a track and no bars, Turn names bars and
    // no track, so the lines read from this pack show what an absent field becomes.
    market.put_json(
        "packs/blues/2/pack.json",
        content("blues",
                {{{"name", "Shuffle"}, {"target", 90}, {"file", "shuffle.gp5"}, {"track", 1}},
                 {{"name", "Turn"}, {"target", 100}, {"file", "turn.gp"}, {"bars", {{"first", 1}, {"last", 2}}}}}));
    // The lengths matter to the progress checks: these are 13 bytes and the next file has 10, so
    // adding the whole pack counts to 23.
    market.put("packs/blues/2/shuffle.gp5", "shuffle bytes");
    market.put("packs/blues/2/turn.gp", "turn bytes");
    // No body is put for this file, as the add has to stop at its name. The three steps up would
    // lead out of packs/escape/2 if the name were simply joined to a path.
    market.put_json("packs/escape/2/pack.json",
                    content("escape", {{{"name", "Up"}, {"target", 90}, {"file", "../../../escaped.gp"}}}));
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test goes on with an
    // application that didn't start.
    ASSERT_TRUE(t.setup());
  }
  // Reads the text again at each call, so a line is looked for after the command that writes it,
  // and two sizes taken around a command show whether it wrote anything.
  std::string log() const { return testing::log_text(dir); }
  // Gives each named file the same settings, parsed first so that they travel as an object and not
  // as a string of JSON. Leaving a name out is how a test sends a pack with a file that has no
  // settings.
  static json practices(std::initializer_list<const char*> items) {
    json out = json::object();
    for (const char* item : items) out[item] = json::parse(kPractice);
    return out;
  }
  // The size and SHA-256 of each file as the store read it.
  static json checked(std::initializer_list<std::pair<const char*, std::string>> files) {
    // The bytes come from the caller and not from the market, so a test can let the two disagree.
    // Starting from an object keeps an empty list as {} where a default json would be null.
    json out = json::object();
    for (const auto& [item, bytes] : files)
      out[item] = {{"size", bytes.size()}, {"sha256", marketplace::sha256_hex(bytes)}};
    return out;
  }
  // Has to repeat the bodies SetUp serves byte for byte, since an add compares what it downloads
  // with these sizes and hashes.
  json blues_checked() const { return checked({{"shuffle.gp5", "shuffle bytes"}, {"turn.gp", "turn bytes"}}); }
  static constexpr const char* kPractice =
      R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":90,"increase":4,"every":2},"round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})";

  // The order of the members counts: the application is built from the directory's path and the
  // market's origin, so both must exist before it. Destruction runs the other way, and the
  // application is gone before its profile directory and its market.
  MarketServer market;
  TempDir dir;
  TestApp t{dir.path(), {.market_base = market.origin()}};
};

// Of the four cards, blues and escape are answered, in the order the catalogue gives them. A card
// that is left out doesn't fail the command; its cause is found in the log alone.
TEST_F(MarketplaceCommands, CatalogueAnswersWhatItAcceptsAndLogsWhatItLeftOut) {
  auto answer = t.call("marketplace_catalogue");
  ASSERT_EQ(answer.kind, shell::Answer::Kind::Json) << show(answer);
  std::vector<std::string> ids;
  for (const auto& c : answer.json["packs"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"blues", "escape"}));
  EXPECT_EQ(answer.json["start"].dump(), R"([{"type":"hero","packs":["blues"]},{"type":"kinds"}])");
  // The needle includes the level and the target, so a change of either fails here as well as a
  // change of wording.
  EXPECT_NE(
      log().find("WARN  quavelin_lib::marketplace: marketplace: pack bad: its colour blue is not #rrggbb, left out"),
      std::string::npos)
      << log();
  EXPECT_NE(log().find("marketplace: pack soon: its kind routines has no packs yet, left out"), std::string::npos);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // test for a prefix and leaves the version after the slash open.
  EXPECT_EQ(market.received().back().header("user-agent").rfind("Quavelin/", 0), 0u);
}

// The steps share one market and build on each other: bodies are replaced as the test goes on, and
// the catalogue of a newer format comes last because after it the pack commands are refused.
TEST_F(MarketplaceCommands, ReadCommandsRefuseWithOneWordAndLogTheCause) {
  // Turn has no track in its pack.json and is answered with track 0, while Shuffle, which has no
  // bars, is answered without that key.
  EXPECT_EQ(show(t.call("marketplace_pack_lines", {{"pack", "blues"}})),
            R"([{"name":"Shuffle","target":90,"item":"shuffle.gp5","track":1},)"
            R"({"name":"Turn","target":100,"item":"turn.gp","bars":{"first":1,"last":2},"track":0}])");
  // The reason given in "why" decides the request: listen is sent on as a query, whereas the
  // settings read further down asks for the bare path. The bytes answered are the same.
  auto file = t.call("marketplace_exercise_file", {{"pack", "blues"}, {"item", "turn.gp"}, {"why", "listen"}});
  ASSERT_EQ(file.kind, shell::Answer::Kind::Bytes) << show(file);
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), "turn bytes");
  EXPECT_EQ(market.asked().back(), "packs/blues/2/turn.gp?listen");
  // Only the settings read, which is the first half of an add, tells the page of its progress.
  EXPECT_TRUE(t.host.emitted_named("marketplace-progress").empty());
  ASSERT_EQ(t.call("marketplace_exercise_file", {{"pack", "blues"}, {"item", "turn.gp"}, {"why", "settings"}}).kind,
            shell::Answer::Kind::Bytes);
  EXPECT_EQ(market.asked().back(), "packs/blues/2/turn.gp");
  auto progress = t.host.emitted_named("marketplace-progress");
  ASSERT_FALSE(progress.empty());
  // Both counts are the 10 bytes of "turn bytes", so the last event reports a finished download.
  EXPECT_EQ(progress.back().payload.dump(),
            R"({"pack":"blues","step":"settings","item":"turn.gp","received":10,"total":10})");

  // The market does list soon, but its card was left out when the catalogue was read, so for the
  // page command it counts as not being there.
  EXPECT_EQ(show(t.call("marketplace_page", {{"page", {{"pack", "soon"}}}})), "rejected: unreadable");
  EXPECT_NE(log().find("ERROR quavelin_lib::marketplace: marketplace: pack soon can't be read: not in the catalogue"),
            std::string::npos);
  // Here the pack is known and its page is what the market lacks. The page's path has no version
  // in it, unlike those of the pack's files.
  EXPECT_EQ(show(t.call("marketplace_page", {{"page", {{"pack", "blues"}}}})), "rejected: unreadable");
  EXPECT_NE(log().find("marketplace: pack blues can't be read: packs/blues/page.json: not there"), std::string::npos);
  EXPECT_EQ(show(t.call("marketplace_exercise_file", {{"pack", "blues"}, {"item", "x.txt"}, {"why", "listen"}})),
            "rejected: unreadable");
  EXPECT_NE(log().find("marketplace: pack blues can't be read: not a pack's file: \"x.txt\""), std::string::npos);

  // A server that answers 503 gives "unreachable" and a warning, where a missing or unfit document
  // gives "unreadable" and an error. The page can tell from the word alone whether the market
  // itself was at fault.
  market.put("kinds/routines.json", Reply{503, {}, ""});
  EXPECT_EQ(show(t.call("marketplace_page", {{"page", {{"kind", "routines"}}}})), "rejected: unreachable");
  EXPECT_NE(log().find("WARN  quavelin_lib::marketplace: marketplace: kind routines can't be reached: "
                       "kinds/routines.json: answered 503"),
            std::string::npos);
  // A page without blocks is read as an empty one rather than refused, and the title, which isn't
  // part of the answer, is dropped.
  market.put_json("kinds/routines.json", {{"title", "no blocks"}});
  EXPECT_EQ(show(t.call("marketplace_page", {{"page", {{"kind", "routines"}}}})), R"({"kind":{"blocks":[]}})");

  market.put("images/a.gif", "GIF89a......");
  EXPECT_EQ(show(t.call("marketplace_image", {{"name", "a.gif"}})), "rejected: unreadable");
  EXPECT_NE(log().find("marketplace: an image can't be read, drawn instead: a.gif: not PNG, JPEG or WebP"),
            std::string::npos);
  // The count is taken right before the call so that it proves the name with a step upwards was
  // refused without a request. The GIF above had to be served first, as its refusal concerns its
  // format.
  const auto before = market.received().size();
  EXPECT_EQ(show(t.call("marketplace_image", {{"name", "../a.png"}})), "rejected: unreadable");
  EXPECT_EQ(market.received().size(), before);

  // Replaces a catalogue that was read without trouble earlier in this test. The four commands
  // must now refuse, so a good copy from before doesn't keep them going once the market has moved
  // to format 2.
  auto catalogue_2 = catalogue({card("blues")});
  catalogue_2["format"] = 2;
  market.put_json("catalogue.json", catalogue_2);
  for (auto [name, args] : std::vector<std::pair<const char*, json>>{
           {"marketplace_catalogue", json::object()},
           {"marketplace_page", {{"page", {{"pack", "blues"}}}}},
           {"marketplace_pack_lines", {{"pack", "blues"}}},
           {"marketplace_exercise_file", {{"pack", "blues"}, {"item", "turn.gp"}, {"why", "listen"}}}})
    EXPECT_EQ(show(t.call(name, args)), "rejected: needs_newer_app") << name;
  EXPECT_NE(log().find("INFO  quavelin_lib::marketplace: marketplace: catalogue.json needs a newer Quavelin"),
            std::string::npos);
}

// The page must be exactly one of a pack or a known kind. The five values break this in turn: an
// unknown kind, both keys at once, a foreign key, no key, and a number for the pack's id.
TEST_F(MarketplaceCommands, PageArgumentsAreCheckedBeforeAnyRequest) {
  const auto before = market.received().size();
  for (json page : {json{{"kind", "lessons"}}, json{{"pack", "a"}, {"kind", "routines"}}, json{{"other", "x"}},
                    json::object(), json{{"pack", 5}}}) {
    auto got = show(t.call("marketplace_page", {{"page", page}}));
    // Only the common beginning is compared, because the reason after it differs from value to
    // value.
    EXPECT_TRUE(got.starts_with("rejected: invalid args `page` for command `marketplace_page`: ")) << got;
  }
  EXPECT_EQ(market.received().size(), before);
}

TEST_F(MarketplaceCommands, AddsAPackIntoTheLibraryOnceInOneTransaction) {
  EXPECT_EQ(show(t.call("marketplace_packs_in_library")), "[]");
  // An item without settings: refused before any file is fetched, nothing stored.
  EXPECT_EQ(show(t.call("marketplace_add",
                        {{"id", "blues"}, {"practices", practices({"turn.gp"})}, {"checked", blues_checked()}})),
            "rejected: failed");
  EXPECT_NE(log().find("marketplace: pack blues couldn't be added: blues: the file shuffle.gp5 has no settings"),
            std::string::npos);
  EXPECT_EQ(t.call("library_exercises").json["exercises"].size(), 0u);

  // Counted after the refused add, so the differences below belong to the adds that follow.
  const auto events = t.host.emitted_named("library-changed").size();
  EXPECT_EQ(show(t.call(
                "marketplace_add",
                {{"id", "blues"}, {"practices", practices({"shuffle.gp5", "turn.gp"})}, {"checked", blues_checked()}})),
            "null");
  EXPECT_EQ(t.host.emitted_named("library-changed").size(), events + 1);
  EXPECT_NE(log().find("INFO  quavelin_lib::marketplace: marketplace: pack blues added, 2 exercises"),
            std::string::npos);
  // The files' bytes together, "shuffle bytes" and "turn bytes".
  auto progress = t.host.emitted_named("marketplace-progress");
  ASSERT_FALSE(progress.empty());
  // The total is 13 + 10 = 23 bytes over both files. Unlike the settings read, this event names no
  // item, since it covers the pack as a whole.
  EXPECT_EQ(progress.back().payload.dump(), R"({"pack":"blues","step":"add","received":23,"total":23})");
  auto asked = market.asked();
  // The pack's list comes first, as it names the files, and then the files in its order, each
  // marked as an add. Stepping back three is valid only with at least three requests on record,
  // which the successful add has made.
  EXPECT_EQ(std::vector<std::string>(asked.end() - 3, asked.end()),
            (std::vector<std::string>{"packs/blues/2/pack.json?add", "packs/blues/2/shuffle.gp5?add",
                                      "packs/blues/2/turn.gp?add"}));
  auto exercises = t.call("library_exercises").json["exercises"];
  ASSERT_EQ(exercises.size(), 2u);
  // Collected in a set because the order of the library's answer is not what this test is about.
  std::set<std::string> names;
  for (const auto& e : exercises) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Shuffle", "Turn"}));
  EXPECT_EQ(show(t.call("marketplace_packs_in_library")), R"([{"id":"blues","items":["shuffle.gp5","turn.gp"]}])");

  // Everything there already: "already_added", no line, the event all the same.
  const auto lines = log().size();
  // Settings and checks are empty here, yet the answer isn't the complaint about missing settings
  // seen above: that the exercises are there already is found out before the settings are looked
  // at.
  EXPECT_EQ(
      show(t.call("marketplace_add", {{"id", "blues"}, {"practices", json::object()}, {"checked", json::object()}})),
      "rejected: already_added");
  EXPECT_EQ(log().size(), lines);
  EXPECT_EQ(t.host.emitted_named("library-changed").size(), events + 2);
  EXPECT_EQ(t.call("library_exercises").json["exercises"].size(), 2u);
}

TEST_F(MarketplaceCommands, AddRefusesFileNamesThatLeaveThePack) {
  // Settings and a check are given for the very name the pack uses, so nothing but the name itself
  // can be the cause of the refusal.
  EXPECT_EQ(show(t.call("marketplace_add", {{"id", "escape"},
                                            {"practices", practices({"../../../escaped.gp"})},
                                            {"checked", checked({{"../../../escaped.gp", "x"}})}})),
            "rejected: failed");
  EXPECT_NE(log().find("couldn't be added: escape: the file ../../../escaped.gp is not a file's name"),
            std::string::npos);
  EXPECT_EQ(t.call("library_exercises").json["exercises"].size(), 0u);
  // Walks the whole profile, so a file written under a wrong directory there would be found as
  // well as one in the expected place.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename(), "escaped.gp") << entry.path();

  // One id was dropped from the catalogue and the other was never in it. The add treats both
  // alike.
  for (const char* id : {"soon", "nowhere"}) {
    EXPECT_EQ(show(t.call("marketplace_add", {{"id", id}, {"practices", json::object()}, {"checked", json::object()}})),
              "rejected: failed");
    EXPECT_NE(log().find(std::string("marketplace: pack ") + id + " couldn't be added: not in the catalogue"),
              std::string::npos);
  }
  auto bad =
      show(t.call("marketplace_add",
                  {{"id", "blues"}, {"practices", {{"turn.gp", {{"round", "x"}}}}}, {"checked", json::object()}}));
  EXPECT_TRUE(bad.starts_with("rejected: invalid args `practices` for command `marketplace_add`: ")) << bad;
  const auto before = market.received().size();
  // Wrong in turn: no hash, a negative size, a hash of 3 characters, a hash of the right length
  // with a letter that isn't hexadecimal, and a list where an object is expected. All are refused
  // before the market is asked.
  for (json checks :
       {json{{"turn.gp", {{"size", 3}}}}, json{{"turn.gp", {{"size", -1}, {"sha256", std::string(64, 'a')}}}},
        json{{"turn.gp", {{"size", 3}, {"sha256", "abc"}}}},
        json{{"turn.gp", {{"size", 3}, {"sha256", std::string(64, 'g')}}}}, json::array()}) {
    auto got = show(t.call("marketplace_add", {{"id", "blues"}, {"practices", json::object()}, {"checked", checks}}));
    EXPECT_TRUE(got.starts_with("rejected: invalid args `checked` for command `marketplace_add`: ")) << got;
  }
  EXPECT_EQ(market.received().size(), before);
}

// The store worked out the settings from one download; the market answers the add with other
// bytes. Nothing of the pack may reach the library, and the add can be pressed again.
TEST_F(MarketplaceCommands, AddRefusesAFileThatChangedSinceTheStoreCheckedIt) {
  // Kept in one value because both attempts send the same arguments; between them only the
  // market's bytes change.
  const json args = {
      {"id", "blues"}, {"practices", practices({"shuffle.gp5", "turn.gp"})}, {"checked", blues_checked()}};
  market.put("packs/blues/2/turn.gp", "turn bytes, then others");
  EXPECT_EQ(show(t.call("marketplace_add", args)), "rejected: failed");
  EXPECT_NE(log().find("ERROR quavelin_lib::marketplace: marketplace: pack blues couldn't be added: "
                       "blues: the file turn.gp changed since it was checked"),
            std::string::npos)
      << log();
  EXPECT_EQ(t.call("library_exercises").json["exercises"].size(), 0u);
  EXPECT_EQ(show(t.call("marketplace_packs_in_library")), "[]");
  // shuffle.gp5 comes first in the pack and does match its check. The failure of the file after it
  // must not leave this one behind.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename(), "shuffle.gp5") << entry.path();

  // With the checked bytes back in place the unchanged arguments succeed, which shows that the
  // refused attempt left nothing that counts as already added.
  market.put("packs/blues/2/turn.gp", "turn bytes");
  EXPECT_EQ(show(t.call("marketplace_add", args)), "null");
  EXPECT_EQ(show(t.call("marketplace_packs_in_library")), R"([{"id":"blues","items":["shuffle.gp5","turn.gp"]}])");
}

TEST_F(MarketplaceCommands, NamesFromTheMarketReachTheLogWithTheirControlsWrittenOut) {
  market.put_json("catalogue.json", catalogue({card("blues"), card("zero")}));
  // The length 7 has to be given: built from the literal alone, the string would end at the zero
  // byte and hold just "a". The seven are a, zero, b, newline, dot, g and p.
  market.put_json("packs/zero/2/pack.json",
                  content("zero", {{{"name", "Zero"}, {"target", 90}, {"file", std::string("a\0b\n.gp", 7)}}}));
  EXPECT_EQ(
      show(t.call("marketplace_add", {{"id", "zero"}, {"practices", json::object()}, {"checked", json::object()}})),
      "rejected: failed");
  const std::string text = log();
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // In the raw string the backslashes are ordinary characters, so this looks for the written-out
  // forms. The needle stops after the file's name and leaves the reason for the refusal open.
  EXPECT_NE(text.find(R"(marketplace: pack zero couldn't be added: zero: the file a\u{0}b\n.gp )"), std::string::npos)
      << text;
}

// The market has been given no documents, yet the logged cause is the library's error and not a
// missing catalogue, so the add reports the library first. The listing passes the opening error on
// as it is, while the add keeps to its one word.
TEST(MarketplaceWithoutLibrary, AddFailsAndTheListingAnswersTheOpeningError) {
  MarketServer market;
  TempDir dir;
  TestApp t{dir.path(), {.library = false, .market_base = market.origin()}};
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(show(t.call("marketplace_packs_in_library")), "rejected: database disk image is malformed");
  EXPECT_EQ(
      show(t.call("marketplace_add", {{"id", "blues"}, {"practices", json::object()}, {"checked", json::object()}})),
      "rejected: failed");
  EXPECT_NE(testing::log_text(dir).find("marketplace: pack blues couldn't be added: database disk image is malformed"),
            std::string::npos);
}

}  // namespace
}  // namespace quav::app
