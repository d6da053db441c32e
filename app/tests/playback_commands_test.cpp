// The engine, metronome, drone and audition commands through the dispatcher: what each queues,
// and how each refuses its arguments.
#include <bit>
#include <cstring>
#include <sstream>

#include "app/playback/commands.hpp"
#include "app/sounds/sounds.hpp"
#include "app/startup_settings.hpp"
#include "app/tests/fixture.hpp"

namespace quav::app {
namespace {

using engine::CommandKind;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// An application whose fake output takes `capacity` commands and records them.
struct Recorded {
  // Declared before the application, which is built on its path, and so destroyed after it.
  TempDir dir;
  TestApp t;
  // Points into the application's fakes and doesn't own the port. It stays null until setup has
  // run, which is why the constructor fills it in last.
  testing::FakePort* port = nullptr;

  // Nothing takes commands out of the fake by itself, so the capacity limits how many a whole test
  // may send. The default leaves room for the longest table here, and a small one fills the queue
  // on purpose. The check is an EXPECT because GoogleTest's ASSERT macros return from the function
  // and can't be used in a constructor.
  explicit Recorded(std::size_t capacity = 256) : t(dir.path(), {.port_capacity = capacity}) {
    EXPECT_TRUE(t.setup());
    port = t.fakes.port;
  }
  // Passes the argument text on unparsed, so a number too large for 64 bits or an empty text
  // reaches the application as written. The result is "null" for a command that succeeded without
  // a value, or "rejected: " and the error.
  std::string call(const std::string& name, const std::string& args) {
    return show(TestApp::wait(t.host.invoke(name, shell::CommandBody::json(args))));
  }
};

// Floating-point values travel in the integer fields as their bits, so the tables compare bits and
// not nearly equal numbers.
std::uint64_t f64_bits(double v) { return std::bit_cast<std::uint64_t>(v); }
// The 32-bit form serves gains and volumes. A JSON 0.8 must arrive as the float nearest to it, the
// same value the literal 0.8f has.
std::uint32_t f32_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Each row gives a command's arguments and the whole record expected from it, including zeros in
// the fields it doesn't use, so a value written to the wrong field is noticed.
TEST(EngineCommands, EachFillsItsRecord) {
  struct Case {
    const char* command;
    const char* args;
    CommandKind kind;
    // The byte holds the small values: a switch as 0 or 1, the subdivision's number, a channel, or
    // the drone's note. Channel 200 goes through unchanged here, though it has no bit in the
    // audible set.
    std::uint8_t arg;
    // Holds the beats of a count-in, the bits of a gain or volume, or, for the drone, 1 when it is
    // on.
    std::uint32_t word;
    // Ticks go in as they are and doubles as bits. Audible channels become one bit each:
    // [0,1,1,64,200] gives 1 + 2 = 3, as the repeated 1 sets the same bit again and channels from
    // 64 up have no bit in the 64. [63,9] sets the highest bit and bit 9.
    std::uint64_t a, b, c;
  } cases[] = {
      {"engine_play", "{}", CommandKind::Play, 0, 0, 0, 0, 0},
      {"engine_play_with_count_in", R"({"atTick":1920,"beats":4,"beatMs":500,"leadMs":250.5})",
       CommandKind::PlayWithCountIn, 0, 4, 1920, f64_bits(500), f64_bits(250.5)},
      {"engine_pause", "", CommandKind::Pause, 0, 0, 0, 0, 0},
      {"engine_stop", R"({"toTick":0})", CommandKind::Stop, 0, 0, 0, 0, 0},
      {"engine_seek", R"({"tick":18446744073709551615})", CommandKind::Seek, 0, 0, ~std::uint64_t{0}, 0, 0},
      {"engine_set_speed", R"({"scale":0.75})", CommandKind::SetSpeed, 0, 0, f64_bits(0.75), 0, 0},
      // Ranges are the engine's business: an empty or reversed loop is queued as sent.
      {"engine_set_loop", R"({"startTick":3840,"endTick":960})", CommandKind::SetLoop, 0, 0, 3840, 960, 0},
      {"engine_clear_loop", "{}", CommandKind::ClearLoop, 0, 0, 0, 0, 0},
      {"engine_set_click", R"({"on":true})", CommandKind::SetClick, 1, 0, 0, 0, 0},
      {"engine_set_click", R"({"on":false})", CommandKind::SetClick, 0, 0, 0, 0, 0},
      {"engine_set_click_subdivision", R"({"subdivision":"none"})", CommandKind::SetClickSubdivision, 0, 0, 0, 0, 0},
      {"engine_set_click_subdivision", R"({"subdivision":"triplet"})", CommandKind::SetClickSubdivision, 2, 0, 0, 0, 0},
      {"engine_set_click_subdivision", R"({"subdivision":{"eighth":null}})", CommandKind::SetClickSubdivision, 1, 0, 0,
       0, 0},
      {"engine_set_audible_channels", R"({"channels":[]})", CommandKind::SetAudibleChannels, 0, 0, 0, 0, 0},
      {"engine_set_audible_channels", R"({"channels":[0,1,1,64,200]})", CommandKind::SetAudibleChannels, 0, 0, 3, 0, 0},
      {"engine_set_audible_channels", R"({"channels":[63,9]})", CommandKind::SetAudibleChannels, 0, 0,
       (std::uint64_t{1} << 63) | (1u << 9), 0, 0},
      {"engine_set_channel_gain", R"({"channel":200,"gain":0.5})", CommandKind::SetChannelGain, 200, f32_bits(0.5f), 0,
       0, 0},
      {"engine_set_volume", R"({"volume":0.8})", CommandKind::SetVolume, 0, f32_bits(0.8f), 0, 0, 0},
      {"engine_set_click_gain", R"({"gain":2})", CommandKind::SetClickGain, 0, f32_bits(2.0f), 0, 0, 0},
      {"engine_audition_stop", "{}", CommandKind::StopAudition, 0, 0, 0, 0, 0},
      {"metronome_stop", "{}", CommandKind::MetronomeStop, 0, 0, 0, 0, 0},
      // The drone travels as sent: on, the gain's bits in the first field, the note as the byte.
      {"engine_set_drone", R"({"drone":{"note":60,"gain":5}})", CommandKind::SetDrone, 60, 1, f32_bits(5.0f), 0, 0},
      {"engine_set_drone", R"({"drone":[200,0.5]})", CommandKind::SetDrone, 200, 1, f32_bits(0.5f), 0, 0},
      {"engine_set_drone", R"({"drone":null})", CommandKind::SetDrone, 0, 0, 0, 0, 0},
      {"engine_set_drone", "{}", CommandKind::SetDrone, 0, 0, 0, 0, 0},
  };
  Recorded r;
  for (const Case& c : cases) {
    // The rows share the same assertions, so a failure needs the command and its arguments to show
    // which row it belongs to.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The port keeps what earlier rows sent, hence the comparison with the size before this call
    // and not with a fixed number.
    const std::size_t before = r.port->sent.size();
    ASSERT_EQ(r.call(c.command, c.args), "null");
    // Fatal, because the line after takes the last record: had nothing been queued, it would check
    // the record of the row before, or read from an empty list.
    ASSERT_EQ(r.port->sent.size(), before + 1);
    const testing::SentCommand& s = r.port->sent.back();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.arg, c.arg);
    EXPECT_EQ(s.word, c.word);
    EXPECT_EQ(s.a, c.a);
    EXPECT_EQ(s.b, c.b);
    EXPECT_EQ(s.c, c.c);
  }
}

// The texts are compared whole, as they name the argument, the command and the type expected. Note
// the two ways of being out of range: -1 is still an integer and is an invalid value, whereas
// 18446744073709551616 no longer fits 64 bits, is read as floating point and so is an invalid
// type.
TEST(EngineCommands, BadArgumentsAreRefusedInTheirOrderAndSendNothing) {
  struct Case {
    const char* command;
    const char* args;
    // Written without the leading "rejected: ", which the comparison in the loop adds.
    const char* error;
  } cases[] = {
      {"engine_stop", R"({"toTick":1.5})",
       "invalid args `toTick` for command `engine_stop`: invalid type: floating point `1.5`, expected u64"},
      {"engine_stop", R"({"toTick":-1})",
       "invalid args `toTick` for command `engine_stop`: invalid value: integer `-1`, expected u64"},
      {"engine_stop", "{}",
       "invalid args `toTick` for command `engine_stop`: command engine_stop missing required key toTick"},
      {"engine_seek", R"({"tick":18446744073709551616})",
       "invalid args `tick` for command `engine_seek`: invalid type: floating point `1.8446744073709552e+19`, expected "
       "u64"},
      // The first argument in the table's order is the one reported.
      {"engine_play_with_count_in", R"({"beats":"4","beatMs":1})",
       "invalid args `atTick` for command `engine_play_with_count_in`: command engine_play_with_count_in missing "
       "required key atTick"},
      {"engine_play_with_count_in", R"({"atTick":0,"beats":4294967296,"beatMs":1,"leadMs":1})",
       "invalid args `beats` for command `engine_play_with_count_in`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"engine_play_with_count_in", R"({"atTick":0,"beats":4,"beatMs":"500","leadMs":1})",
       "invalid args `beatMs` for command `engine_play_with_count_in`: invalid type: string \"500\", expected f64"},
      {"engine_set_loop", R"({"startTick":0,"endTick":true})",
       "invalid args `endTick` for command `engine_set_loop`: invalid type: boolean `true`, expected u64"},
      {"engine_set_click", R"({"on":1})",
       "invalid args `on` for command `engine_set_click`: invalid type: integer `1`, expected a boolean"},
      {"engine_set_click_subdivision", R"({"subdivision":"quarter"})",
       "invalid args `subdivision` for command `engine_set_click_subdivision`: unknown variant `quarter`, expected one "
       "of `none`, `eighth`, `triplet`"},
      {"engine_set_click_subdivision", R"({"subdivision":1})",
       "invalid args `subdivision` for command `engine_set_click_subdivision`: invalid type: integer `1`, expected "
       "enum Subdivision"},
      {"engine_set_click_subdivision", R"({"subdivision":{"eighth":1}})",
       "invalid args `subdivision` for command `engine_set_click_subdivision`: invalid type: integer `1`, expected "
       "unit"},
      {"engine_set_audible_channels", R"({"channels":[1,2,256]})",
       "invalid args `channels` for command `engine_set_audible_channels`: invalid value: integer `256`, expected u8"},
      {"engine_set_audible_channels", R"({"channels":5})",
       "invalid args `channels` for command `engine_set_audible_channels`: invalid type: integer `5`, expected a "
       "sequence"},
      {"engine_set_channel_gain", R"({"channel":256,"gain":1})",
       "invalid args `channel` for command `engine_set_channel_gain`: invalid value: integer `256`, expected u8"},
      {"engine_set_volume", R"({"volume":null})",
       "invalid args `volume` for command `engine_set_volume`: invalid type: null, expected f32"},
      {"engine_set_drone", R"({"drone":{"note":300,"gain":1}})",
       "invalid args `drone` for command `engine_set_drone`: invalid value: integer `300`, expected u8"},
      {"engine_set_drone", R"({"drone":{"note":60}})",
       "invalid args `drone` for command `engine_set_drone`: missing field `gain`"},
      {"engine_set_drone", R"({"drone":"on"})",
       "invalid args `drone` for command `engine_set_drone`: invalid type: string \"on\", expected struct DroneJson"},
  };
  Recorded r;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(r.call(c.command, c.args), std::string("rejected: ") + c.error);
  }
  // One look after the loop is enough, since the port keeps what it is sent and a record from any
  // row would still be there.
  EXPECT_TRUE(r.port->sent.empty());
}

// The application still starts without audio. The commands in the table are refused because there
// is no output, which is a different case from wrong arguments.
TEST(EngineCommands, WithoutAnOutputEveryCommandSaysSoAndTheClockStillAnswers) {
  TempDir dir;
  TestApp t(dir.path(), {.audio = false});
  ASSERT_TRUE(t.setup());
  // Pairs of a command and its arguments. The arguments have to be valid, because errors in them
  // are reported before the missing output and would hide it.
  const char* commands[][2] = {
      {"engine_play", "{}"},
      {"engine_play_with_count_in", R"({"atTick":0,"beats":4,"beatMs":500,"leadMs":500})"},
      {"engine_pause", "{}"},
      {"engine_stop", R"({"toTick":0})"},
      {"engine_seek", R"({"tick":0})"},
      {"engine_set_speed", R"({"scale":1})"},
      {"engine_set_loop", R"({"startTick":0,"endTick":1})"},
      {"engine_set_click", R"({"on":true})"},
      {"engine_set_click_subdivision", R"({"subdivision":"eighth"})"},
      {"engine_set_audible_channels", R"({"channels":[0]})"},
      {"engine_set_channel_gain", R"({"channel":0,"gain":1})"},
      {"engine_set_volume", R"({"volume":1})"},
      {"engine_set_drone", R"({"drone":null})"},
      {"engine_audition", R"({"notes":[]})"},
      {"engine_audition_stop", "{}"},
      {"metronome_start",
       R"({"settings":{"bpm":120,"beats":4,"accents":[],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false}})"},
      {"metronome_update",
       R"({"settings":{"bpm":120,"beats":4,"accents":[],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false}})"},
      {"audio_output", "{}"},
      {"audio_choose_device", R"({"device":null})"},
      {"audio_choose_latency", R"({"bufferFrames":256})"},
      {"engine_load",
       R"({"piece":{"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120]],"events":[],"clicks":[],"passes":[]},"generation":1})"},
  };
  for (auto& c : commands)
    EXPECT_EQ(show(TestApp::wait(t.host.invoke(c[0], shell::CommandBody::json(c[1])))), "rejected: no audio output")
        << c[0];
  // A load that found no engine is not counted.
  EXPECT_EQ(t.app->state<PieceLoads>()->newest.load(), 0u);
  // Argument errors still come first.
  EXPECT_EQ(show(t.call("engine_stop", {{"toTick", -1}})),
            "rejected: invalid args `toTick` for command `engine_stop`: invalid value: integer `-1`, expected u64");
  // The clock needs no output. Its answer is in milliseconds since 1970, so anything counted from
  // the start of the program, or given in seconds, would fall far below this bound.
  EXPECT_GT(t.call("engine_now_ms").json.get<double>(), 1.7e12);
}

// With room for two, the third command is refused with an error and not dropped in silence.
TEST(EngineCommands, AFullQueueRefusesUntilRoomIsMade) {
  Recorded r(2);
  EXPECT_EQ(r.call("engine_play", "{}"), "null");
  EXPECT_EQ(r.call("engine_seek", R"({"tick":5})"), "null");
  EXPECT_EQ(r.call("engine_pause", "{}"), "rejected: the engine's queue is full");
  // An audition goes through the same queue and needs a place there even when it has no notes.
  EXPECT_EQ(r.call("engine_audition", R"({"notes":[]})"), "rejected: the engine's queue is full");
  r.port->sent.erase(r.port->sent.begin());  // the audio thread took one
  EXPECT_EQ(r.call("engine_pause", "{}"), "null");
  // The pause at the end is the one sent after room was made. The refused one isn't kept for
  // later.
  EXPECT_EQ(r.port->sent.back().kind, CommandKind::Pause);
}

// ---- the metronome ----

std::string settings_text(const engine::MetronomeSettings& s) {
  // Writes the whole block as one line, so that a single comparison covers every field printed and
  // a failure shows both versions in full. The conversions to int are there because byte-sized
  // fields would otherwise be printed as characters.
  std::ostringstream o;
  o << "bpm " << s.bpm << " beats " << int(s.beats) << " accents " << int(s.accents) << " sub " << int(s.subdivision)
    << " sound " << int(s.sound.kind) << "/" << int(s.sound.beat) << " skip " << int(s.skipPercent);
  // The ramp's numbers are printed only when the block says it has one; without it they carry no
  // meaning and must not affect the comparison.
  if (s.has_ramp)
    o << " ramp " << s.ramp.start << ">" << s.ramp.target << " +" << s.ramp.increase << "/" << s.ramp.every;
  // These stand after the optional ramp, so the expected texts that have a ramp can't use the
  // shared ending and are written out.
  o << " countIn " << int(s.countIn) << " muted " << int(s.muted) << " startBar " << s.startBar;
  return o.str();
}

// The screen's eight fields with one of them replaced.
std::string screen_settings(const std::string& field, const std::string& value) {
  // The ordered type keeps the fields as written here. The template leaves out muted and startBar,
  // so naming one of them adds a field where the other names replace one.
  nlohmann::ordered_json s = nlohmann::ordered_json::parse(
      R"({"bpm":120,"beats":4,"accents":[true,false,false,false],"subdivision":"none","sound":"click","skipPercent":0,"ramp":null,"countIn":false})");
  // The value is JSON text and is parsed, so a string needs its own quotes: "\"triplet\"" and not
  // "triplet". An empty field name leaves the settings as they are.
  if (!field.empty()) s[field] = nlohmann::ordered_json::parse(value);
  return R"({"settings":)" + s.dump() + "}";
}

// Numbers out of range are brought into it, not refused: the tempo into 30 to 300, the beats into
// 2 to 8. The skip goes to a multiple of 5, so 2 becomes 0, 3 becomes 5, and both 68 and 72 become
// 70. A ramp's target below its start is raised to it, so 120 to 90 becomes 120 to 120.
TEST(MetronomeCommands, SettingsAreClampedIntoTheEngineBlock) {
  // The ending shared by the rows that change just the tempo, the beats or the accents, or whose
  // skip comes out as 0.
  const std::string plain = " sub 0 sound 0/0 skip 0 countIn 0 muted 0 startBar 0";
  struct Case {
    const char* field;
    const char* value;
    // Accents are shown as a number with one bit for each beat, the first beat being the lowest.
    // Six accents on four beats keep the first four, true, true, false, true, which makes 1 + 2 +
    // 8 = 11.
    std::string expected;
  } cases[] = {
      {"", "", "bpm 120 beats 4 accents 1" + plain},
      {"bpm", "0", "bpm 30 beats 4 accents 1" + plain},
      {"bpm", "1000", "bpm 300 beats 4 accents 1" + plain},
      {"bpm", "-5", "bpm 30 beats 4 accents 1" + plain},
      {"beats", "1", "bpm 120 beats 2 accents 1" + plain},
      {"beats", "12", "bpm 120 beats 8 accents 1" + plain},
      {"accents", "[]", "bpm 120 beats 4 accents 0" + plain},
      {"accents", "[true,true,false,true,true,true]", "bpm 120 beats 4 accents 11" + plain},
      {"skipPercent", "2", "bpm 120 beats 4 accents 1" + plain},
      {"skipPercent", "3", "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 5 countIn 0 muted 0 startBar 0"},
      {"skipPercent", "68", "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 70 countIn 0 muted 0 startBar 0"},
      {"skipPercent", "72", "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 70 countIn 0 muted 0 startBar 0"},
      {"skipPercent", "-10", "bpm 120 beats 4 accents 1" + plain},
      {"subdivision", R"("triplet")", "bpm 120 beats 4 accents 1 sub 2 sound 0/0 skip 0 countIn 0 muted 0 startBar 0"},
      {"sound", R"("rock-straight-eighths")",
       "bpm 120 beats 4 accents 1 sub 0 sound 1/0 skip 0 countIn 0 muted 0 startBar 0"},
      {"sound", R"("reggaeton-dembow")",
       "bpm 120 beats 4 accents 1 sub 0 sound 1/7 skip 0 countIn 0 muted 0 startBar 0"},
      {"ramp", R"({"start":120,"target":90,"increase":0,"every":0})",
       "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 ramp 120>120 +1/1 countIn 0 muted 0 startBar 0"},
      {"ramp", R"([10,400,99,64])",
       "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 ramp 30>300 +50/32 countIn 0 muted 0 startBar 0"},
      {"countIn", "true", "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 countIn 1 muted 0 startBar 0"},
      {"muted", "true", "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 countIn 0 muted 1 startBar 0"},
      {"startBar", "5000000000",
       "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 countIn 0 muted 0 startBar 4294967295"},
      // Beyond the signed range it still means "a very late bar".
      {"startBar", "18446744073709551615",
       "bpm 120 beats 4 accents 1 sub 0 sound 0/0 skip 0 countIn 0 muted 0 startBar 4294967295"},
  };
  Recorded r;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    // Sent as updates, which need no running metronome here and carry the same settings block as a
    // start.
    ASSERT_EQ(r.call("metronome_update", screen_settings(c.field, c.value)), "null");
    EXPECT_EQ(r.port->sent.back().kind, CommandKind::MetronomeUpdate);
    EXPECT_EQ(settings_text(r.port->sent.back().metronome), c.expected);
  }
}

// In the array form the place alone says what a value is: tempo, beats, accents, subdivision,
// sound, skip, ramp, count-in, muted, start bar. Only the last two may be left off, so a new field
// can't be put in between without changing what older arrays mean.
TEST(MetronomeCommands, ArrayFormAndOptionalFields) {
  Recorded r;
  // The exercise player's ten fields as an array; then the eight with the two optional ones left off.
  ASSERT_EQ(r.call("metronome_start",
                   R"({"settings":[90,3,[true],"eighth","metal-blast-beat",10,[60,120,5,2],true,true,7]})"),
            "null");
  // The ramp inside is an array as well, read as start, target, increase and every. The second
  // number of the sound tells the rhythms apart; the plain click has 0/0.
  EXPECT_EQ(settings_text(r.port->sent.back().metronome),
            "bpm 90 beats 3 accents 1 sub 1 sound 1/5 skip 10 ramp 60>120 +5/2 countIn 1 muted 1 startBar 7");
  ASSERT_EQ(r.call("metronome_start", R"({"settings":[90,3,[],"none","click",0,null,false]})"), "null");
  // Left off, muted is false and the start bar is 0, the same as in the object form.
  EXPECT_EQ(settings_text(r.port->sent.back().metronome),
            "bpm 90 beats 3 accents 0 sub 0 sound 0/0 skip 0 countIn 0 muted 0 startBar 0");
  // An absent ramp and a null one both mean a steady tempo.
  ASSERT_EQ(
      r.call(
          "metronome_update",
          R"({"settings":{"bpm":100,"beats":4,"accents":[],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false}})"),
      "null");
  EXPECT_FALSE(r.port->sent.back().metronome.has_ramp);
}

// The seed goes in the record's first 64-bit field and comes from the clock when the command is
// handled.
TEST(MetronomeCommands, StartsCarryAFreshSeedAndUpdatesNone) {
  Recorded r;
  // The same text is sent each time, so a difference between the records can only come from the
  // command.
  const std::string s = screen_settings("", "");
  ASSERT_EQ(r.call("metronome_start", s), "null");
  ASSERT_EQ(r.call("metronome_start", s), "null");
  ASSERT_EQ(r.call("metronome_update", s), "null");
  ASSERT_EQ(r.port->sent.size(), 3u);
  EXPECT_EQ(r.port->sent[0].kind, CommandKind::MetronomeStart);
  EXPECT_GT(r.port->sent[0].a, 1'700'000'000'000'000'000u);  // nanoseconds since 1970
  // Two starts right after each other must still get different seeds, which is why the clock is
  // read in nanoseconds.
  EXPECT_NE(r.port->sent[0].a, r.port->sent[1].a);
  EXPECT_EQ(r.port->sent[2].kind, CommandKind::MetronomeUpdate);
  // An update changes settings and leaves 0 in the seed's place.
  EXPECT_EQ(r.port->sent[2].a, 0u);
}

// A wrong type or an unknown word is refused, in contrast to a number out of range, which is
// clamped. 9223372036854775808 is one more than a signed 64-bit integer holds, so even the clamped
// tempo has a limit in what can be read. Null is accepted for the ramp but not for the count-in.
TEST(MetronomeCommands, SettingsThatDoNotReadAreRefused) {
  // The part common to all the errors here, up to the reason.
  const std::string pre = "rejected: invalid args `settings` for command `metronome_start`: ";
  struct Case {
    const char* field;
    const char* value;
    std::string error;
  } cases[] = {
      {"sound", R"("Click")", pre + "no metronome sound \"Click\""},
      {"sound", R"("jazz")", pre + "no metronome sound \"jazz\""},
      {"sound", "3", pre + "invalid type: integer `3`, expected a string"},
      {"bpm", "120.5", pre + "invalid type: floating point `120.5`, expected i64"},
      {"bpm", R"("120")", pre + "invalid type: string \"120\", expected i64"},
      {"bpm", "9223372036854775808", pre + "invalid value: integer `9223372036854775808`, expected i64"},
      {"startBar", "-1", pre + "invalid value: integer `-1`, expected u64"},
      {"accents", "[1]", pre + "invalid type: integer `1`, expected a boolean"},
      {"subdivision", R"("quarter")", pre + "unknown variant `quarter`, expected one of `none`, `eighth`, `triplet`"},
      {"ramp", R"({"start":100,"target":120,"increase":5})", pre + "missing field `every`"},
      {"ramp", "true", pre + "invalid type: boolean `true`, expected struct RampJson"},
      {"countIn", "null", pre + "invalid type: null, expected a boolean"},
  };
  Recorded r;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    EXPECT_EQ(r.call("metronome_start", screen_settings(c.field, c.value)), c.error);
  }
  // With several fields missing, the first in the order of the settings is the one reported: the
  // tempo is there, so it is the beats.
  EXPECT_EQ(r.call("metronome_start", R"({"settings":{"bpm":120}})"), pre + "missing field `beats`");
  // Seven values stop before the count-in, one short of the eight needed. The message still speaks
  // of ten, as it counts the two optional fields too.
  EXPECT_EQ(r.call("metronome_start", R"({"settings":[120,4,[],"none","click",0,null]})"),
            pre + "invalid length 7, expected struct MetronomeJson with 10 elements");
  EXPECT_EQ(r.call("metronome_start", "{}"), pre + "command metronome_start missing required key settings");
  EXPECT_TRUE(r.port->sent.empty());
}

// ---- auditions ----

// Each event as time:key/velocity#index, in the order queued.
std::string events_text(const engine::Audition& a) {
  // Makes the order of the events visible in the text, so comparing it checks the sorting together
  // with the values. A velocity of 0 marks the end of a note.
  std::string s;
  // Goes by the count and not by the size of the storage, as just the first count entries belong
  // to the audition.
  for (std::size_t i = 0; i < a.count; ++i) {
    const auto& e = a.events[i];
    std::ostringstream o;
    // The index says which note an event belongs to, which pairs a start with its end even when
    // others lie between them.
    o << (i ? " " : "") << e.time << ":" << int(e.key) << "/" << int(e.velocity) << "#" << e.index;
    // String and release are added only when they aren't 0, so notes without them keep the short
    // form.
    if (e.string) o << "s" << int(e.string);
    if (e.release) o << "r" << e.release;
    s += o.str();
  }
  return s;
}

// A note becomes two events, one at its offset and one at offset plus length: an offset of 25 and
// a length of 2000 give 25 and 2025. They are sorted by time, while the index keeps the place in
// the list, so a note listed first but starting at 100 is still #0.
TEST(AuditionCommands, NotesAreCheckedCappedAndSorted) {
  struct Case {
    const char* notes;
    // At equal times the ends come before the starts. In the second list both notes that end at
    // 100 stand before the one that starts there; the other way round, a key struck again at that
    // moment would be cut off by its own earlier end.
    std::string events;
  } cases[] = {
      {"[]", ""},
      // Skipped without error and without using up an index: velocity 0 or above 127, key 128 or more,
      // a negative offset, a length of 0, a negative release.
      {R"([{"key":60,"velocity":0,"offsetMs":0,"lengthMs":10},{"key":200,"velocity":100,"offsetMs":0,"lengthMs":10},
          {"key":61,"velocity":128,"offsetMs":0,"lengthMs":10},{"key":62,"velocity":100,"offsetMs":-1,"lengthMs":10},
          {"key":63,"velocity":100,"offsetMs":0,"lengthMs":0},{"key":64,"velocity":100,"offsetMs":0,"lengthMs":5,"releaseMs":-1},
          {"key":65,"velocity":90,"offsetMs":0,"lengthMs":5}])",
       "0:65/90#0 5:65/0#0"},
      // Starting together keeps list order; an end at another note's start comes first.
      {R"([{"key":64,"velocity":100,"offsetMs":0,"lengthMs":100},{"key":60,"velocity":100,"offsetMs":0,"lengthMs":100},
          {"key":67,"velocity":100,"offsetMs":100,"lengthMs":50}])",
       "0:64/100#0 0:60/100#1 100:64/0#0 100:60/0#1 100:67/100#2 150:67/0#2"},
      {R"([{"key":67,"velocity":100,"offsetMs":100,"lengthMs":50},{"key":64,"velocity":100,"offsetMs":0,"lengthMs":100}])",
       "0:64/100#1 100:64/0#1 100:67/100#0 150:67/0#0"},
      // String, release and the array form (release left off).
      {R"([{"key":40,"velocity":100,"string":6,"offsetMs":0,"lengthMs":4000,"releaseMs":1000},[45,100,5,25,2000]])",
       "0:40/100#0s6r1000 25:45/100#1s5 2025:45/0#1s5 4000:40/0#0s6r1000"},
  };
  Recorded r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    ASSERT_EQ(r.call("engine_audition", std::string(R"({"notes":)") + c.notes + "}"), "null");
    // An audition is passed by pointer, so it is checked before it is followed. The empty list
    // must get this far too: it is queued as an audition without events.
    ASSERT_TRUE(r.port->sent.back().audition);
    EXPECT_EQ(events_text(*r.port->sent.back().audition), c.events);
  }
}

// Notes beyond the limit are left out without an error, and those kept are the first in the list.
TEST(AuditionCommands, SixtyFourNotesAtMost) {
  std::string notes = "[";
  // Keys run from 40 to 109 and the velocity is valid, so no note is skipped for its values and
  // the limit alone decides. Each lasts 5 ms and the next starts after 10, so none overlap and
  // starts and ends alternate.
  for (int i = 0; i < 70; ++i)
    notes += std::string(i ? "," : "") + R"({"key":)" + std::to_string(40 + i) + R"(,"velocity":100,"offsetMs":)" +
             std::to_string(i * 10) + R"(,"lengthMs":5})";
  notes += "]";
  Recorded r;
  ASSERT_EQ(r.call("engine_audition", R"({"notes":)" + notes + "}"), "null");
  const engine::Audition& a = *r.port->sent.back().audition;
  // 64 notes with a start and an end each make 128 events.
  EXPECT_EQ(a.count, 128u);
  // The last event is the end of the 64th note, index 63 and key 103; the notes from key 104 on
  // are gone.
  EXPECT_EQ(a.events[127].key, 40 + 63);
  EXPECT_EQ(a.events[127].index, 63u);
}

// Without a target, or with null, the audition plays program 27. If both a program and a slot are
// given, the program wins. Program 128 can be read and is refused by its own message, while 300
// and a slot of -1 don't fit the type and match no form of target at all.
TEST(AuditionCommands, TargetsAndTheirErrors) {
  struct Case {
    // The text "null" sends the key with a null value, and a null pointer leaves the key out.
    const char* target;
    std::string answer;
    // The number is read together with the flag: a slot if the audition is on the sampler,
    // otherwise a program. Rows that are refused give 0 for both, and these aren't looked at.
    std::uint8_t on_sampler, number;
  } cases[] = {
      {"null", "null", 0, 27},
      {nullptr, "null", 0, 27},
      {R"({"program":5})", "null", 0, 5},
      {R"({"program":5,"slot":2})", "null", 0, 5},
      {R"({"slot":3})", "null", 1, 3},
      {R"({"program":127})", "null", 0, 127},
      {R"({"program":128})", "rejected: No General-MIDI program 128", 0, 0},
      {R"({"program":300})",
       "rejected: invalid args `target` for command `engine_audition`: data did not match any variant of untagged enum "
       "AuditionTargetJson",
       0, 0},
      {R"({"slot":-1})",
       "rejected: invalid args `target` for command `engine_audition`: data did not match any variant of untagged enum "
       "AuditionTargetJson",
       0, 0},
      {R"({"instrument":1})",
       "rejected: invalid args `target` for command `engine_audition`: data did not match any variant of untagged enum "
       "AuditionTargetJson",
       0, 0},
  };
  Recorded r;
  for (const Case& c : cases) {
    // A null pointer must not be turned into a string, so the row without a target gets a word of
    // its own.
    SCOPED_TRACE(c.target ? c.target : "absent");
    const std::size_t before = r.port->sent.size();
    std::string args = R"({"notes":[{"key":60,"velocity":100,"offsetMs":0,"lengthMs":100}])";
    if (c.target) args += std::string(R"(,"target":)") + c.target;
    args += "}";
    EXPECT_EQ(r.call("engine_audition", args), c.answer);
    // A refused audition has queued nothing, so the last record is still that of an earlier row.
    // The loop goes on before its target could be compared by mistake.
    if (c.answer != "null") {
      EXPECT_EQ(r.port->sent.size(), before);
      continue;
    }
    const engine::Audition& a = *r.port->sent.back().audition;
    EXPECT_EQ(a.on_sampler, c.on_sampler);
    EXPECT_EQ(a.slot_or_program, c.number);
  }
}

// A note that can't be read fails the command, while one that can be read but not played is
// skipped. Key 200 fits a byte and is skipped, key 300 doesn't fit and is an error. The array form
// needs five values, up to the length, and only the release may be left off.
TEST(AuditionCommands, NotesThatDoNotReadFailTheWholeCommand) {
  const std::string pre = "rejected: invalid args `notes` for command `engine_audition`: ";
  struct Case {
    const char* notes;
    std::string error;
  } cases[] = {
      {R"([{"key":300,"velocity":100,"offsetMs":0,"lengthMs":10}])", pre + "invalid value: integer `300`, expected u8"},
      {R"([{"key":60,"velocity":100,"offsetMs":0}])", pre + "missing field `lengthMs`"},
      {R"([{"key":60,"velocity":100,"string":1.5,"offsetMs":0,"lengthMs":10}])",
       pre + "invalid type: floating point `1.5`, expected u8"},
      {R"([{"key":60,"velocity":100,"offsetMs":"0","lengthMs":10}])", pre + "invalid type: string \"0\", expected f64"},
      {R"([[60,100,0,0]])", pre + "invalid length 4, expected struct AuditionNoteJson with 6 elements"},
      {R"({"key":60})", pre + "invalid type: map, expected a sequence"},
  };
  Recorded r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    // The notes are set into the text unparsed, so that also something other than a list, as in
    // the last row, reaches the command.
    EXPECT_EQ(r.call("engine_audition", std::string(R"({"notes":)") + c.notes + "}"), c.error);
  }
  EXPECT_EQ(r.call("engine_audition", "{}"),
            "rejected: invalid args `notes` for command `engine_audition`: command engine_audition missing required "
            "key notes");
  // Covers the rows and the call without notes: no refused command has queued part of an audition.
  EXPECT_TRUE(r.port->sent.empty());
}

}  // namespace
}  // namespace quav::app
