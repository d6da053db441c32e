// The handler of the commands whose subsystems are not in this build. It takes the command's
// states and arguments as the real handler will (so a call gets the same argument errors), then
// answers the plainest true thing: the library's or the output's own failure text when that state
// says so, otherwise that the command is not available.
#include <string_view>

#include "app/audio.hpp"
#include "app/dispatch.hpp"
#include "app/error_report.hpp"
#include "app/features.hpp"
#include "app/library.hpp"
#include "app/marketplace.hpp"
#include "app/report.hpp"
#include "app/sharing.hpp"
#include "app/sounds.hpp"
#include "app/tuner.hpp"
#include "app/updates.hpp"
#include "app/usage.hpp"
#include "app/whats_new.hpp"
#include "app/window.hpp"

namespace quav::app {

namespace {

constexpr const char* kNotAvailable = "not available in this build";

// Looks the state up; false after answering the missing-state error.
template <class T>
bool has_state(App& app, Request& request, std::string_view param) {
  return take_state<T>(app, request, param) != nullptr;
}

bool check_state(App& app, Request& request, std::string_view kind, std::string_view param) {
  if (kind == "library") return has_state<LibraryState>(app, request, param);
  if (kind == "audio") return has_state<Audio>(app, request, param);
  if (kind == "loads") return has_state<PieceLoads>(app, request, param);
  if (kind == "usage") return has_state<Usage>(app, request, param);
  if (kind == "sharing") return has_state<Sharing>(app, request, param);
  if (kind == "reports") return has_state<Reports>(app, request, param);
  if (kind == "errorreports") return has_state<ErrorReports>(app, request, param);
  if (kind == "pending") return has_state<PendingCrash>(app, request, param);
  if (kind == "tuner") return has_state<Tuner>(app, request, param);
  if (kind == "sounds") return has_state<Sounds>(app, request, param);
  if (kind == "whatsnew") return has_state<WhatsNew>(app, request, param);
  return true;
}

// Types: s text, b boolean, u8 u32 u64 i64, n count, f32 f64, p path, r a record, [x] a list of x,
// e=a|b one of the texts; a trailing "?" makes the argument optional (absent or null).
Status check_arg(const Args& args, std::string_view key, std::string_view type) {
  bool optional = false;
  if (auto eq = type.find('='); eq != std::string_view::npos ? type[eq - 1] == '?' : (!type.empty() && type.back() == '?')) {
    optional = true;
  }
  if (type.starts_with("e")) {
    auto choices_text = type.substr(type.find('=') + 1);
    if (optional) {
      auto v = args.optional_value(key);
      if (!v) return err(std::move(v).error());
      if (!*v) return {};
    }
    std::vector<std::string_view> choices;
    for (std::size_t start = 0;;) {
      auto bar = choices_text.find('|', start);
      choices.push_back(choices_text.substr(start, bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    auto v = args.value(key);
    if (!v) return err(std::move(v).error());
    if (!v->is_string()) return err(args.error(key, invalid_type(*v, "a string")));
    const auto text = v->get<std::string>();
    for (auto c : choices)
      if (text == c) return {};
    std::string expected;
    for (auto c : choices) expected.append(expected.empty() ? "one of `" : ", `").append(c).append("`");
    return err(args.error(key, "unknown variant `" + text + "`, expected " + expected));
  }
  if (optional) {
    type.remove_suffix(1);
    auto v = args.optional_value(key);
    if (!v) return err(std::move(v).error());
    if (!*v) return {};
  }
  auto ok = [](auto r) -> Status {
    if (!r) return err(std::move(r).error());
    return {};
  };
  if (type == "s") return ok(args.text(key));
  if (type == "b") return ok(args.boolean(key));
  if (type == "u8") return ok(args.u8(key));
  if (type == "u32") return ok(args.u32(key));
  if (type == "u64") return ok(args.u64(key));
  if (type == "i64") return ok(args.i64(key));
  if (type == "n") return ok(args.count(key));
  if (type == "f32") return ok(args.f32(key));
  if (type == "f64") return ok(args.f64(key));
  if (type == "p") return ok(args.path(key));
  if (type == "[s]") return ok(args.text_list(key));
  if (type == "[u8]") return ok(args.u8_list(key));
  if (type == "[p]") return ok(args.path_list(key));
  if (type == "[r]") {
    auto v = args.value(key);
    if (!v) return err(std::move(v).error());
    if (!v->is_array()) return err(args.error(key, invalid_type(*v, "a sequence")));
    return {};
  }
  return ok(args.value(key));  // "r": the owner reads the record
}

std::string answer_text(App& app, std::string_view params) {
  if (params.find("@library:") != std::string_view::npos) {
    if (auto library = app.state<LibraryState>()) {
      auto g = library->library.lock();
      if (g.poisoned()) return kPoisonedLockText;
      if (auto* text = std::get_if<std::string>(&*g)) return *text;
    }
  }
  if (params.find("@audio:") != std::string_view::npos) {
    if (auto audio = app.state<Audio>(); audio && !*audio->output.lock()) return kNoAudioOutput;
  }
  if (params.find("@market") != std::string_view::npos) {
    if (auto market = app.state<Marketplace>(); market && market->unavailable) return *market->unavailable;
  }
  return kNotAvailable;
}

}  // namespace

void handlers::unavailable(App& app, Request& request, const Command& command) {
  const Args args = request.args();
  std::string_view rest = command.params;
  while (!rest.empty()) {
    auto space = rest.find(' ');
    std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    if (token.empty()) continue;
    auto colon = token.find(':');
    if (token[0] == '@') {
      if (colon == std::string_view::npos) continue;
      if (!check_state(app, request, token.substr(1, colon - 1), token.substr(colon + 1))) return;
      continue;
    }
    auto st = check_arg(args, token.substr(0, colon), token.substr(colon + 1));
    if (!st) {
      request.fail(st.error());
      return;
    }
  }
  request.fail(answer_text(app, command.params));
}

}  // namespace quav::app
