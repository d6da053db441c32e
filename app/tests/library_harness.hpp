#pragma once
// A whole application over a real library file in a temporary profile, and calls that note how
// many "library-changed" events had reached the page when the answer came.
#include <future>
#include <map>
#include <regex>
#include <string>

#include "app/library/library_state.hpp"
#include "app/startup_settings.hpp"
#include "app/tests/fixture.hpp"

namespace quav::app::testing {

struct Called {
  shell::Answer answer;
  std::size_t events_before_answer = 0;  // "library-changed" events sent by this call before it answered
  std::size_t events_after = 0;          // and all it sent, looked at once the answer was in
};

class LibraryApp {
 public:
  explicit LibraryApp(Options o = {}) : t(dir.path(), o) {
    auto st = t.setup();
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  }

  // Sends the argument text as it is (so a test can give a key twice).
  Called call(const std::string& name, const std::string& args = "{}") {
    const std::size_t before = events();
    auto promise = std::make_shared<std::promise<std::pair<shell::Answer, std::size_t>>>();
    auto future = promise->get_future();
    shell::Reply reply([this, promise](shell::Answer a) { promise->set_value({std::move(a), events()}); });
    Request request{name, shell::CommandBody::json(args), std::move(reply)};
    if (!invoke_handler(*t.app, std::move(request))) request.fail("Command " + name + " not found");
    Called c;
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no answer within 20 s";
      return c;
    }
    auto [answer, at_answer] = future.get();
    c.answer = std::move(answer);
    c.events_before_answer = at_answer - before;
    c.events_after = events() - before;
    return c;
  }

  std::size_t events() const { return t.host.emitted_named("library-changed").size(); }
  std::shared_ptr<LibraryState> state() const { return t.app->state<LibraryState>(); }
  const std::filesystem::path& profile() const { return dir.path(); }
  std::filesystem::path data() const { return dir.path() / "data"; }

  TempDir dir;
  TestApp t;
};

// The answer as one text: its JSON, "rejected: " and the error (text, or the ReadError object), or
// "bytes: " and the body.
inline std::string shown(const shell::Answer& a) {
  switch (a.kind) {
    case shell::Answer::Kind::Error:
      return "rejected: " + (a.json.is_string() ? a.json.get<std::string>() : a.json.dump());
    case shell::Answer::Kind::Bytes: return "bytes: " + std::string(a.bytes.begin(), a.bytes.end());
    case shell::Answer::Kind::Json: break;
  }
  return a.json.dump();
}

// The answer with the parts that change from run to run written as placeholders: ids as <id>,
// times in Unix milliseconds as <t>.
inline std::string normalised(std::string text) {
  static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  static const std::regex time("\\b1[0-9]{12}\\b");
  text = std::regex_replace(text, id, "<id>");
  return std::regex_replace(text, time, "<t>");
}

// Replaces each ${name} by its value.
inline std::string substituted(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    const std::string token = "${" + name + "}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  return text;
}

}  // namespace quav::app::testing
