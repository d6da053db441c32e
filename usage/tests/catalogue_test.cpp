/*
 * Checks how the usage catalogue is read and how events are tested against it. Many cases run on
 * the shipped document, which shipped() parses once and shares, while the fault cases wrap one
 * broken part in a tiny document from small_catalogue(). checked() turns an accepted event into
 * its JSON text and a refused one into "refused: " plus the reason, so one table holds both
 * outcomes. Comparing that text also proves the order of the keys and the form of the numbers.
 */
#include "usage/catalogue.hpp"

#include <gtest/gtest.h>

#include "usage/redaction.hpp"

namespace quav::usage {
namespace {

// Stands in for the real scale lookup, so the option tests need no scale data. It knows just these
// two ids, which is why "s:0-1" is refused further down.
bool fake_scale(std::string_view id) { return id == "s:0-2-4-5-7-9-11" || id == "major"; }

// Parsed on the first call and then shared as const, so a test that needs a change must copy it.
// If reading fails, the error shows in the test that called first, and the tests go on with an
// empty catalogue in place of a failed result.
const UsageCatalogue& shipped() {
  static const UsageCatalogue c = [] {
    auto read = read_catalogue(catalogue_document(), fake_scale);
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(*read) : UsageCatalogue{};
  }();
  return c;
}

// Only for controls whose options are a fixed list: at() throws for an unknown control and
// std::get throws when the control holds another kind of options.
std::size_t options_of(const UsageCatalogue& c, const std::string& control) {
  return std::get<AllowedValues>(c.controls.at(control)).size();
}

// The list and the counts pin the shipped document, so a change to its vocabulary must be made
// here as well.
TEST(UsageCatalogue, ShippedCatalogueHoldsTheWholeVocabulary) {
  const auto& c = shipped();
  EXPECT_EQ(c.screens, (std::vector<std::string>{"today", "tuner", "metronome", "tabs", "exercises", "routines",
                                                 "chords", "scales", "progress", "store", "licences"}));
  EXPECT_EQ(c.events.size(), 7u);
  EXPECT_EQ(c.events.at("played").size(), 18u);
  EXPECT_EQ(c.controls.size(), 245u);
  EXPECT_EQ(c.chord_roots.size(), 17u);
  EXPECT_EQ(c.chord_kinds.size(), 4462u);
  EXPECT_EQ(options_of(c, "exercise-form.tuning"), 96u);
  EXPECT_EQ(options_of(c, "view.tuning"), 80u);
  EXPECT_EQ(options_of(c, "metronome.sound"), 9u);
  EXPECT_EQ(options_of(c, "scale-picker.category"), 23u);
  // Options belong to their control: the same tuning is accepted for one control and refused for
  // another.
  EXPECT_TRUE(allows_option(c, "retune.tuning", "fullStepDown"));
  EXPECT_FALSE(allows_option(c, "view.tuning", "fullStepDown"));
  EXPECT_TRUE(allows_option(c, "view.tuning", "custom"));
  EXPECT_TRUE(allows_option(c, "metronome.sound", "reggaeton-dembow"));
  EXPECT_EQ(c.device_pickers.size(), 2u);
  // A chord kind is compared as exact text, so brackets and sharps are part of its name.
  for (const char* kind : {"(#11)", "sus4b9", "69#11", "m69b5"}) EXPECT_TRUE(c.chord_kinds.contains(kind)) << kind;
  EXPECT_FALSE(c.chord_kinds.contains("6/9"));
}

TEST(UsageCatalogue, AllowsOption) {
  const auto& c = shipped();
  struct Case {
    const char* control;
    const char* option;
    bool allowed;
  } cases[] = {
      {"chords.pick", "C:major", true},     {"chords.pick", "H:major", false},
      {"chords.pick", "C:maj", false},      {"chords.pick", "C#:halfDiminished", true},
      {"chords.pick", "C#:m7b5", false},    {"chords.pick", "Cmajor", false},
      {"chords.pick", "C:major:x", false},  {"chords.pick", ":major", false},
      {"identify.pick", "A#:(#11)", true},  {"settings.open", "", false},
      {"settings.open", "anything", false}, {"tabs.zoom", "in", true},
      {"tabs.zoom", "In", false},           {"scales.pattern", "s:0-2-4-5-7-9-11", true},
      {"scales.pattern", "s:0-1", false},   {"no.such", "in", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(allows_option(c, k.control, k.option), k.allowed) << k.control << " " << k.option;
  // A copy, because the shared catalogue is const. With no lookup set, a scale that passed above
  // is refused: a missing lookup never lets an option through.
  UsageCatalogue without_scales = shipped();
  without_scales.known_scale = nullptr;
  EXPECT_FALSE(allows_option(without_scales, "scales.pattern", "s:0-2-4-5-7-9-11"));
}

// The arguments are pasted in as raw JSON. `extra` lands just before the closing brace, so it must
// begin with its own comma. "chordKinds" is not written here, which lets a case leave it out, give
// it once or give it twice.
std::string small_catalogue(std::string_view events, std::string_view controls, std::string_view pickers,
                            std::string_view extra = "") {
  return std::string(R"({"screens": ["today"], "events": )") + std::string(events) + R"(, "controls": )" +
         std::string(controls) + R"(, "devicePickers": )" + std::string(pickers) + R"(, "chordRoots": ["C"])" +
         std::string(extra) + "}";
}

TEST(UsageCatalogue, ReadingFaults) {
  const std::string kinds = R"(, "chordKinds": ["major"])";
  // `error` is a piece of the message, not the whole of it. An unknown key such as "comment" is
  // ignored and the text loads, but a key given twice is a fault. In the last case the comma after
  // "today" calls for another value, and the bracket found in its place is the first character of
  // the third line.
  struct Case {
    std::string text;
    const char* error;  // nullptr: it loads
  } cases[] = {
      {small_catalogue(R"({"used": {"loop": "Flag"}})", "{}", "{}", kinds), "no kind of property is called Flag"},
      {small_catalogue("{}", R"({"scales.pattern": "scales"})", "{}", kinds),
       "scales.pattern takes no options called scales"},
      {small_catalogue("{}", R"({"settings.output": ["default"]})", R"({"settings.output": "chosen"})", kinds),
       "the device picker settings.output is no control that takes chosen"},
      {small_catalogue("{}", "{}", "{}"), "missing field `chordKinds`"},
      {small_catalogue("{}", "{}", "{}", kinds + R"(, "comment": "ignored")"), nullptr},
      {small_catalogue("{}", "{}", "{}", kinds + kinds), "duplicate field `chordKinds`"},
      {small_catalogue(R"({"used": {"loop": 3}})", "{}", "{}", kinds), "invalid type: integer `3`"},
      {small_catalogue("{}", R"({"x": [1]})", "{}", kinds), "invalid type: integer `1`, expected a string"},
      {"{\"screens\": [\n  \"today\",\n]}", "at line 3 column 1"},
  };
  for (const auto& k : cases) {
    auto read = read_catalogue(k.text, nullptr);
    if (!k.error) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    // Must stop here on a wrong success, since error() below has a meaning only when reading
    // failed.
    ASSERT_FALSE(read) << k.text;
    EXPECT_NE(read.error().find(k.error), std::string::npos) << read.error();
  }
}

// load_catalogue() does not pass the fault on to its caller: it logs one line at level Error and
// returns an empty catalogue. As that names no event, even "used" is then refused with the same
// text as any unknown event.
TEST(UsageCatalogue, FaultyTextLogsOnceAndRefusesEverything) {
  std::vector<std::string> lines;
  LogSink log = [&](LogLevel level, std::string_view target, std::string_view text) {
    EXPECT_EQ(level, LogLevel::Error);
    EXPECT_EQ(target, "quavelin_lib::usage::catalogue");
    lines.emplace_back(text);
  };
  auto c = load_catalogue(small_catalogue("{}", "{}", "{}"), nullptr, log);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "the usage catalogue cannot be read, nothing is recorded: missing field `chordKinds`"}));
  EXPECT_TRUE(c.controls.empty() && c.events.empty() && c.screens.empty());
  auto refused = check_usage_event(c, "used", Json::object(), std::nullopt, {});
  EXPECT_EQ(std::get<UsageRefusal>(refused).text(), "an event the catalogue does not name");
}

// Lower-case ASCII letters, digits and hyphens, with no hyphen in front. The last refused entry is
// a "p" followed by the two UTF-8 bytes of an accented letter.
TEST(IsLowercaseId, Table) {
  for (const char* yes : {"a", "pack-1", "0abc"}) EXPECT_TRUE(is_lowercase_id(yes)) << yes;
  for (const char* no : {"", "-pack", "Pack", "pack_1", "pack.1", "p\xc3\xa4"}) EXPECT_FALSE(is_lowercase_id(no)) << no;
}

Json props(std::string_view text) { return Json::parse(text); }

// The event as it would be recorded, or the refusal's text.
std::string checked(std::string_view name, std::string_view properties, std::optional<std::string> screen = {}) {
  // Built once for all cases; these are the words that a device name must not show, replaced by
  // "…" in the expected texts.
  static const auto words = personal_words_from("Veda Zarev Adudedere", "RIRE-PC", "anna");
  auto r = check_usage_event(shipped(), name, props(properties), screen, words);
  if (auto* refusal = std::get_if<UsageRefusal>(&r)) return "refused: " + refusal->text();
  return std::get<Json>(r).dump();
}

// Accepted properties come back in the order given, not in the catalogue's. An option is checked
// against its control wherever that stands in the object, so "option" before "control" passes,
// while an option with no control is refused. Once the control is known, the refusal names it, as
// in "used of tabs.zoom"; with an unknown control it says just "used".
TEST(CheckUsageEvent, AcceptsWhatTheCatalogueNamesInTheGivenOrder) {
  // A device goes with settings.output only when the option is "chosen"; with "default", or on a
  // control that is no device picker, it is refused. Titles and artists are trimmed, and one that
  // is blank is left out without refusing the event.
  struct Case {
    const char* name;
    const char* props;
    const char* out;
  } cases[] = {
      {"played", R"({"bpm": 120.5, "what": "tab", "seconds": 3})", R"({"bpm":120.5,"what":"tab","seconds":3})"},
      {"played", R"({"shift": -0.0})", R"({"shift":-0.0})"},
      {"played", R"({"bpm": -1})", "refused: played: a value of bpm the catalogue does not name"},
      // A tab retuned down plays with a negative shift.
      {"played", R"({"retuned": true, "shift": -2})", R"({"retuned":true,"shift":-2})"},
      {"played", R"({"shift": -12})", R"({"shift":-12})"},
      {"played", R"({"shift": 12})", R"({"shift":12})"},
      {"played", R"({"shift": "-2"})", "refused: played: a value of shift the catalogue does not name"},
      {"played", R"({"tempo": 1})", "refused: played: a property the catalogue does not name"},
      {"played", R"({"loop": null})", "refused: played: a value of loop the catalogue does not name"},
      {"played", R"({"pack": "Own"})", "refused: played: a value of pack the catalogue does not name"},
      {"used", R"({"control": "tabs.zoom", "option": "in", "by": "button"})",
       R"({"control":"tabs.zoom","option":"in","by":"button"})"},
      {"used", R"({"option": "in", "control": "tabs.zoom"})", R"({"option":"in","control":"tabs.zoom"})"},
      {"used", R"({"control": "tabs.zoom", "option": "sideways"})",
       "refused: used of tabs.zoom: a value of option the catalogue does not name"},
      {"used", R"({"control": "no.such", "option": "in"})",
       "refused: used: a value of control the catalogue does not name"},
      {"used", R"({"option": "in"})", "refused: used: a value of option the catalogue does not name"},
      {"used", R"({"control": "tabs.zoom", "value": -3.5})", R"({"control":"tabs.zoom","value":-3.5})"},
      {"used", R"j({"control": "settings.output", "option": "chosen", "device": "Headset (Veda's)"})j",
       R"j({"control":"settings.output","option":"chosen","device":"Headset (…'s)"})j"},
      {"used", R"({"control": "settings.output", "option": "default", "device": "Headset"})",
       "refused: used of settings.output: a value of device the catalogue does not name"},
      {"used", R"({"control": "tabs.zoom", "option": "in", "device": "Headset"})",
       "refused: used of tabs.zoom: a value of device the catalogue does not name"},
      {"tuned", R"({"seconds": 4, "device": "RIRE-PC speakers"})", R"({"seconds":4,"device":"… speakers"})"},
      {"imported", R"({"title": "   ", "artist": " A "})", R"({"artist":"A"})"},
      {"nothing", "{}", "refused: an event the catalogue does not name"},
  };
  for (const auto& k : cases) EXPECT_EQ(checked(k.name, k.props), k.out) << k.name << " " << k.props;
}

TEST(CheckUsageEvent, CutsLongTextsToTwoHundredCharacters) {
  // The limit counts characters, not bytes. Each of the 300 letters takes two bytes, so 200 of
  // them are the 400 bytes after the two leading blanks. The blanks must go before the cut:
  // cutting first would leave only 198 letters.
  std::string title = "  ";
  for (int i = 0; i < 300; ++i) title += "\u00e9";
  auto r = std::get<Json>(check_usage_event(shipped(), "tuned", Json{{"device", std::string(300, 'x')}}, {}, {}));
  EXPECT_EQ(r["device"].get<std::string>().size(), 200u);
  auto played = std::get<Json>(check_usage_event(shipped(), "played", Json{{"title", title}}, {}, {}));
  EXPECT_EQ(played["title"].get<std::string>(), title.substr(2, 400));
}

// The screen is only checked and does not appear in the returned JSON. When both the screen and a
// property are wrong, the property's fault is the one reported.
TEST(CheckUsageEvent, ScreenIsTestedAfterTheProperties) {
  EXPECT_EQ(checked("used", R"({"control": "settings.open"})", "store"), R"({"control":"settings.open"})");
  EXPECT_EQ(checked("used", R"({"control": "settings.open"})", "settings"),
            "refused: used: a screen the catalogue does not name");
  EXPECT_EQ(checked("used", R"({"control": "x"})", "settings"),
            "refused: used: a value of control the catalogue does not name");
}

}  // namespace
}  // namespace quav::usage
