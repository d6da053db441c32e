// Every command's declaration against its handler. The declaration-driven check that answers the
// commands not in this build is the reference: each real handler, called with each declared
// argument missing, of the wrong type and all present, with a byte body, and with its declared
// states registered one at a time, must fail exactly as the declaration says and get through
// where it says. A declaration that disagrees with its handler names the command and the probe.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "app/dispatch/declaration.hpp"
#include "app/library/library_state.hpp"
#include "app/library/opened_files.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/reports/error_report.hpp"
#include "app/sounds/sounds.hpp"
#include "app/tests/fixture.hpp"
#include "app/tuner/tuner.hpp"
#include "app/updates/updates.hpp"
#include "app/updates/whats_new.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/features.hpp"
#include "app/window/menu.hpp"

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using testing::show;
using testing::TempDir;
using testing::TestApp;

// Checks the declaration texts of the command table in two ways: that they parse, and that the
// handlers behave as they say. For each declared argument Probes supplies a value that reads and
// one that does not, and compare puts the same body through declaration_error and through the
// handler and collects the differences as texts. One test walks the arguments in an app that is
// set up, the other walks the states in a bare App. Both go in declared order, since a handler is
// held to fail at its first unmet token, so whatever stands ahead of the probed one must already
// be good.
TEST(Declarations, ReadTokenByToken) {
  struct Case {
    const char* text;
    const char* error;  // empty when it reads
  } cases[] = {
      {"", ""},
      {"@library:state id:s items:[s]? why:e=listen|settings owner:e?=tab|reference", ""},
      {"@market name:s", ""},
      {"id", "`id` is no key:type"},
      {":s", "`:s` is no key:type"},
      {"id:x", "`id:x` has no known type"},
      {"id:[b]", "`id:[b]` has no known type"},
      {"why:e", "`why:e` has no choices"},
      {"why:e=a||b", "`why:e=a||b` has an empty choice"},
      {"@nowhere:state", "`@nowhere:state` names no state kind"},
      {"@library:", "`@library:` has no parameter"},
      {"id:s  name:s", "two spaces in a row"},
  };
  for (const auto& c : cases) {
    auto d = parse_declaration(c.text);
    EXPECT_EQ(d ? std::string() : d.error(), c.error) << c.text;
  }
  // Covers the three shapes in one text: a state with its parameter, an optional plain type and an
  // optional choice. The question mark ends up in the optional flag and is not part of the type.
  auto d = parse_declaration("@library:state folderId:s? why:e?=listen|settings");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 3u);
  EXPECT_EQ((*d)[0].kind, Declared::Kind::State);
  EXPECT_EQ((*d)[0].param, "state");
  EXPECT_TRUE((*d)[1].optional);
  EXPECT_EQ((*d)[1].type, "s");
  EXPECT_TRUE((*d)[2].optional);
  EXPECT_EQ((*d)[2].choices, (std::vector<std::string_view>{"listen", "settings"}));
  // The state tokens are dropped and the arguments stay as one text in their order.
  EXPECT_EQ(argument_declaration("@audio:state @loads:loads piece:r generation:u64"), "piece:r generation:u64");
}

TEST(Declarations, EveryCommandsDeclarationReadsWithEachKeyOnce) {
  for (const auto& c : command_table()) {
    auto d = parse_declaration(c.declaration);
    ASSERT_TRUE(d) << c.name << ": " << d.error();
    std::set<std::string_view> keys;
    for (const auto& t : *d) {
      // A state token's name is a state kind, not a key of the arguments object, so it cannot
      // clash with one.
      if (t.kind != Declared::Kind::Argument) continue;
      // insert reports false for a key already seen. A JSON object gives one value per key, so two
      // arguments under one key could not both be passed.
      EXPECT_TRUE(keys.insert(t.name).second) << c.name << " " << t.name;
    }
  }
}

// ---- the probes ----

// Values that read, for the record arguments, by "command key".
const std::map<std::string, std::string> kRecords = {
    {"marketplace_page page", R"({"kind":"routines"})"},
    {"marketplace_add practices", "{}"},
    {"marketplace_add checked", "{}"},
    {"library_save_preset settings",
     R"({"bpm":90,"beats":4,"accents":[true],"subdivision":"none","sound":"click","rampOn":false,"ramp":{"start":60,"target":90,"increase":5,"every":2},"countIn":false})"},
    {"library_update_preset settings",
     R"({"bpm":90,"beats":4,"accents":[true],"subdivision":"none","sound":"click","rampOn":false,"ramp":{"start":60,"target":90,"increase":5,"every":2},"countIn":false})"},
    {"library_set_tab_practice practice",
     R"({"speedPercent":80,"countIn":true,"click":false,"loopOn":false,"loopBars":[1,2],"trackVolumes":[],"clickVolume":90})"},
    {"library_set_tab_track_sound sound", R"({"track":1})"},
    {"library_update_exercise fields", R"({"name":"x","instructions":"","targetBpm":120,"content":{"type":"custom"}})"},
    {"library_create_exercise fields", R"({"name":"x","instructions":"","targetBpm":120,"content":{"type":"custom"}})"},
    {"library_set_exercise_practice practice", "{}"},
    {"library_log_practice played", R"({"kind":"scale","name":"x"})"},
    {"library_create_tuning fields", R"({"name":"x","instrument":"guitar","strings":[40,45,50],"flats":false})"},
    {"library_update_tuning fields", R"({"name":"x","instrument":"guitar","strings":[40,45,50],"flats":false})"},
    {"metronome_start settings",
     R"({"bpm":120,"beats":4,"accents":[],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false})"},
    {"metronome_update settings",
     R"({"bpm":120,"beats":4,"accents":[],"subdivision":"none","sound":"click","skipPercent":0,"countIn":false})"},
    {"error_report error", R"({"source":"error","name":"E","message":"m","frames":[]})"},
    {"report_preview request",
     R"({"description":"d","email":"","language":"en","route":"#/","storage":{},"open":null,"file":null,"crash":false})"},
    {"report_send request",
     R"({"description":"d","email":"","language":"en","route":"#/","storage":{},"open":null,"file":null,"crash":false})"},
    {"engine_load piece",
     R"({"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120]],"events":[],"clicks":[],"passes":[]})"},
};

// Puts a stand-in xdg-open first on PATH while it lives, so the privacy notice opens nothing.
class QuietBrowser {
 public:
  explicit QuietBrowser(const std::filesystem::path& bin) {
    const char* path = std::getenv("PATH");
    // PATH may be unset, and a string must not be built from a null pointer. The value is copied
    // because setenv may invalidate what getenv returned.
    old_ = path ? path : "";
    // The file has to be executable as well, or the search along PATH would pass over it and reach
    // a real xdg-open.
    testing::put(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // The old folders stay behind the new one, so other programs are still found.
    setenv("PATH", (bin.string() + ":" + old_).c_str(), 1);
  }
  ~QuietBrowser() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class Probes {
 public:
  explicit Probes(std::filesystem::path scratch) : scratch_(std::move(scratch)) {}

  // A value the declared type reads.
  std::optional<ordered_json> good(const Command& c, const Declared& d) const {
    // Gives a value by the type's short name. A record has no general form, so it is looked up by
    // command and key, and nothing comes back when kRecords has no entry; the caller must handle
    // that.
    const std::string_view t = d.type;
    if (t == "s") return "x";
    // A path that reads well but names nothing. The handler may then fail in its own work, which
    // compare does not take for a refused argument.
    if (t == "p") return (scratch_ / "nothing here").string();
    if (t == "b") return true;
    if (t == "u8" || t == "u32" || t == "u64" || t == "n") return 1;
    if (t == "i64") return 0;
    if (t == "f32" || t == "f64") return 1.5;
    if (t == "e") return std::string(d.choices.front());
    // An empty list fits any element type, so one value serves all list types.
    if (t.starts_with('[')) return ordered_json::array();
    // The lookup key is the command's name, a space and the argument's name, such as "engine_load
    // piece".
    auto it = kRecords.find(std::string(c.name) + " " + std::string(d.name));
    if (it == kRecords.end()) return std::nullopt;
    return ordered_json::parse(it->second);
  }

  // A value no reader of the declared type takes.
  static ordered_json wrong(const Declared& d) {
    // A number stands where text, a path or a record is due. A choice gets a text instead, so that
    // the list of choices has to refuse it and not merely the type check. Numbers, booleans and
    // lists get a text.
    if (d.type == "s" || d.type == "p" || d.type == "r") return 5;
    if (d.type == "e") return "no such choice";
    return "x";
  }

 private:
  std::filesystem::path scratch_;
};

// Calls the handler where its class says and waits for the answer.
shell::Answer call(App& app, const Command& c, shell::CommandBody body) {
  // The promise is shared with the reply, so it stays alive as long as the reply does, whichever
  // thread answers.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  dispatch_command(app, c, Request{std::string(c.name), std::move(body), shell::Reply([promise](shell::Answer a) {
                                     promise->set_value(std::move(a));
                                   })});
  return TestApp::wait(std::move(future));
}

// Asks only the declaration: the handler is not run, and the reply does nothing because the
// request needs one to exist. No value means that the declaration finds nothing to refuse. The app
// is needed because a missing state is refused as well.
std::optional<std::string> expected(App& app, const Command& c, const shell::CommandBody& body) {
  const Request request{std::string(c.name), body, shell::Reply([](shell::Answer) {})};
  return declaration_error(app, request, c.declaration);
}

// Tells a call refused for its arguments or states from one that got through and failed in its own
// work, such as on a file that does not exist. Only the first kind can contradict a declaration,
// so a new wording of either refusal has to be added here.
bool is_refusal_of_a_call(const std::string& shown) {
  return shown.starts_with("rejected: invalid args `") || shown.starts_with("rejected: state not managed");
}

// Compares one probe's answer with what the declaration says; a text for each disagreement.
void compare(App& app, const Command& c, const std::string& probe, shell::CommandBody body,
             std::vector<std::string>& faults, std::optional<std::string> record_key = std::nullopt) {
  // Worked out before the call, which moves the body away.
  const auto want = expected(app, c, body);
  const std::string got = show(call(app, c, std::move(body)));
  if (record_key) {
    // The declaration leaves a record to its owner; the owner must still refuse under its key.
    const std::string prefix =
        "rejected: invalid args `" + *record_key + "` for command `" + std::string(c.name) + "`: ";
    // For a record only the start of the text is compared, because the detail after the key comes
    // from the record's own reader.
    if (!got.starts_with(prefix)) faults.push_back(probe + ": expected an error of `" + *record_key + "`, got " + got);
    return;
  }
  // The two checks are not alike. A refusal the declaration foresees must match word for word,
  // while a call it lets through may end in anything except a refusal of arguments or states.
  if (want && got != "rejected: " + *want)
    faults.push_back(probe + ": the declaration says \"" + *want + "\", the handler " + got);
  if (!want && is_refusal_of_a_call(got))
    faults.push_back(probe + ": the declaration lets it through, the handler " + got);
}

shell::CommandBody json_body(const ordered_json& o) { return shell::CommandBody::json(o.dump()); }

TEST(Declarations, EveryRealHandlerReadsItsArgumentsAsDeclared) {
  TempDir dir;
  const QuietBrowser browser(dir.path() / "bin");
  TestApp t(dir.path());
  // Setup registers the states, so what is left to refuse is the arguments.
  ASSERT_TRUE(t.setup());
  const Probes probes(dir.path());
  std::size_t checked = 0;
  for (const auto& c : command_table()) {
    ++checked;
    const auto declared = *parse_declaration(c.declaration);
    std::vector<std::string> faults;
    ordered_json before = ordered_json::object();  // the arguments ahead of the one probed, all good
    // For a declaration "id:s name:s" the bodies sent are {}, {id: 5}, {id: "x"}, {id: "x", name:
    // 5} and, after the loop, {id: "x", name: "x"}. Each step adds one good value, so the first
    // fault a handler meets is the one being probed.
    for (const auto& d : declared) {
      if (d.kind != Declared::Kind::Argument) continue;
      const std::string key(d.name);
      // For an optional argument this same probe checks the opposite: leaving it out must not be
      // refused.
      compare(*t.app, c, "without `" + key + "`", json_body(before), faults);
      ordered_json wrong = before;
      wrong[key] = Probes::wrong(d);
      // A record passes its key along, so its probe is judged by the error's prefix and not by the
      // declaration's full text.
      compare(*t.app, c, "`" + key + "` of the wrong type", json_body(wrong), faults,
              d.type == "r" ? std::optional(key) : std::nullopt);
      if (d.optional) continue;  // left out from here on
      auto good = probes.good(c, d);
      if (!good) {
        faults.push_back("no value that reads for `" + key + "`: add one to kRecords");
        // Later arguments cannot be probed without a good value for this one. The two probes after
        // the loop still hold, since both sides get the same incomplete body.
        break;
      }
      before[key] = *good;
    }
    compare(*t.app, c, "with every required argument", json_body(before), faults);
    compare(*t.app, c, "with a byte body", shell::CommandBody::bytes({1, 2, 3}), faults);
    // Faults are reported after all probes of a command, so one run shows every disagreement it
    // has.
    for (const auto& f : faults) ADD_FAILURE() << c.name << " \"" << c.declaration << "\": " << f;
  }
  // Without this lower bound an empty or truncated table would pass with hardly a probe made.
  EXPECT_GT(checked, 60u);
}

// A fresh instance of each state kind, as far from a set-up one as it can be.
using StateMaker = std::function<void(App&)>;
// The makers take the app as an argument and capture nothing, so one map serves the new App built
// for each command. The keys are the kinds written after "@" in a declaration, and a new state
// kind needs an entry here.
std::map<std::string_view, StateMaker> state_makers() {
  return {
      {"library", [](App& a) { a.manage(std::make_shared<LibraryState>(LibraryHandle(std::string("closed")))); }},
      {"openedfiles", [](App& a) { a.manage(std::make_shared<OpenedFiles>()); }},
      {"audio", [](App& a) { a.manage(std::make_shared<Audio>(nullptr)); }},
      {"loads", [](App& a) { a.manage(std::make_shared<PieceLoads>()); }},
      {"sounds", [](App& a) { a.manage(std::make_shared<Sounds>(std::nullopt, std::nullopt)); }},
      {"tuner",
       [](App& a) {
         // The tuner is the one state here that needs a host tied to the app it is registered in,
         // so its options are filled in first.
         Tuner::Options options;
         options.host = std::make_shared<AppTunerHost>(a);
         a.manage(std::make_shared<Tuner>(std::move(options)));
       }},
      {"market", [](App& a) { a.manage(std::make_shared<Marketplace>()); }},
      {"usage", [](App& a) { a.manage(std::make_shared<Usage>()); }},
      {"sharing", [](App& a) { a.manage(std::make_shared<Sharing>()); }},
      {"reports", [](App& a) { a.manage(std::make_shared<Reports>()); }},
      {"errorreports", [](App& a) { a.manage(std::make_shared<ErrorReports>()); }},
      {"pending", [](App& a) { a.manage(std::make_shared<PendingCrash>()); }},
      {"updates", [](App& a) { a.manage(std::make_shared<Updates>()); }},
      {"whatsnew", [](App& a) { a.manage(std::make_shared<WhatsNew>()); }},
      {"features", [](App& a) { a.manage(std::make_shared<Features>()); }},
      {"sidebarmenu",
       [](App& a) {
         // The menu handles only pair the app's host with an item's id; no menu is built for them.
         a.manage(
             std::make_shared<SidebarMenuItem>(SidebarMenuItem{shell::MenuItemHandle(a.host(), "toggle-sidebar")}));
       }},
      {"zoommenu",
       [](App& a) {
         a.manage(std::make_shared<ZoomMenuItems>(ZoomMenuItems{shell::MenuItemHandle(a.host(), "zoom-reset"),
                                                                shell::MenuItemHandle(a.host(), "zoom-in"),
                                                                shell::MenuItemHandle(a.host(), "zoom-out")}));
       }},
  };
}

TEST(Declarations, EveryRealHandlerTakesItsDeclaredStatesInOrder) {
  const auto makers = state_makers();
  // Looks for gaps up front, so that the lookup with at() further down does not throw for a known
  // kind.
  for (auto kind : state_kinds()) ASSERT_TRUE(makers.count(kind)) << "no maker for the state kind " << kind;

  TempDir dir;
  const QuietBrowser browser(dir.path() / "bin");
  TestApp logs(dir.path());  // its logger and folders; its own states play no part
  const Probes probes(dir.path());
  for (const auto& c : command_table()) {
    const auto declared = *parse_declaration(c.declaration);
    // Every required argument good, so only the states decide.
    ordered_json args = ordered_json::object();
    for (const auto& d : declared)
      if (d.kind == Declared::Kind::Argument && !d.optional)
        if (auto good = probes.good(c, d)) args[std::string(d.name)] = *good;

    // Every command gets its own host and App, because a state registered for one command would
    // hide its absence from the next. The host is declared first, since the App refers to it and
    // must be gone before it.
    shell::FakeHost host;
    Services services;
    // The probes are sent one at a time and an App is built for every command, so one thread of
    // each kind is enough.
    services.task_threads = 1;
    services.blocking_threads = 1;
    // Replaced by a function that does nothing, so a command that ends the app does not end the
    // test run.
    services.end_process = [](int) {};
    AppPaths paths;
    paths.config = dir.path() / "config";
    App app(host, generate_context(), paths, std::move(services));
    std::vector<std::string> faults;
    // With "@audio:state @loads:loads piece:r" the handler is called with no state, then with
    // audio, and after the loop with both. The first two calls must be refused for audio and for
    // loads in turn, which proves the order as well as the need.
    for (const auto& d : declared) {
      // A state token without a parameter name, such as "@market", is neither probed nor
      // registered, so the last comparison runs without that state.
      if (d.kind != Declared::Kind::State || d.param.empty()) continue;
      compare(app, c, "before the state `" + std::string(d.param) + "`", json_body(args), faults);
      makers.at(d.name)(app);
    }
    // Now neither side may refuse the call. The handler can still fail in its work on these bare
    // states, and that is accepted.
    compare(app, c, "with every declared state", json_body(args), faults);
    for (const auto& f : faults) ADD_FAILURE() << c.name << " \"" << c.declaration << "\": " << f;
  }
}

}  // namespace
}  // namespace quav::app
