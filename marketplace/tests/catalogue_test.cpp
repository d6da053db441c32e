/*
 * Checks how a catalogue is read from JSON: which faults cost one card, kind or section, and which
 * fail the file. Most tests build a small catalogue from the card and kinds helpers, pass it
 * through read, and compare what was kept together with the exact warnings. The last catalogue
 * test takes the same path through a local market server, and separate tests cover versions and
 * colours.
 */
#include "marketplace/catalogue.hpp"

#include <gtest/gtest.h>

#include "marketplace/tests/market_server.hpp"

namespace quav::marketplace {
namespace {

using nlohmann::json;

json card(const std::string& id, json changes = json::object()) {
  json c = {{"id", id},
            {"version", 1},
            {"kind", "exercises"},
            {"title", "Pack " + id},
            {"colour", "#336699"},
            {"price", {{"free", true}}},
            {"minApp", "1.0.0"},
            {"summary", {{"exercises", {"One"}}}}};
  // A merge patch goes into nested objects, replaces arrays whole and removes a member whose new
  // value is null. So a change of {"cover", nullptr} leaves a card with no cover key at all, and a
  // test that needs a real null must assign it afterwards.
  c.merge_patch(changes);
  return c;
}

// One kind is open and one in preparation, so a card of kind routines has a kind the catalogue
// lists but which takes no packs yet.
json kinds() {
  return json::array({{{"id", "exercises"}, {"title", "Exercises"}, {"status", "available"}},
                      {{"id", "routines"}, {"title", "Routines"}, {"status", "progress"}}});
}

// The default application version lies between the two valid minimums used below, 1.0.0 and
// 1.10.0, so both outcomes of the comparison occur.
MarketResult<Catalogue> read(const json& file, const char* version = "1.2.0") {
  return read_catalogue_value(file, version);
}

TEST(Catalogue, LeavesOutEachCardItCannotUseWithItsWarning) {
  // With a number for its id the card cannot be named by it, so the warning names it by its place
  // in the list, counted from 1: it stands third and becomes "pack #3".
  json number_id = card("x");
  number_id["id"] = 7;
  number_id.erase("kind");
  json no_title = card("no-title");
  // Assigned directly because card would treat a null in its changes as a removal, and the warning
  // would then be about a missing field and not about a null.
  no_title["title"] = nullptr;
  json no_summary = card("no-summary");
  no_summary.erase("summary");
  json packs = json::array({
      card("good"),
      card("Blues-Licks"),
      number_id,
      card("-blues"),
      card("blank", {{"title", "   "}}),
      card("bad-colour", {{"colour", "#abc"}}),
      card("soon", {{"kind", "routines"}}),
      card("paid", {{"price", {{"free", false}}}}),
      no_summary,
      card("empty-summary", {{"summary", {{"exercises", json::array()}}}}),
      card("short-min", {{"minApp", "1.4"}}),
      card("v-min", {{"minApp", "v1.0.0"}}),
      card("half", {{"version", 2.5}}),
      card("negative", {{"version", -1}}),
      card("lessons", {{"kind", "lessons"}}),
      card("good"),
      card("newer", {{"minApp", "1.10.0"}}),
      no_title,
  });
  auto got = read({{"format", 1}, {"kinds", kinds()}, {"packs", packs}});
  ASSERT_TRUE(got.ok()) << got.error().text();
  std::vector<std::string> ids;
  for (const auto& c : got->packs) ids.push_back(c.id);
  // Of the 18 cards two stay. The first "good" is kept and the second is reported as a repeat.
  // "newer" is kept as well: an application that is too old marks the card and does not drop it.
  EXPECT_EQ(ids, (std::vector<std::string>{"good", "newer"}));
  EXPECT_FALSE(got->packs[0].needs_newer);
  // 1.10.0 is above 1.2.0 because 10 is above 2; compared as text it would sort below and the flag
  // would be missed.
  EXPECT_TRUE(got->packs[1].needs_newer);
  // Fifteen warnings in the order of the list. The eighteenth card, "lessons", is left out without
  // one, since its kind is not among those this catalogue lists.
  EXPECT_EQ(got->warnings, (std::vector<std::string>{
                               "pack Blues-Licks: its id is not lower-case letters, digits and hyphens",
                               "pack #3: no kind",
                               "pack -blues: its id is not lower-case letters, digits and hyphens",
                               "pack blank: no title",
                               "pack bad-colour: its colour #abc is not #rrggbb",
                               "pack soon: its kind routines has no packs yet",
                               "pack paid: not free, and buying comes later",
                               "pack no-summary: no summary: run quavelin-market check",
                               "pack empty-summary: no summary: run quavelin-market check",
                               "pack short-min: minApp 1.4 is not a version",
                               "pack v-min: minApp v1.0.0 is not a version",
                               "pack half: `version`: invalid type: floating point `2.5`, expected u32",
                               "pack negative: `version`: invalid value: integer `-1`, expected u32",
                               "pack good: listed twice",
                               "pack no-title: `title`: invalid type: null, expected a string",
                           }));
}

TEST(Catalogue, KeepsKindsInContentOrderOnceEach) {
  // The list puts drum-beats before exercises, yet the result must have Exercises first, so the
  // order of the file does not decide. The lessons entry goes without a warning, and the second
  // exercises entry is reported while the first keeps its title.
  json kinds = json::array({{{"id", "drum-beats"}, {"title", "Beats"}, {"status", "available"}},
                            {{"id", "exercises"}, {"title", "Exercises"}, {"status", "available"}, {"blurb", "b"}},
                            {{"id", "lessons"}, {"title", "Lessons"}, {"status", "available"}},
                            {{"id", "exercises"}, {"title", "Again"}, {"status", "available"}},
                            {{"id", "routines"}, {"title", "Routines"}, {"status", "soon"}},
                            {{"id", "chord-progressions"}, {"status", "available"}}});
  auto got = read({{"format", 1}, {"kinds", kinds}});
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->kinds.size(), 2u);
  EXPECT_EQ(got->kinds[0].id, ContentKind::Exercises);
  EXPECT_EQ(got->kinds[0].title, "Exercises");
  EXPECT_EQ(got->kinds[0].blurb, "b");
  EXPECT_EQ(got->kinds[1].id, ContentKind::DrumBeats);
  EXPECT_EQ(got->warnings, (std::vector<std::string>{
                               "kind exercises: listed twice",
                               "kind routines: `status`: unknown variant `soon`, expected `available` or `progress`",
                               "kind chord-progressions: missing field `title`"}));
}

TEST(Catalogue, FailsAsAWholeOnlyForTheFile) {
  // Any whole number from 0 up other than 1 counts as a format of another application version, 0
  // included. A fraction such as 1.0, a negative number, a string or a missing member counts as no
  // format. With a good format the file still fails when no kind is left after the unusable ones
  // are dropped.
  struct Case {
    json file;
    std::optional<std::string> text;  // none: needs a newer application
  } cases[] = {
      {{{"format", 2}, {"kinds", kinds()}}, std::nullopt},
      {{{"format", 0}, {"kinds", kinds()}}, std::nullopt},
      {{{"format", 1.0}, {"kinds", kinds()}}, "catalogue.json: no format"},
      {{{"format", -1}, {"kinds", kinds()}}, "catalogue.json: no format"},
      {{{"format", "1"}, {"kinds", kinds()}}, "catalogue.json: no format"},
      {{{"kinds", kinds()}}, "catalogue.json: no format"},
      {json::array({1}), "catalogue.json: no format"},
      {{{"format", 1}}, "catalogue.json: no kind Quavelin knows"},
      {{{"format", 1}, {"kinds", {{{"id", "routines"}, {"title", "R"}, {"status", "soon"}}}}},
       "catalogue.json: no kind Quavelin knows"},
  };
  for (const auto& c : cases) {
    auto got = read(c.file);
    ASSERT_FALSE(got.ok()) << c.file.dump();
    if (c.text) {
      EXPECT_EQ(got.error().kind, MarketErrorKind::Unreadable);
      EXPECT_EQ(got.error().text(), *c.text);
    } else {
      EXPECT_EQ(got.error().kind, MarketErrorKind::NeedsNewer) << c.file.dump();
    }
  }
  // As the market's text has it: an integer longer than 64 bits is still an integer, too large for
  // any format this version knows; a fraction or an exponent is no format at all.
  const std::string kinds_text = kinds().dump();
  // These numbers are put in as text and parsed, because a C++ integer literal cannot hold them:
  // twenty nines exceed the 64-bit maximum of 18446744073709551615. The sign still counts, so the
  // same digits with a minus are no format.
  for (const auto& [format, needs_newer] :
       std::vector<std::pair<std::string, bool>>{{"99999999999999999999", true},
                                                 {"123456789012345678901234567890", true},
                                                 {"-99999999999999999999", false},
                                                 {"1e30", false},
                                                 {"1.0", false}}) {
    auto file = parse_market_json(R"({"format": )" + format + R"(, "kinds": )" + kinds_text + "}");
    ASSERT_TRUE(file.ok()) << format << ": " << file.error();
    auto got = read(*file);
    ASSERT_FALSE(got.ok()) << format;
    EXPECT_EQ(got.error().kind, needs_newer ? MarketErrorKind::NeedsNewer : MarketErrorKind::Unreadable) << format;
    if (!needs_newer) {
      EXPECT_EQ(got.error().text(), "catalogue.json: no format") << format;
    }
  }

  // Every kind in preparation: read, with no card.
  auto progress = read({{"format", 1},
                        {"kinds", {{{"id", "exercises"}, {"title", "E"}, {"status", "progress"}}}},
                        {"packs", {card("a")}}});
  // A kind that is known but in preparation is enough for the file to succeed; only its card is
  // refused, with a warning.
  ASSERT_TRUE(progress.ok());
  EXPECT_TRUE(progress->packs.empty());
  EXPECT_EQ(progress->warnings, std::vector<std::string>{"pack a: its kind exercises has no packs yet"});
}

TEST(Catalogue, StartSectionsKeepOnlyAcceptedCards) {
  // Six sections go in and three come out. The second loses both its packs, as "gone" is not
  // listed and "bad" is refused for its colour; the fourth has an unknown type and the fifth no
  // title. The unknown member "extra" does no harm.
  json start = json::array({
      {{"type", "hero"}, {"packs", {"a", "gone", "b", "c", "d", "e"}}},
      {{"type", "row"}, {"title", "Left out"}, {"packs", {"gone", "bad"}}},
      {{"type", "row"}, {"title", "Twice"}, {"packs", {"b", "b"}}},
      {{"type", "video"}},
      {{"type", "row"}, {"packs", {"a"}}},
      {{"type", "kinds"}, {"extra", 1}},
  });
  json packs = json::array({card("a"), card("b"), card("c"), card("d"), card("e"), card("bad", {{"colour", "red"}})});
  auto got = read({{"format", 1}, {"kinds", kinds()}, {"packs", packs}, {"start", start}});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->start.size(), 3u);
  // Unaccepted ids are skipped before the hero's limit of three is counted: "gone" takes no place,
  // so c still gets in while d and e fall away.
  EXPECT_EQ(std::get<HeroSection>(got->start[0]).packs, (std::vector<std::string>{"a", "b", "c"}));
  // A row keeps a repeated pack, unlike the card list, where a repeat is dropped.
  EXPECT_EQ(std::get<RowSection>(got->start[1]).packs, (std::vector<std::string>{"b", "b"}));
  EXPECT_TRUE(std::holds_alternative<KindsSection>(got->start[2]));
}

TEST(Catalogue, AnswerKeepsKeyOrderAndLeavesOutAbsentCoverAndRating) {
  json rated =
      card("rated", {{"cover", "rated.png"}, {"rating", {{"stars", 4.5}, {"count", 12}}}, {"added", "2026-01"}});
  auto got = read({{"format", 1}, {"kinds", kinds()}, {"packs", {card("plain", {{"cover", nullptr}}), rated}}});
  ASSERT_TRUE(got.ok());
  auto out = catalogue_json(*got);
  // Compared as text because the order of the keys is part of the expectation. The card has no
  // subtitle, style or tuning, so the line also fixes what stands in for them: an empty string, an
  // empty list and "Standard".
  EXPECT_EQ(out["packs"][0].dump(),
            R"({"id":"plain","version":1,"kind":"exercises","title":"Pack plain","subtitle":"","colour":"#336699",)"
            R"("style":[],"technique":[],"level":"","tuning":"Standard","price":{"free":true},"minApp":"1.0.0",)"
            R"("added":"","summary":{"exercises":["One"],"text":""},"needsNewer":false})");
  EXPECT_EQ(out["packs"][1]["cover"], "rated.png");
  EXPECT_EQ(out["packs"][1]["rating"].dump(), R"({"stars":4.5,"count":12})");
  EXPECT_EQ(out["kinds"][1].dump(), R"({"id":"routines","title":"Routines","status":"progress","blurb":""})");
}

TEST(Versions, ParseAndCompareAsNumbers) {
  EXPECT_EQ(parse_version("1.2.3"), (Version{1, 2, 3}));
  // Leading zeros are accepted, and what follows the hyphen is ignored.
  EXPECT_EQ(parse_version("01.002.3-beta+7"), (Version{1, 2, 3}));
  // 4294967295 is the largest 32-bit number; one more, in the list of bad versions below, is
  // refused and does not wrap round to 0.
  EXPECT_EQ(parse_version("4294967295.0.0"), (Version{4294967295u, 0, 0}));
  for (const char* bad : {"1.4", "v1.0.0", "1.2.3.4", "1..3", " 1.2.3", "+1.2.3", "1.2.x", "4294967296.0.0", ""})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // The application's version comes first and the pack's minimum second. Suffixes do not count, so
  // 2.0.0 and 2.0.0-beta are equal, and a side that is not a full version makes the answer
  // NotVersion.
  EXPECT_EQ(compare_min_app("2.0.0", "2.0.0-beta"), MinApp::NewEnough);
  EXPECT_EQ(compare_min_app("1.9.3", "1.10.0"), MinApp::Older);
  EXPECT_EQ(compare_min_app("1.4.0", "1.4.0"), MinApp::NewEnough);
  EXPECT_EQ(compare_min_app("1.4.0", "1.4"), MinApp::NotVersion);
  EXPECT_EQ(compare_min_app("dev", "1.0.0"), MinApp::NotVersion);
}

TEST(Colours, HexOnly) {
  for (const char* yes : {"#ABCDEF", "#a0b1c2"}) EXPECT_TRUE(is_hex_colour(yes));
  // Here "abcdefg" has the right length but no #, "#abcdeg" ends in a letter that is no
  // hexadecimal digit, and "#abcdef0" is one digit too long.
  for (const char* no : {"#abc", "abcdefg", "#abcdeg", "#abcdef0", "red"}) EXPECT_FALSE(is_hex_colour(no));
}

TEST(Catalogue, IsFetchedFromTheMarket) {
  testing::MarketServer market;
  market.put_json("catalogue.json", {{"format", 1}, {"kinds", kinds()}, {"packs", {card("a")}}});
  auto fetch = market.fetch();
  auto got = read_catalogue(*fetch, "1.2.0");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->packs.size(), 1u);
  // Replaces the first answer while the same fetch object stays in use, so the second read must
  // see the new text. Its trailing comma is a syntax error, and the message has to begin with the
  // file's name.
  market.put("catalogue.json", "{\"format\": 1,}");
  auto broken = read_catalogue(*fetch, "1.2.0");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().text().starts_with("catalogue.json: ")) << broken.error().text();
}

}  // namespace
}  // namespace quav::marketplace
