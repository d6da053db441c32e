// The tuner's texts on disk and on the wire: "audio-input.json" exactly, its round trip and
// the files that mean no choice; the "tuner-state" and "tuner-reading" payloads; the "tuned"
// usage properties.
#include <gtest/gtest.h>

#include <fstream>

#include "base/test_support/temp_dir.hpp"
#include "tuner/saved_input.hpp"
#include "tuner/tuner.hpp"

namespace quav::tuner {
namespace {

// Binary mode puts the bytes of each case on disk unchanged, the byte order mark included. The
// temporary stream closes at the end of the statement, so the text is complete before the next
// read.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// A file that cannot be opened gives an empty string here, not a failure of its own.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(SavedInput, IsWrittenExactly) {
  EXPECT_EQ(saved_input_text({}), "{\n  \"device\": null\n}");
  // The quotes inside the id are escaped in the file, while the middle dot stays as its UTF-8
  // bytes and is not turned into an escape.
  EXPECT_EQ(saved_input_text({InputDevice{"pulse:usb \"mic\"", "USB Mic \u00b7 2"}}),
            "{\n  \"device\": {\n    \"id\": \"pulse:usb \\\"mic\\\"\",\n    \"name\": \"USB Mic \u00b7 2\"\n  }\n}");
}

TEST(SavedInput, RoundTripsThroughTheFileAndCreatesItsFolder) {
  test_support::TempDir dir;
  // Two folder levels lie between the temporary folder and the file, so the first write has to
  // create both.
  const auto path = dir / "config" / "quavelin" / kSavedInputFile;
  const SavedInput chosen{InputDevice{"pulse:alsa_input.usb-1", "USB Audio \u00e9"}};
  ASSERT_TRUE(write_saved_input(path, chosen).ok());
  EXPECT_EQ(read_saved_input(path), chosen.device);
  // Clearing the choice rewrites the file with an explicit null; it does not delete it.
  ASSERT_TRUE(write_saved_input(path, {}).ok());
  EXPECT_EQ(read(path), "{\n  \"device\": null\n}");
  EXPECT_EQ(read_saved_input(path), std::nullopt);
  // No stray temporary files beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(SavedInput, AnythingButAValidChoiceMeansNone) {
  test_support::TempDir dir;
  const auto path = dir / kSavedInputFile;
  // No path at all is a valid argument and reads as no choice.
  EXPECT_EQ(read_saved_input(std::nullopt), std::nullopt);
  EXPECT_EQ(read_saved_input(path), std::nullopt);  // missing
  // In order: an empty file, cut-off JSON, a wrong top-level type, a device that is no object, a
  // missing name, an id of the wrong type, a repeated key, a byte that is not UTF-8, and a leading
  // byte order mark. The repeated key begins with a well-formed choice, so a reader that kept the
  // first value would fail here.
  const char* corrupt[] = {
      "",
      "{",
      "[]",
      "{\"device\": 3}",
      "{\"device\": {\"id\": \"x\"}}",
      "{\"device\": {\"id\": 1, \"name\": \"x\"}}",
      "{\"device\": {\"id\": \"a\", \"name\": \"b\"}, \"device\": null}",
      "{\"device\": {\"id\": \"\xff\", \"name\": \"b\"}}",
      "\xef\xbb\xbf{\"device\": null}",
  };
  for (const char* text : corrupt) {
    // Each write replaces the whole text of the case before.
    write(path, text);
    EXPECT_EQ(read_saved_input(path), std::nullopt) << text;
  }
  // Other keys are ignored; an absent device is no choice.
  write(path, "{\"device\": {\"id\": \"a\", \"name\": \"b\", \"extra\": 1}, \"more\": true}");
  EXPECT_EQ(read_saved_input(path), (InputDevice{"a", "b"}));
  write(path, "{}");
  EXPECT_EQ(read_saved_input(path), std::nullopt);
  // A folder where the file should be: nothing read, and writing fails without harm.
  std::filesystem::create_directories(dir / "blocked" / kSavedInputFile);
  EXPECT_EQ(read_saved_input(dir / "blocked" / kSavedInputFile), std::nullopt);
  EXPECT_FALSE(write_saved_input(dir / "blocked" / kSavedInputFile, {}).ok());
}

TEST(TunerStateJson, KeepsTheFieldOrderAndMarksTheMissingChoice) {
  TunerStatus status;
  // The heard device and the chosen one differ, so a mix-up between "chosen", "heard" and
  // "missing" would show in the text below.
  status.heard = InputDevice{"pulse:mic", "Mic"};
  const TunerState s = build_tuner_state(MicrophoneAccess::Allowed, {{"pulse:mic", "Mic"}, {"pulse:b", "B"}},
                                         InputDevice{"pulse:usb", "USB"}, status);
  // Comparing the dumped text instead of parsed values makes the order of the keys part of the
  // check.
  EXPECT_EQ(tuner_state_json(s).dump(),
            R"({"access":"allowed","devices":[{"id":"pulse:mic","name":"Mic"},{"id":"pulse:b","name":"B"}],)"
            R"("chosen":{"id":"pulse:usb","name":"USB"},"heard":{"id":"pulse:mic","name":"Mic"},)"
            R"("missing":{"id":"pulse:usb","name":"USB"},"failed":false})");
  TunerStatus failing;
  // The failure's text does not travel in the state; it only turns "failed" to true.
  failing.failure = "unsupported sample format i16";
  const TunerState f = build_tuner_state(MicrophoneAccess::Denied, {}, std::nullopt, failing);
  EXPECT_EQ(tuner_state_json(f).dump(),
            R"({"access":"denied","devices":[],"chosen":null,"heard":null,"missing":null,"failed":true})");
  // A listed choice is not missing, matched by id alone.
  EXPECT_FALSE(
      build_tuner_state(MicrophoneAccess::Allowed, {{"pulse:usb", "Renamed"}}, InputDevice{"pulse:usb", "USB"}, {})
          .missing);
  EXPECT_EQ(access_text(MicrophoneAccess::Undecided), "undecided");
}

TEST(TunerReadingJson, TheFloatInItsShortestFormOrNull) {
  // Widened to a double, 82.41f is about 82.4100037, so a dump by way of double would print extra
  // digits.
  EXPECT_EQ(tuner_reading_json(true, 82.41f).dump(), R"({"hz":82.41})");
  EXPECT_EQ(tuner_reading_json(true, 110.0f).dump(), R"({"hz":110.0})");
  EXPECT_EQ(tuner_reading_json(false, 0).dump(), "null");
}

TEST(TunedProperties, NameTheSessionsOutcome) {
  using namespace std::chrono;
  // Rounds to the nearest second with the half going up: 2,499 ms gives 2 and 2,500 ms gives 3.
  EXPECT_EQ(rounded_seconds(milliseconds(2600)), 3u);
  EXPECT_EQ(rounded_seconds(milliseconds(2500)), 3u);
  EXPECT_EQ(rounded_seconds(milliseconds(2499)), 2u);
  EXPECT_EQ(rounded_seconds(steady_clock::duration::zero()), 0u);

  // One state is changed step by step and earlier settings stay in place, so the later checks also
  // fix the precedence. `failed` is still true when the emptied list gives "noInput", and both
  // still hold when the access gives "denied" or "undecided".
  TunerState s;
  s.access = MicrophoneAccess::Allowed;
  s.devices = {{"a", "Mic"}};
  s.heard = InputDevice{"a", "Mic"};
  EXPECT_EQ(tuned_properties(s, 3).dump(), R"({"seconds":3,"state":"listening","input":"default","device":"Mic"})");
  s.chosen = InputDevice{"a", "Mic"};
  s.heard.reset();
  s.failed = true;
  // With nothing heard the "device" key is left out altogether, unlike the null fields of the
  // state payload.
  EXPECT_EQ(tuned_properties(s, 0).dump(), R"({"seconds":0,"state":"failed","input":"chosen"})");
  s.devices.clear();
  EXPECT_EQ(tuned_properties(s, 0).dump(), R"({"seconds":0,"state":"noInput","input":"chosen"})");
  s.access = MicrophoneAccess::Denied;
  EXPECT_EQ(tuned_properties(s, 1).dump(), R"({"seconds":1,"state":"denied","input":"chosen"})");
  s.access = MicrophoneAccess::Undecided;
  EXPECT_EQ(tuned_properties(s, 1).dump(), R"({"seconds":1,"state":"undecided","input":"chosen"})");
}

TEST(MicrophoneConsent, TheSystemAllowsAndTestsCanDeny) {
  EXPECT_EQ(SystemMicrophoneConsent().microphone_access(), MicrophoneAccess::Allowed);
  SettableMicrophoneConsent c;
  EXPECT_EQ(c.microphone_access(), MicrophoneAccess::Allowed);
  c.set(MicrophoneAccess::Denied);
  EXPECT_EQ(c.microphone_access(), MicrophoneAccess::Denied);
}

}  // namespace
}  // namespace quav::tuner
