/*
 * Drives the application's command dispatcher from the outside and checks what comes back: the
 * answer text, the events emitted, the engine commands queued and the state left behind. A call
 * goes in by name with a JSON or byte body, is looked up in the command table, has its arguments
 * read and its state found, and ends in a Reply that the tests wait for. Fakes stand in for the
 * host, the audio queue and the end of the process, while the library and the logs live in a
 * temporary profile. Rejections are compared as exact text, so a changed message breaks a test
 * here. Setup must have run before commands that need registered state can succeed.
 */
#include <bit>
#include <set>
#include <thread>

#include "app/library/opened_files.hpp"
#include "app/reports/error_report.hpp"
#include "app/tests/fixture.hpp"
#include "app/updates/updates.hpp"
#include "app/window/menu.hpp"
#include "app/window/window.hpp"
#include "base/clock.hpp"
#include "library/tests/helpers.hpp"

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using testing::show;
using testing::TempDir;
using testing::TestApp;

TEST(CommandTable, HoldsEveryNameOnceWithinTheLengthRule) {
  // The address comparison at the end of the loop holds only if this is a view of the table that
  // find_command searches. A container returned by value would have entries at other addresses.
  auto table = command_table();
  EXPECT_EQ(table.size(), 126u);
  std::set<std::string_view> names;
  for (const auto& c : table) {
    // insert reports false in its second member when the name was already present, which is how a
    // duplicate shows up.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 32u) << c.name;
    // The next test probes the lookup with names of exactly 30 and 31 characters and expects a
    // miss, so no real command may have either length.
    EXPECT_NE(c.name.size(), 30u) << c.name;
    EXPECT_NE(c.name.size(), 31u) << c.name;
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
}

// Near misses must not be found: the lookup ignores neither case, blanks, a missing last letter
// nor an extra one. The longest probes are cut from or added to library_set_exercise_current_bpm,
// which has 32 characters.
TEST(CommandTable, MatchesOnlyTheExactName) {
  const std::string name30(30, 'a'), name31 = "library_set_exercise_current_bp";
  const char* cases[] = {
      "Engine_play",                        // case differs
      "engine_play ",                       // trailing blank
      " engine_play",                       // leading blank
      "engine_pla",                         // a prefix
      "library_set_exercise_current_b",     // 30 characters
      "library_set_exercise_current_bp",    // 31 characters
      "library_set_exercise_current_bpmm",  // 33 characters
      "platform_x",                         // a longer name sharing a prefix
      "",
      "a",
  };
  // The two checks pin the rows by index, so a row inserted above them or a miscounted name stops
  // the test instead of quietly losing the length it is meant to cover.
  ASSERT_EQ(std::string_view(cases[4]).size(), 30u);
  ASSERT_EQ(std::string_view(cases[5]).size(), 31u);
  for (const char* name : cases) EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  // Nine bytes, the last a NUL. A comparison that stops at the NUL would see the real command
  // "platform" and match it, so the full length has to count.
  EXPECT_EQ(find_command(std::string("platform\0", 9)), nullptr);
  // The full 32-character name is found, so the misses above come from the text and not from a
  // limit on length.
  EXPECT_NE(find_command("library_set_exercise_current_bpm"), nullptr);
  (void)name30;
  (void)name31;
}

// Each test gets a fresh profile and an application that has been through setup. A failed setup is
// fatal in SetUp, so the test body does not run on a half-built application.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.setup()); }

  // A tab in the library (in the folder, when given); its id.
  std::string import_tab(std::optional<std::string> folder = std::nullopt) {
    // Five bytes of plain text are enough for the import to answer with JSON here, so the tests
    // that need a tab do not need a real score.
    testing::put(dir.path() / "song.gp5", "a tab");
    ordered_json args{{"path", (dir.path() / "song.gp5").string()}, {"title", "Song"}, {"artist", ""}};
    // The key is left out, not sent as null, when no folder is given. Both forms mean the same to
    // the dispatcher, as a later test shows.
    if (folder) args["folderId"] = *folder;
    auto a = t.call("library_import_tab", args);
    EXPECT_EQ(a.kind, shell::Answer::Kind::Json) << show(a);
    return a.json.value("id", "");
  }
  // Reads the tabs back through the dispatcher, so the checks see what a caller would see after
  // the change.
  ordered_json tabs() { return t.call("library_tabs").json["tabs"]; }

  // Order matters: t is built from dir.path(), so dir has to come first. Members are destroyed in
  // reverse, so the application shuts down before its folder object goes.
  TempDir dir;
  TestApp t{dir.path()};
};

// The name comes back unchanged, with its capital letter or its trailing blank, so a caller can
// see exactly what was sent.
TEST_F(Dispatch, UnknownNamesAreRejectedNamingThemAsSent) {
  for (std::string name :
       {std::string("Engine_play"), std::string("engine_play "), std::string(31, 'x'), std::string(40, 'y')})
    EXPECT_EQ(show(t.call(name)), "rejected: Command " + name + " not found");
}

// Arguments are read in the command's own order and the first failure is the answer. In the row
// with bpm "fast" and rating "great" both are wrong, yet the message names bpm alone; with bpm 90
// the same rating is reported.
TEST_F(Dispatch, ArgumentErrorsNameTheFirstBadKey) {
  // The number rows sit outside their type: 300, 256 and -1 for a u8, 1e39 and -3.5e38 beyond the
  // f32 limit of about 3.4e38 though fine as f64, and 9223372036854775808, which is 2^63 and one
  // more than an i64 holds. Keys are case-sensitive, so "ID" counts as a missing id.
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"library_delete_tab", "{}",
       "invalid args `id` for command `library_delete_tab`: command library_delete_tab missing required key id"},
      {"library_delete_tab", R"({"ID":"t1"})",
       "invalid args `id` for command `library_delete_tab`: command library_delete_tab missing required key id"},
      {"library_delete_tab", R"({"id":null})",
       "invalid args `id` for command `library_delete_tab`: invalid type: null, expected a string"},
      {"engine_set_channel_gain", R"({"channel":300,"gain":0.5})",
       "invalid args `channel` for command `engine_set_channel_gain`: invalid value: integer `300`, expected u8"},
      {"engine_set_channel_gain", R"({"channel":-1,"gain":0.5})",
       "invalid args `channel` for command `engine_set_channel_gain`: invalid value: integer `-1`, expected u8"},
      {"library_add_progress_entry", R"({"id":"e","bpm":"fast","rating":"great","seconds":10})",
       "invalid args `bpm` for command `library_add_progress_entry`: invalid type: string \"fast\", expected u32"},
      {"library_add_progress_entry", R"({"id":"e","bpm":90,"rating":"great","seconds":10})",
       "invalid args `rating` for command `library_add_progress_entry`: unknown variant `great`, expected one of "
       "`good`, `medium`, `bad`"},
      {"library_set_tab_favorite", R"({"id":"t","favorite":1})",
       "invalid args `favorite` for command `library_set_tab_favorite`: invalid type: integer `1`, expected a boolean"},
      {"library_set_exercise_current_bpm", R"({"id":"e","bpm":90.5})",
       "invalid args `bpm` for command `library_set_exercise_current_bpm`: invalid type: floating point `90.5`, "
       "expected u32"},
      {"engine_set_speed", R"({"scale":"1"})",
       "invalid args `scale` for command `engine_set_speed`: invalid type: string \"1\", expected f64"},
      {"engine_set_click_gain", R"({"gain":1e39})",
       "invalid args `gain` for command `engine_set_click_gain`: invalid value: floating point `1e+39`, expected a "
       "finite f32"},
      {"engine_set_volume", R"({"volume":-3.5e38})",
       "invalid args `volume` for command `engine_set_volume`: invalid value: floating point `-3.5e+38`, expected a "
       "finite f32"},
      {"engine_set_audible_channels", R"({"channels":[1,2,256]})",
       "invalid args `channels` for command `engine_set_audible_channels`: invalid value: integer `256`, expected u8"},
      {"library_practice_logs", R"({"from":9223372036854775808})",
       "invalid args `from` for command `library_practice_logs`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
  };
  for (const auto& c : cases) {
    // Parsing from text keeps each number in the form it was written, so 90.5, 300 and 2^63 reach
    // the reader as a float, an integer and an unsigned 64-bit value.
    auto args = ordered_json::parse(c.args);
    EXPECT_EQ(show(t.call(c.command, args)), std::string("rejected: ") + c.expected) << c.command << " " << c.args;
  }
  // Nothing reached the engine.
  EXPECT_TRUE(t.fakes.port->sent.empty());
}

TEST_F(Dispatch, FloatArgumentsThatFitPassThrough) {
  // An integer is a number too, and the largest f32 is still finite.
  EXPECT_EQ(show(t.call("engine_set_click_gain", {{"gain", 1}})), "null");
  // The f32 maximum is about 3.4028e38, so this value just fits, while the 1e39 of the test before
  // does not.
  EXPECT_EQ(show(t.call("engine_set_click_gain", {{"gain", 3.4e38}})), "null");
  ASSERT_EQ(t.fakes.port->sent.size(), 2u);
  // The gain travels as the bits of a float in the command's 32-bit word, so it is cast back
  // before comparing. The integer 1 must have become 1.0f, not the bit pattern of the integer 1.
  EXPECT_EQ(std::bit_cast<float>(t.fakes.port->sent[0].word), 1.0f);
}

TEST_F(Dispatch, AbsentAndNullOptionalsBothMeanNone) {
  shell::CommandBody absent = shell::CommandBody::json(R"({"id":"t"})");
  shell::CommandBody null = shell::CommandBody::json(R"({"id":"t","folderId":null})");
  shell::CommandBody given = shell::CommandBody::json(R"({"id":"t","folderId":"f"})");
  shell::CommandBody wrong = shell::CommandBody::json(R"({"id":"t","folderId":5})");
  // The star unwraps the outer result, which says whether reading succeeded. What is left is the
  // optional itself, so this checks a successful read of no value and not an error.
  EXPECT_EQ(*Args("c", absent).optional_text("folderId"), std::nullopt);
  EXPECT_EQ(*Args("c", null).optional_text("folderId"), std::nullopt);
  EXPECT_EQ(*Args("c", given).optional_text("folderId"), std::optional<std::string>("f"));
  // A value of the wrong type is an error even for an optional key; it is not treated as absent.
  EXPECT_EQ(Args("c", wrong).optional_text("folderId").error(),
            "invalid args `folderId` for command `c`: invalid type: integer `5`, expected a string");
  // Through the dispatcher both take the tab out of its folder.
  const std::string folder = t.call("library_create_folder", {{"collection", "tabs"}, {"name", "Rock"}}).json["id"];
  const std::string tab = import_tab(folder);
  for (const ordered_json& args : {ordered_json{{"id", tab}}, ordered_json{{"id", tab}, {"folderId", nullptr}}}) {
    // Puts the tab back in the folder before each round. Without this the second form would find
    // it already outside, and the check would pass even if a null did nothing.
    EXPECT_EQ(show(t.call("library_move_tab", {{"id", tab}, {"folderId", folder}})), "null");
    EXPECT_EQ(show(t.call("library_move_tab", args)), "null") << args.dump();
    EXPECT_EQ(tabs()[0]["folderId"], nullptr) << args.dump();
  }
  EXPECT_EQ(
      show(t.call("library_move_tab", {{"id", tab}, {"folderId", 5}})),
      "rejected: invalid args `folderId` for command `library_move_tab`: invalid type: integer `5`, expected a string");
}

// Unknown keys are ignored, including one that differs from a real key only in case. Were
// "Favorite" taken for "favorite", its false could win over the true and the tab would not end up
// a favourite.
TEST_F(Dispatch, ExtraKeysChangeNothing) {
  const std::string tab = import_tab();
  EXPECT_EQ(
      show(t.call("library_set_tab_favorite", {{"id", tab}, {"favorite", true}, {"Favorite", false}, {"x", {1, 2}}})),
      "null");
  EXPECT_EQ(tabs()[0]["favorite"], true);
}

// A command that reads named arguments refuses a byte body, and one that wants raw bytes refuses
// JSON. The first refusal names the first key the command asked for.
TEST_F(Dispatch, ByteBodiesAndJsonBodiesGoOnlyWhereTheyBelong) {
  EXPECT_EQ(show(t.call_bytes("library_set_tab_favorite", {1, 2, 3})),
            "rejected: invalid args `id` for command `library_set_tab_favorite`: command library_set_tab_favorite "
            "expected a value for key id but the IPC call used a bytes payload");
  // An empty byte body is still a byte body: it is refused for its kind and not treated as an
  // empty set of arguments.
  EXPECT_EQ(show(t.call_bytes("engine_set_click_gain", {})),
            "rejected: invalid args `gain` for command `engine_set_click_gain`: command engine_set_click_gain "
            "expected a value for key gain but the IPC call used a bytes payload");
  EXPECT_EQ(show(t.call("tab_text_encoding", ordered_json::object())), "rejected: the sample is not raw bytes");
  // A command without arguments does not care what its body is.
  EXPECT_EQ(show(t.call_bytes("platform", {9})), "\"linux\"");
  // A rejection over arguments comes before any library statement runs, so no change is announced.
  // A statement that runs and fails does announce one, as a later test shows.
  EXPECT_TRUE(t.host.emitted_named("library-changed").empty());
}

TEST_F(Dispatch, ABodyThatDoesNotReadIsNamedItself) {
  // Sends the body as raw text, because a JSON object built in C++ cannot hold the same key twice
  // and so could not express the first case.
  const auto send = [&](std::string command, std::string body) {
    return show(TestApp::wait(t.host.invoke(std::move(command), shell::CommandBody::json(std::move(body)))));
  };
  // A repeated key is refused outright; neither the first nor the last value wins. The message
  // says "args body" in place of a key, since the fault lies in the body as a whole.
  EXPECT_EQ(send("library_delete_tab", R"({"id":"a","id":"b"})"),
            "rejected: invalid args body for command `library_delete_tab`: duplicate field `id`");
  // a name cut inside an emoji: half a pair, though the id before it is sound
  EXPECT_TRUE(send("library_rename_progression", R"({"id":"p","name":"x\ud83d"})")
                  .starts_with("rejected: invalid args body for command `library_rename_progression`: invalid unicode "
                               "code point"));
  // An array is valid JSON, but arguments are looked up by key, so anything other than a map at
  // the top is refused.
  EXPECT_EQ(send("library_delete_tab", "[1]"),
            "rejected: invalid args body for command `library_delete_tab`: invalid type: sequence, expected a map");
  EXPECT_TRUE(t.host.emitted_named("library-changed").empty());
}

TEST(DispatchStates, MissingStateIsAnsweredWithItsParameterName) {
  TempDir dir;
  TestApp t(dir.path());  // no setup: nothing but OpenedFiles is registered
  // The arguments are valid, so the state is the one thing lacking. The field in the message is
  // the command's own parameter name, "state" here and "sharing" in the next call.
  EXPECT_EQ(show(t.call("library_set_tab_favorite", {{"id", "t"}, {"favorite", true}})),
            "rejected: state not managed for field `state` on command `library_set_tab_favorite`. You must call "
            "`.manage()` before using this command");
  EXPECT_EQ(show(t.call("sharing_state")),
            "rejected: state not managed for field `sharing` on command `sharing_state`. You must call `.manage()` "
            "before using this command");
  // This state exists before setup, so the command can already answer, with an empty list.
  EXPECT_EQ(show(t.call("library_take_opened_files")), "[]");
}

// A task command whose end the test decides.
struct Gate {
  // Guards the set below; release and wait run on different threads.
  std::mutex mu;
  std::condition_variable cv;
  // An id stays in the set once released. A release that comes before the matching wait is
  // therefore not lost, but the same id cannot hold back a second task.
  std::set<std::string> open;
  void release(const std::string& id) {
    {
      std::lock_guard l(mu);
      open.insert(id);
    }
    cv.notify_all();
  }
  void wait(const std::string& id) {
    std::unique_lock l(mu);
    // The predicate is tested before sleeping and after each wake-up, so an id already open passes
    // at once and a release of another id does not let this task through.
    cv.wait(l, [&] { return open.count(id) > 0; });
  }
};
// Handlers are plain functions without captures, so the gate reaches gated_task through this
// pointer. It must be set before the first gated command is dispatched.
Gate* g_gate = nullptr;

// Blocks its worker until the test opens the gate, then answers with the id so the test can tell
// which call finished. The id is unwrapped unchecked, so the body must carry a string id.
void gated_task(App&, Request& r, const Command&) {
  auto id = r.args().text("id");
  g_gate->wait(*id);
  r.resolve(*id);
}

// Both calls are dispatched as a then b, and the gate decides which ends first. The fixture gives
// the application two task threads, so both can block at once; with one, releasing b first would
// leave it queued behind a.
TEST_F(Dispatch, TaskCallsAnswerInTheOrderTheyFinish) {
  Gate gate;
  g_gate = &gate;
  static constexpr Command gated{"gated_task", Exec::Task, gated_task, ""};
  for (const auto& order : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "a"}}) {
    std::vector<std::string> answered;
    std::mutex mu;
    std::condition_variable cv;
    for (const char* id : {"a", "b"}) {
      // Runs on a worker thread, hence the lock. Notifying while it is held keeps the waiting test
      // from moving on, and destroying these locals, before the notification is done.
      shell::Reply reply([&](shell::Answer a) {
        std::lock_guard l(mu);
        answered.push_back(a.json.get<std::string>());
        cv.notify_all();
      });
      // The order is added to the id because released ids stay open. Round one uses "aab" and
      // "bab", round two "aba" and "bba"; plain "a" and "b" would find the gate already open in
      // round two.
      const std::string body = std::string(R"({"id":")") + id + order[0] + order[1] + "\"}";
      dispatch_command(*t.app, gated, Request{"gated_task", shell::CommandBody::json(body), std::move(reply)});
    }
    // Both calls have returned to the dispatcher without an answer yet.
    {
      std::lock_guard l(mu);
      EXPECT_TRUE(answered.empty());
    }
    for (const auto& id : order) {
      // Releases one task and waits for its answer before releasing the next, or the two could
      // finish in either order. The pointer difference is the position in the order, so the wait
      // is for one answer, then two.
      gate.release(id + order[0] + order[1]);
      std::unique_lock l(mu);
      cv.wait_for(l, std::chrono::seconds(5),
                  [&] { return answered.size() == static_cast<std::size_t>(&id - &order[0] + 1); });
    }
    // For the order b, a the expected answers are "bba" and then "aba".
    EXPECT_EQ(answered, (std::vector<std::string>{order[0] + order[0] + order[1], order[1] + order[0] + order[1]}));
  }
}

void throwing_handler(App&, Request&, const Command&) { throw std::runtime_error("the tab table is gone"); }
// Returns without resolving the request, so the caller's answer has to come from the Reply being
// dropped.
void forgetful_handler(App&, Request&, const Command&) {}

// Whichever thread a command runs on, the caller gets an answer and an exception leaves a panic
// record. The same pair of handlers goes through the main, task and blocking paths.
TEST_F(Dispatch, HandlersThatThrowOrForgetStillAnswer) {
  const auto panic = dir.path() / "logs" / "panic.json";
  for (Exec exec : {Exec::Main, Exec::Task, Exec::Blocking}) {
    const Command thrower{"thrower!", exec, throwing_handler, ""};
    const Command forgetful{"forgets!", exec, forgetful_handler, ""};
    // Each promise accepts one value, and a second set_value would throw, so these suit a Reply
    // that answers once. Both futures are waited for before the promises go out of scope.
    std::promise<shell::Answer> p1, p2;
    auto f1 = p1.get_future(), f2 = p2.get_future();
    dispatch_command(
        *t.app, thrower,
        Request{"thrower!", shell::CommandBody::json("{}"), shell::Reply([&](shell::Answer a) { p1.set_value(a); })});
    dispatch_command(
        *t.app, forgetful,
        Request{"forgets!", shell::CommandBody::json("{}"), shell::Reply([&](shell::Answer a) { p2.set_value(a); })});
    EXPECT_EQ(show(TestApp::wait(std::move(f1))), "rejected: the command failed: the tab table is gone");
    EXPECT_EQ(show(TestApp::wait(std::move(f2))), std::string("rejected: ") + shell::Reply::kDropped);
    // There is no waiting here, so the record must already be on disk when the rejection reaches
    // the caller.
    ASSERT_TRUE(std::filesystem::exists(panic));
    auto record = parse_panic_record(testing::slurp(panic));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, "the tab table is gone");
    // A caught exception has no source position to report, so the record gives the command's name
    // as its location.
    EXPECT_EQ(record->location, "command thrower!");
    EXPECT_EQ(record->thread, exec == Exec::Main ? "main" : (exec == Exec::Task ? "task-worker" : "blocking"));
    // Removed so that the next round cannot pass on the record left by this one.
    std::filesystem::remove(panic);
  }
}

// A throw while the library's lock is held leaves it poisoned. The second call is a different
// command, which shows that the poison belongs to the library and not to the command that threw.
TEST_F(Dispatch, AThrowingStatementPoisonsTheLibraryForLaterCalls) {
  EXPECT_EQ(show(testing::call_throwing_statement(*t.app, "library_set_tab_favorite", "disk I/O error")),
            "rejected: the command failed: disk I/O error");
  // Drops whatever the throwing call emitted, so the last check speaks for the refused call alone.
  t.host.clear_emitted();
  EXPECT_EQ(show(t.call("library_clear_progress", {{"id", "e"}})),
            "rejected: poisoned lock: another task failed inside");
  EXPECT_TRUE(t.host.emitted_named("library-changed").empty());
}

// ---- the commands that change one piece of state ----

TEST_F(Dispatch, EngineCommandsQueueOneRecordEach) {
  EXPECT_EQ(show(t.call("metronome_stop")), "null");
  EXPECT_EQ(show(t.call("engine_clear_loop")), "null");
  EXPECT_EQ(show(t.call("engine_set_click_gain", {{"gain", 0.25}})), "null");
  // Fatal, because the lines below index into the list and would read past its end if a command
  // were missing.
  ASSERT_EQ(t.fakes.port->sent.size(), 3u);
  EXPECT_EQ(t.fakes.port->sent[0].kind, engine::CommandKind::MetronomeStop);
  EXPECT_EQ(t.fakes.port->sent[1].kind, engine::CommandKind::ClearLoop);
  EXPECT_EQ(t.fakes.port->sent[2].kind, engine::CommandKind::SetClickGain);
  EXPECT_EQ(t.fakes.port->sent[2].word, std::bit_cast<std::uint32_t>(0.25f));
}

// Two different failures: an output that is open but has no room, and no output at all. Neither
// stops setup from succeeding.
TEST(DispatchEngine, FullQueueAndMissingOutputAreAnswered) {
  TempDir d1, d2;
  TestApp full(d1.path(), {.port_capacity = 1});
  ASSERT_TRUE(full.setup());
  EXPECT_EQ(show(full.call("metronome_stop")), "null");
  // The fake port records commands and does not drain them. With a capacity of 1 the first stop
  // fills it, and the second finds one entry against a limit of one and is refused.
  EXPECT_EQ(show(full.call("metronome_stop")), "rejected: the engine's queue is full");

  TestApp none(d2.path(), {.audio = false});
  ASSERT_TRUE(none.setup());
  for (const char* c : {"metronome_stop", "engine_clear_loop", "engine_play", "audio_output"})
    EXPECT_EQ(show(none.call(c)), "rejected: no audio output") << c;
  EXPECT_EQ(show(none.call("engine_set_click_gain", {{"gain", 0.5}})), "rejected: no audio output");
  // The failed opening is also logged. The second TestApp started the logger again on its own
  // profile, so the line is looked for under d2.
  EXPECT_NE(testing::slurp(d2.path() / "logs" / "Quavelin.log")
                .find("ERROR quavelin_lib::audio: no audio output could be opened: no output device"),
            std::string::npos);
}

// Each of these commands emits one "library-changed" whether its statement succeeds or fails, so a
// listener must not take the event as proof of a change.
TEST_F(Dispatch, LibraryStatementsAnnounceTheChangeEvenWhenTheyFail) {
  const std::string tab = import_tab();
  const std::string preset =
      t.call(
           "library_save_preset",
           {{"name", "p"},
            {"settings", ordered_json::parse(R"({"bpm":90,"beats":4,"accents":[],"subdivision":"none",)"
                                             R"("sound":"click","rampOn":false,"ramp":[60,90,5,2],"countIn":false})")}})
          .json.value("id", "");
  const std::string exercise =
      t.call("library_create_exercise",
             {{"fields", {{"name", "e"}, {"instructions", ""}, {"targetBpm", 120}, {"content", {{"type", "custom"}}}}}})
          .json.value("id", "");
  // Leaves exactly one progress entry, so a cleared list can be told from one whose clearing was
  // refused.
  ASSERT_EQ(
      t.call("library_add_progress_entry", {{"id", exercise}, {"bpm", 90}, {"rating", "good"}, {"seconds", 30}}).kind,
      shell::Answer::Kind::Json);
  const struct Case {
    const char* command;
    ordered_json args;
  } cases[] = {
      {"library_set_tab_favorite", {{"id", tab}, {"favorite", true}}},
      {"library_mark_preset_played", {{"id", preset}}},
      {"library_clear_progress", {{"id", exercise}}},
      {"library_set_exercise_practice", {{"id", exercise}, {"practice", {{"round", 90}}}}},
      {"library_set_exercise_current_bpm", {{"id", exercise}, {"bpm", 140}}},
  };
  // The lock is a temporary that is released at the end of this statement. Keeping it would block
  // the commands below, which need the same lock.
  sqlite3* db = std::get<library::Library>(*t.app->state<LibraryState>()->library.lock()).db();
  // The refused round must come first: it checks that the starting values survive, and the
  // accepted round changes them for good.
  for (const bool refused : {true, false}) {
    library::testing::refuse_commits(db, refused);
    for (const auto& c : cases) {
      // Cleared before each call, so the count of one belongs to this command and not to those
      // before it.
      t.host.clear_emitted();
      EXPECT_EQ(show(t.call(c.command, c.args)), refused ? "rejected: library database: constraint failed" : "null")
          << c.command;
      EXPECT_EQ(t.host.emitted_named("library-changed").size(), 1u) << c.command;
    }
    // A refused statement changed nothing.
    EXPECT_EQ(tabs()[0]["favorite"], !refused);
    // The single entry survives a refused clear and is gone after an accepted one. The checks
    // below work the same way: the round stays 60 or becomes 90, and the tempo stays at the target
    // of 120 or becomes 140.
    EXPECT_EQ(t.call("library_exercise_progress", {{"id", exercise}}).json.size(), refused ? 1u : 0u);
    const auto e = t.call("library_exercises").json["exercises"][0];
    EXPECT_EQ(e["practice"]["round"], refused ? ordered_json(60) : ordered_json(90)) << e.dump();
    EXPECT_EQ(e["currentBpm"], refused ? 120 : 140) << e.dump();
  }
  // Commits are allowed again by now, so this rejection comes from the range check and not from
  // the database.
  EXPECT_EQ(show(t.call("library_set_exercise_current_bpm", {{"id", exercise}, {"bpm", 301}})),
            "rejected: an exercise out of range");
}

// Setup succeeds without a library, and the reason it failed to open becomes the answer to reading
// and writing commands alike. No statement runs, so no change is announced.
TEST(DispatchLibrary, ALibraryThatFailedToOpenAnswersItsTextWithoutAnEvent) {
  TempDir dir;
  TestApp t(dir.path(), {.library = false});
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(show(t.call("library_set_tab_favorite", {{"id", "t"}, {"favorite", true}})),
            "rejected: database disk image is malformed");
  EXPECT_EQ(show(t.call("library_tabs")), "rejected: database disk image is malformed");
  EXPECT_TRUE(t.host.emitted_named("library-changed").empty());
  EXPECT_NE(testing::slurp(dir.path() / "logs" / "Quavelin.log")
                .find("ERROR quavelin_lib::library: the library could not be opened: database disk image is malformed"),
            std::string::npos);
}

TEST_F(Dispatch, SmallCommandsAnswerTheirState) {
  EXPECT_EQ(show(t.call("platform")), "\"linux\"");
  EXPECT_EQ(show(t.call("features")), R"(["marketplace"])");
  EXPECT_EQ(show(t.call("update_state")), R"({"kind":"idle"})");
  // The check runs on a thread of its own and, with no feed to reach here, may have failed by the
  // time the answer is read; the answer is the state then (the page keeps it only when no newer
  // "update-state" came), and the first event is always the check's start.
  const std::string checked = show(t.call("check_for_updates"));
  EXPECT_TRUE(checked == R"({"kind":"checking"})" || checked == R"({"kind":"failed"})") << checked;
  auto states = t.host.emitted_named("update-state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().payload.dump(), R"({"kind":"checking"})");
  EXPECT_EQ(show(t.call("sharing_state")),
            R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})");
  EXPECT_EQ(show(t.call("crash_pending")), "null");
  EXPECT_EQ(show(t.call("beats_kit_pack")), "null");
  // The fixture points the marketplace at a loopback address where nothing answers, so this is the
  // text for a failed fetch.
  EXPECT_EQ(show(t.call("marketplace_catalogue")), "rejected: unreachable");

  *t.app->state<PendingCrash>()->crash.lock() = PendingCrashValue{PanicPart{"boom", "src/a.cpp:1:2", "usage"}};
  // With just the panic part filled in, the other part is still present as null, so the answer has
  // both keys.
  EXPECT_EQ(show(t.call("crash_pending")),
            R"({"panic":{"message":"boom","location":"src/a.cpp:1:2","thread":"usage"},"macos":null})");
  EXPECT_EQ(show(t.call("crash_dismiss")), "null");
  EXPECT_EQ(show(t.call("crash_pending")), "null");

  auto before = static_cast<double>(now_unix_ms());
  auto now = t.call("engine_now_ms").json.get<double>();
  EXPECT_GE(now, before);
  // The reading must not be earlier than the clock taken before the call. The five seconds above
  // it leave room for a slow machine.
  EXPECT_LT(now, before + 5000);
}

TEST_F(Dispatch, OpenedFilesAreTakenOnce) {
  // The same path twice is kept twice, and one hand-over gives one event however many paths it
  // has.
  open_files(*t.app, {"/tabs/a.gp5", "/tabs/a.gp5"});
  EXPECT_EQ(t.host.emitted_named("files-opened").size(), 1u);
  EXPECT_EQ(show(t.call("library_take_opened_files")), R"(["/tabs/a.gp5","/tabs/a.gp5"])");
  EXPECT_EQ(show(t.call("library_take_opened_files")), "[]");
}

// Hand-overs that pile up while the page takes nothing stay within both caps and keep the newest
// paths, in order.
TEST_F(Dispatch, OpenedFilesKeepTheNewestWithinTheirCaps) {
  // The first row sends 40 × 250 = 10,000 paths of 4,000 bytes, 40 MB in all, and keeps as many as
  // fit in the byte cap. The second sends 30,000 paths of 20 bytes, 600 kB in all, and keeps the
  // maximum count.
  struct Case {
    std::size_t calls, per_call, length, kept;
  } cases[] = {
      {40, 250, 4000, kOpenedFilesMaxBytes / 4000},  // 1 MB a hand-over: the byte cap binds
      {30, 1000, 20, kOpenedFilesMaxPaths},          // short paths: the count cap binds
  };
  // Builds a path of exactly the given length that carries its number. For 7 and 20 that is a
  // slash, 14 fillers, "7" and ".gp5": 1 + 14 + 1 + 4. The length must be at least the digits plus
  // 5, or the unsigned subtraction wraps.
  auto numbered = [](std::size_t n, std::size_t length) {
    const std::string digits = std::to_string(n);
    return std::filesystem::path("/" + std::string(length - digits.size() - 5, 'x') + digits + ".gp5");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::size_t sent = 0;
    for (std::size_t call = 0; call < c.calls; ++call) {
      std::vector<std::filesystem::path> paths;
      for (std::size_t i = 0; i < c.per_call; ++i) paths.push_back(numbered(sent++, c.length));
      open_files(*t.app, std::move(paths));
      // Taken inside the loop body, so the lock is released before the next open_files call needs
      // it. The caps are checked after each hand-over, not just at the end.
      auto g = t.app->state<OpenedFiles>()->paths.lock();
      std::size_t bytes = 0;
      for (const auto& p : *g) bytes += p.native().size();
      ASSERT_LE(g->size(), kOpenedFilesMaxPaths);
      ASSERT_LE(bytes, kOpenedFilesMaxBytes);
    }
    EXPECT_EQ(t.host.emitted_named("files-opened").size(), c.calls);
    auto g = t.app->state<OpenedFiles>()->paths.lock();
    ASSERT_EQ(g->size(), c.kept);
    // Numbers run on across hand-overs, so the oldest path kept is sent - kept and the last is
    // sent - 1. After 30,000 paths the final entry must be number 29999, with no gap before it.
    for (std::size_t i = 0; i < g->size(); ++i) ASSERT_EQ((*g)[i], numbered(sent - c.kept + i, c.length)) << i;
    // Empties the shared list, and the line after it the events, so the next row starts from
    // nothing.
    g->clear();
    t.host.clear_emitted();
  }
}

TEST_F(Dispatch, MenuCommandsChangeTheirItems) {
  EXPECT_EQ(show(t.call("set_sidebar_menu", {{"collapsed", true}})), "null");
  EXPECT_EQ(t.host.menu_item("toggle-sidebar")->text, "Expand Sidebar");
  EXPECT_EQ(show(t.call("set_sidebar_menu", {{"collapsed", false}})), "null");
  EXPECT_EQ(t.host.menu_item("toggle-sidebar")->text, "Collapse Sidebar");
  // Reset follows enabled alone, while zoom in and out need both enabled and their own flag. In
  // the first row both directions are possible but enabled is false, so all three items are off.
  struct Case {
    bool enabled, can_in, can_out, reset, in, out;
  } cases[] = {{false, true, true, false, false, false},
               {true, false, true, true, false, true},
               {true, true, true, true, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(show(t.call("set_zoom_menu", {{"enabled", c.enabled}, {"canIn", c.can_in}, {"canOut", c.can_out}})),
              "null");
    EXPECT_EQ(t.host.menu_item("zoom-reset")->enabled, c.reset);
    EXPECT_EQ(t.host.menu_item("zoom-in")->enabled, c.in);
    EXPECT_EQ(t.host.menu_item("zoom-out")->enabled, c.out);
  }
}

// With no update installed the command still answers null, but it neither asks for an install at
// exit nor ends the process.
TEST_F(Dispatch, RestartToUpdateOnlyActsOnAnInstalledUpdate) {
  EXPECT_EQ(show(t.call("restart_to_update")), "null");
  EXPECT_FALSE(t.app->state<Updates>()->install_at_exit.load());
  EXPECT_TRUE(t.fakes.ended.empty());
}

TEST_F(Dispatch, RestartToUpdateEndsTheRunItselfWhenTheLoopCannotExit) {
  *t.app->state<Updates>()->state.lock() = UpdateState{UpdateState::Kind::Installed, "1.0.0"};
  // The fake loop is not running, so the exit request is refused.
  EXPECT_EQ(show(t.call("restart_to_update")), "null");
  EXPECT_TRUE(t.app->state<Updates>()->install_at_exit.load());
  // The fake records the status instead of ending the process, so the test can go on. Exactly one
  // entry means the process was ended once, with status 0.
  EXPECT_EQ(t.fakes.ended, std::vector<int>{0});
  auto record = read_last_start(dir.path() / "config");
  ASSERT_TRUE(record);
  // The start record must already be marked as ended, since with the real end_process nothing
  // after it would run.
  EXPECT_TRUE(record->ended);
}

// The counterpart of the test above: here the loop is running and can be told to exit, so run
// returns 0 and end_process is not called.
TEST(DispatchLoop, RestartToUpdateStopsARunningLoopWithStatusZero) {
  TempDir dir;
  TestApp t(dir.path());
  std::optional<shell::Answer> answer;
  int status = t.host.run([&] {
    ASSERT_TRUE(t.setup());
    *t.app->state<Updates>()->state.lock() = UpdateState{UpdateState::Kind::Installed, "1.0.0"};
    // Posted so that the command runs once the loop is going. The get blocks the posted work, so
    // the command has to answer without waiting for another turn of the loop.
    t.host.post_main([&] { answer = t.host.invoke_json("restart_to_update", ordered_json::object()).get(); });
  });
  EXPECT_EQ(status, 0);
  // Empty if the posted work did not run before the loop stopped, so this is checked before the
  // answer is read.
  ASSERT_TRUE(answer);
  EXPECT_EQ(show(*answer), "null");
  EXPECT_TRUE(t.fakes.ended.empty());
  EXPECT_TRUE(read_last_start(dir.path() / "config")->ended);
}

}  // namespace
}  // namespace quav::app
