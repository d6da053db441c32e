// The saved choice file, the status JSON and the output description.
#include <gtest/gtest.h>

#include <cmath>

#include "base/fs.hpp"
#include "engine/output/saved.hpp"
#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

// A nullopt row means the text is refused whole: one bad field is not replaced by its default
// while the others are kept. An absent or null bufferFrames becomes 128 and an absent or null
// device becomes no device, while unknown keys are ignored both at the top level and inside the
// device. A key given twice is refused.
TEST(SavedOutput, ReadsTheFileFormsAndRefusesBrokenOnesWhole) {
  const DeviceId usb{"null:usb", "USB"};
  struct Case {
    const char* text;
    std::optional<SavedOutput> want;
  };
  // The list form is accepted for the device alone, as id then name; a list at the top level is
  // refused. 4294967296 is 2^32, one more than 32 unsigned bits can hold, so it has to be refused
  // and not wrap to 0.
  const Case cases[] = {
      {R"({"device":{"id":"null:usb","name":"USB"},"bufferFrames":256})", SavedOutput{usb, 256}},
      {R"({"device":["null:usb","USB"],"bufferFrames":256})", SavedOutput{usb, 256}},
      {R"({"device":null,"bufferFrames":64})", SavedOutput{std::nullopt, 64}},
      {R"({"device":{"id":"null:usb","name":"USB","extra":1}})", SavedOutput{usb, 128}},
      {R"({"bufferFrames":null})", SavedOutput{std::nullopt, 128}},
      {R"({"device":null,"bufferFrames":512,"volume":3})", SavedOutput{std::nullopt, 512}},
      {R"({})", SavedOutput{}},
      {R"({"device":null,"device":null})", std::nullopt},
      {R"({"device":{"id":"null:usb"}})", std::nullopt},
      {R"({"device":{"id":3,"name":"USB"}})", std::nullopt},
      {R"({"device":["null:usb"]})", std::nullopt},
      {R"({"bufferFrames":-1})", std::nullopt},
      {R"({"bufferFrames":1.5})", std::nullopt},
      {R"({"bufferFrames":4294967296})", std::nullopt},
      {R"({"bufferFrames":"128"})", std::nullopt},
      {R"([null,128])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_saved_output(c.text), c.want) << c.text;
}

TEST(SavedOutput, WritesTheFixedLayout) {
  // The text is compared whole, so two-space indents, id before name and the missing final newline
  // are part of the format. The quote in the id is escaped, while the ü stays as plain UTF-8.
  EXPECT_EQ(saved_output_text(SavedOutput{DeviceId{"null:a\"b", "Speakers ünd"}, 256}),
            "{\n  \"device\": {\n    \"id\": \"null:a\\\"b\",\n    \"name\": \"Speakers ünd\"\n  },\n"
            "  \"bufferFrames\": 256\n}");
  EXPECT_EQ(saved_output_text(SavedOutput{}), "{\n  \"device\": null,\n  \"bufferFrames\": 128\n}");
}

// Neither "deep" nor "config" exists yet, so the first read finds no file and the write has to
// create both folders. A broken file reads as the defaults too, not as an error or as the choice
// saved before it.
TEST(SavedOutput, FileRoundTripCreatesTheFolderAndDefaultsWhenAbsent) {
  testing::TempDir dir;
  const auto path = dir.path / "deep" / "config" / kSavedOutputFile;
  EXPECT_EQ(read_saved_output(path), SavedOutput{});
  const SavedOutput saved{DeviceId{"pulse:x", "X"}, 1024};
  ASSERT_TRUE(write_saved_output(path, saved).ok());
  EXPECT_EQ(read_saved_output(path), saved);
  ASSERT_TRUE(write_file_atomic(path, "{broken").ok());
  EXPECT_EQ(read_saved_output(path), SavedOutput{});
}

TEST(OutputStatusJson, KeepsKeyOrderAndWritesLatencyAsAFloatOrNull) {
  OutputStatus st;
  EXPECT_EQ(output_status_json(st).dump(),
            R"({"devices":[],"chosen":null,"inUse":null,"missing":null,"sampleRate":0,"bufferFrames":null,)"
            R"("bufferChoices":[],"latencyMs":0.0})");
  st.devices = {DeviceId{"null:a", "A"}, DeviceId{"null:b", "A"}};
  st.chosen = DeviceId{"null:c", "C"};
  // Two devices share the name "A", so only the id tells which one is in use. The chosen one is
  // not in the list, which is why it is repeated as missing.
  st.in_use = st.devices[0];
  st.missing = st.chosen;
  st.sample_rate = 48000;
  st.buffer_frames = 480;
  st.buffer_choices = {256, 512};
  // A whole number has to come out as 10.0, not 10.
  st.latency_ms = 10;
  EXPECT_EQ(output_status_json(st).dump(),
            R"({"devices":[{"id":"null:a","name":"A"},{"id":"null:b","name":"A"}],"chosen":{"id":"null:c","name":"C"},)"
            R"("inUse":{"id":"null:a","name":"A"},"missing":{"id":"null:c","name":"C"},"sampleRate":48000,)"
            R"("bufferFrames":480,"bufferChoices":[256,512],"latencyMs":10.0})");
  // JSON has no NaN or infinity, so both are written as null.
  st.latency_ms = std::nan("");
  EXPECT_EQ(output_status_json(st)["latencyMs"].dump(), "null");
  st.latency_ms = INFINITY;
  EXPECT_EQ(output_status_json(st)["latencyMs"].dump(), "null");
}

TEST(OutputDescription, NamesDeviceRateAndBuffer) {
  // With no device the name is empty, which leaves the leading space in the text.
  EXPECT_EQ(output_description(EngineOutputStatus{}), " \u00b7 0 Hz \u00b7 buffer the device's own");
  EngineOutputStatus st;
  st.in_use = DeviceId{"null:a", "Desk"};
  st.sample_rate = 44100;
  st.buffer_frames = 512;
  EXPECT_EQ(output_description(st), "Desk \u00b7 44100 Hz \u00b7 buffer 512");
}

TEST(DeviceJson, ReadsObjectAndPairAndRefusesOthers) {
  using nlohmann::json;
  EXPECT_EQ(*device_from_json(json::parse(R"({"name":"N","id":"I","x":0})")), (DeviceId{"I", "N"}));
  EXPECT_EQ(*device_from_json(json::parse(R"(["I","N"])")), (DeviceId{"I", "N"}));
  // The refusals cover a missing name, a null name, lists of one and of three, and a bare string.
  for (const char* bad : {R"({"id":"I"})", R"(["I"])", R"(["I","N","M"])", R"("I")", R"({"id":"I","name":null})"})
    EXPECT_FALSE(device_from_json(json::parse(bad)).ok()) << bad;
}

}  // namespace
}  // namespace quav::engine::output
