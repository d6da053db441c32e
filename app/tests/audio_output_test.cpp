// The output commands and events on the null device layer: the status, the choices and their
// file, the fallbacks that keep the sound going, and the watcher's events.
#include <thread>

#include "app/reports/report.hpp"
#include "app/startup_settings.hpp"
#include "app/tests/fixture.hpp"
#include "engine/audio_io/null_backend.hpp"

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// Runs the app on a null backend and compares the commands' JSON answers, the emitted events, the
// settings file, the log and the audio line kept for reports. OutputRun ties these together: it
// adds the devices, writes a saved choice if one is given, and makes the app open its audio port
// on that backend. The status helper builds the expected answer as text, so key order counts.
// Changes made on the backend itself reach the app through its watcher, so the test of those waits
// for events and does not rely on a command's answer.
audio_io::NullDevice device(const std::string& id, const std::string& name, std::vector<std::uint32_t> choices = {}) {
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{id, name, true, false};
  d.buffer_choices = std::move(choices);
  return d;
}

// The app is declared last and so destroyed first, while its folder and the test's hold on the
// backend still exist.
struct OutputRun {
  TempDir dir;
  std::shared_ptr<audio_io::NullBackend> backend =
      std::make_shared<audio_io::NullBackend>(audio_io::NullBackend::Options{false, {}});
  std::unique_ptr<TestApp> t;

  explicit OutputRun(std::vector<audio_io::NullDevice> devices, std::string saved = "") {
    for (auto& d : devices) backend->add_device(d);
    // The first device is the default, so the list must not be empty.
    backend->set_default(devices.front().info.id);
    // The file has to be in place before setup, because the saved choice is applied when the port
    // opens.
    if (!saved.empty()) testing::put(file(), saved);
    t = std::make_unique<TestApp>(dir.path());
    // Must be set before setup, which opens the audio. The settings passed in are ignored; the
    // port gets the file's path instead. The lambda keeps `this`, so an OutputRun must stay where
    // it was built.
    t->app->services().open_audio = [this](const SavedOutput&) { return open_engine_port(backend, file()); };
    EXPECT_TRUE(t->setup());
  }
  std::filesystem::path file() const { return dir.path() / "config" / "audio-output.json"; }
  std::string call(const std::string& name, const std::string& args) {
    return show(TestApp::wait(t->host.invoke(name, shell::CommandBody::json(args))));
  }
  std::string log() { return testing::slurp(dir.path() / "logs" / "Quavelin.log"); }
  std::string report_audio() { return *t->app->state<Reports>()->audio.lock(); }
};

// The arguments are JSON texts put in unquoted, so "null" becomes a JSON null and kA an object.
// The device list is fixed: a run compared with this needs exactly these two devices, in this
// order.
std::string status(const std::string& chosen, const std::string& in_use, const std::string& missing,
                   const std::string& buffer = "480", const std::string& choices = "[]") {
  return R"({"devices":[{"id":"null:a","name":"Speakers A"},{"id":"null:b","name":"Headset B"}],"chosen":)" + chosen +
         R"(,"inUse":)" + in_use + R"(,"missing":)" + missing + R"(,"sampleRate":48000,"bufferFrames":)" + buffer +
         R"(,"bufferChoices":)" + choices + R"(,"latencyMs":0.0})";
}
const std::string kA = R"({"id":"null:a","name":"Speakers A"})";
const std::string kB = R"({"id":"null:b","name":"Headset B"})";

TEST(OutputCommands, ChoicesMoveTheOutputAndAreSaved) {
  // Only the headset lists buffer sizes, so the two devices show how a wished size is met with and
  // without a list.
  OutputRun r({device("null:a", "Speakers A"), device("null:b", "Headset B", {256, 512})});
  EXPECT_EQ(r.call("audio_output", "{}"), status("null", kA, "null"));
  EXPECT_EQ(r.report_audio(), "Speakers A · 48000 Hz · buffer 480");

  // Forgets the events so far, so the single one counted below belongs to this choice.
  r.t->host.clear_emitted();
  EXPECT_EQ(r.call("audio_choose_device", R"({"device":)" + kB + "}"), status(kB, kB, "null", "480", "[256,512]"));
  // The file keeps what was wished for, not what is in use: 128 is kDefaultBufferFrames, while the
  // headset, which lists only 256 and 512, plays at its own 480.
  EXPECT_EQ(
      testing::slurp(r.file()),
      "{\n  \"device\": {\n    \"id\": \"null:b\",\n    \"name\": \"Headset B\"\n  },\n  \"bufferFrames\": 128\n}");
  auto events = r.t->host.emitted_named("audio-output");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), status(kB, kB, "null", "480", "[256,512]"));
  EXPECT_EQ(r.report_audio(), "Headset B · 48000 Hz · buffer 480");

  // 256 is on the headset's list, so this time the size in use follows the wish.
  EXPECT_EQ(r.call("audio_choose_latency", R"({"bufferFrames":256})"), status(kB, kB, "null", "256", "[256,512]"));
  EXPECT_NE(testing::slurp(r.file()).find("\"bufferFrames\": 256"), std::string::npos);
  EXPECT_EQ(r.report_audio(), "Headset B · 48000 Hz · buffer 256");

  // A device not listed: the default plays and the answer names the missing one.
  const std::string gone = R"({"id":"null:usb","name":"USB DAC"})";
  // The speakers play at 480 again although 256 is still the saved wish, as the file shows two
  // steps further on.
  EXPECT_EQ(r.call("audio_choose_device", R"({"device":)" + gone + "}"), status(gone, kA, gone));
  EXPECT_EQ(r.call("audio_choose_device", R"({"device":null})"), status("null", kA, "null"));
  // Going back to the default clears the device alone; the buffer size chosen earlier stays.
  EXPECT_EQ(testing::slurp(r.file()), "{\n  \"device\": null,\n  \"bufferFrames\": 256\n}");

  const std::string log = r.log();
  EXPECT_NE(log.find("INFO  quavelin_lib::audio: audio output Headset B · 48000 Hz · buffer 256"), std::string::npos)
      << log;
  // The moves here were all asked for by a command, and those must not be logged as the output
  // having moved.
  EXPECT_EQ(log.find("audio output moved"), std::string::npos) << log;
}

TEST(OutputCommands, ArgumentsThatDoNotRead) {
  OutputRun r({device("null:a", "Speakers A"), device("null:b", "Headset B")});
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"audio_choose_device", R"({"device":{"id":"null:b"}})",
       "invalid args `device` for command `audio_choose_device`: missing field `name`"},
      {"audio_choose_device", R"({"device":["null:b"]})",
       "invalid args `device` for command `audio_choose_device`: invalid length 1, expected a device [id, name]"},
      {"audio_choose_latency", R"({"bufferFrames":-1})",
       "invalid args `bufferFrames` for command `audio_choose_latency`: invalid value: integer `-1`, expected u32"},
      {"audio_choose_latency", "{}",
       "invalid args `bufferFrames` for command `audio_choose_latency`: command audio_choose_latency missing required "
       "key bufferFrames"},
  };
  // An accepted call would answer with a status and so fail the comparison too.
  for (const Case& c : cases) EXPECT_EQ(r.call(c.command, c.args), std::string("rejected: ") + c.error) << c.args;
  // The array form names a device too.
  EXPECT_EQ(r.call("audio_choose_device", R"({"device":["null:b","Headset B"]})"), status(kB, kB, "null"));
}

TEST(OutputFallbacks, AChosenDeviceThatWillNotOpenLeavesTheDefaultPlaying) {
  auto broken = device("null:b", "Headset B");
  // The device stays listed but fails to open with this text, unlike the unplugged one in the test
  // of choices.
  broken.open_error = "Device or resource busy";
  OutputRun r({device("null:a", "Speakers A"), broken});
  // The headset is among the devices and still reported as missing: the field names a chosen
  // device that is not the one playing, whether it is absent or refuses to open.
  EXPECT_EQ(r.call("audio_choose_device", R"({"device":)" + kB + "}"), status(kB, kA, kB));
  EXPECT_NE(
      r.log().find("WARN  quavelin_lib::audio: the output Headset B could not be opened: Device or resource busy"),
      std::string::npos);
  // Exactly one stream, so the failed attempt left none open and the default is not playing twice.
  EXPECT_EQ(r.backend->open_streams(), 1u);
  // The choice is kept for when the device opens again.
  EXPECT_NE(testing::slurp(r.file()).find("null:b"), std::string::npos);
}

TEST(OutputFallbacks, AtStartASavedDeviceThatWillNotOpenOrABufferNoDeviceTakesStillPlays) {
  {
    auto broken = device("null:b", "Headset B");
    broken.open_error = "Device or resource busy";
    // The same fallback as above, but reached from the saved file at start, with no command
    // involved.
    OutputRun r({device("null:a", "Speakers A"), broken},
                R"({"device":{"id":"null:b","name":"Headset B"},"bufferFrames":128})");
    EXPECT_EQ(r.call("audio_output", "{}"), status(kB, kA, kB));
    EXPECT_NE(
        r.log().find("WARN  quavelin_lib::audio: the output Headset B could not be opened: Device or resource busy"),
        std::string::npos);
    // Shows that the engine takes commands on the fallback output, not just that the status looks
    // right.
    EXPECT_EQ(r.call("engine_play", "{}"), "null");
  }
  {
    // 64 is not among the sizes the speakers list, so they play at their own 480 and the log says
    // why.
    OutputRun r({device("null:a", "Speakers A", {256, 512}), device("null:b", "Headset B")},
                R"({"device":null,"bufferFrames":64})");
    EXPECT_EQ(r.call("audio_output", "{}"), status("null", kA, "null", "480", "[256,512]"));
    EXPECT_NE(
        r.log().find(
            "WARN  quavelin_lib::audio: the output Speakers A does not take a buffer of 64 frames; it uses its own"),
        std::string::npos)
        << r.log();
  }
}

TEST(OutputWatcher, ALostDeviceIsToldBeforeTheNewStatus) {
  OutputRun r({device("null:a", "Speakers A"), device("null:b", "Headset B")});
  r.backend->set_default("null:b");
  // The default's change alone moves an output that follows the default.
  ASSERT_TRUE(r.t->host.wait_for_event("audio-output", std::chrono::seconds(10)));
  ASSERT_EQ(r.call("audio_output", "{}"), status("null", kB, "null"));
  // Drops the events of the first move, so the first one collected below can only come from the
  // loss.
  r.t->host.clear_emitted();

  // The device goes first: a default that moved first would move the output before the loss.
  // The watcher may see the two changes apart, with a status of no output between them; either
  // way the loss is told first and the last status is the new default's.
  r.backend->remove_device("null:b");
  r.backend->set_default("null:a");
  const std::string on_a = R"("inUse":{"id":"null:a","name":"Speakers A"})";
  std::vector<std::string> order;
  // Polls for up to 10 seconds. Each round collects the events afresh and stops once the last one
  // shows the speakers in use; at the deadline the checks below report what did arrive.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    order.clear();
    // Anchor events of the engine may fall between the others and say nothing about the order
    // tested here.
    for (const auto& e : r.t->host.emitted())
      if (e.event != "engine-anchor") order.push_back(e.event + " " + e.payload.dump());
    if ((!order.empty() && order.back().find(on_a) != std::string::npos) || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The notice and one status are the least there can be; a status without an output may come
  // between them.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], R"(audio-notice {"kind":"deviceLost","device":"Headset B"})");
  // 13 is the length of "audio-output " with its space, so a second notice or another event fails
  // here.
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i].substr(0, 13), "audio-output ") << order[i];
  EXPECT_NE(order.back().find(on_a), std::string::npos) << order.back();
  const std::string log = r.log();
  EXPECT_NE(log.find("WARN  quavelin_lib::audio: audio output lost: Headset B"), std::string::npos) << log;
  // find gives the largest possible value for a text that is absent, so this also fails when the
  // first line was never logged. The line above has already shown that the second one was.
  EXPECT_LT(log.find("INFO  quavelin_lib::audio: audio devices changed"), log.find("audio output lost: Headset B"));
  EXPECT_EQ(r.report_audio(), "Speakers A · 48000 Hz · buffer 480");
}

}  // namespace
}  // namespace quav::app
