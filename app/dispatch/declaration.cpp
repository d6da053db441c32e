/*
 * Parses a command's declaration line into tokens and checks a request against them without
 * running the command's handler. parse_declaration splits the line and gives each token to
 * parse_token, which refuses unknown state kinds and types. declaration_error then walks the
 * parsed tokens in order and stops at the first missing state or bad argument. Parsed tokens are
 * views into the declaration text, so that text must outlive them.
 */
#include "app/dispatch/declaration.hpp"

#include <algorithm>
#include <array>

#include "app/dispatch/args.hpp"
#include "app/library/library_state.hpp"
#include "app/library/opened_files.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/playback/audio.hpp"
#include "app/reports/error_report.hpp"
#include "app/reports/report.hpp"
#include "app/sounds/sounds.hpp"
#include "app/tuner/tuner.hpp"
#include "app/updates/updates.hpp"
#include "app/updates/whats_new.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/features.hpp"
#include "app/window/menu.hpp"

namespace quav::app {

namespace {

// Pairs the name used after "@" with a probe for that state, so a kind known only as text can be
// looked up without naming its C++ type.
struct StateKind {
  std::string_view name;
  bool (*registered)(const App&);
};

// Each instantiation is a plain function with the same signature, which lets different state types
// share one constexpr table.
template <class T>
bool registered(const App& app) {
  return app.state<T>() != nullptr;
}

// A kind must have a row here before a declaration can name it; parse_token refuses the token
// otherwise.
constexpr StateKind kStateKinds[] = {
    {"library", registered<LibraryState>},
    {"openedfiles", registered<OpenedFiles>},
    {"audio", registered<Audio>},
    {"loads", registered<PieceLoads>},
    {"sounds", registered<Sounds>},
    {"tuner", registered<Tuner>},
    {"market", registered<Marketplace>},
    {"usage", registered<Usage>},
    {"sharing", registered<Sharing>},
    {"reports", registered<Reports>},
    {"errorreports", registered<ErrorReports>},
    {"pending", registered<PendingCrash>},
    {"updates", registered<Updates>},
    {"whatsnew", registered<WhatsNew>},
    {"features", registered<Features>},
    {"sidebarmenu", registered<SidebarMenuItem>},
    {"zoommenu", registered<ZoomMenuItems>},
};

// Built from kStateKinds at compile time, so the two lists can't drift apart. It has static
// storage, so the span from state_kinds() stays valid.
constexpr auto kStateKindNames = [] {
  std::array<std::string_view, std::size(kStateKinds)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kStateKinds[i].name;
  return names;
}();

// Null for an unknown name. declaration_error dereferences the result unchecked, relying on
// parse_token having refused such names.
const StateKind* find_kind(std::string_view name) {
  for (const auto& k : kStateKinds)
    if (k.name == name) return &k;
  return nullptr;
}

// Types are listed without "?", which parse_token strips first; "e" has its own branch there. A
// type added here also needs a branch in check_argument, or it is checked merely as a record.
constexpr std::string_view kTypes[] = {"s",   "b", "u8", "u32", "u64",  "i64", "n",  "f32",
                                       "f64", "p", "r",  "[s]", "[u8]", "[p]", "[r]"};

Result<Declared> parse_token(std::string_view token) {
  Declared d;
  d.token = token;
  if (token.starts_with('@')) {
    d.kind = Declared::Kind::State;
    // For "@library:state" the colon is at 8, so the name is the 7 characters from 1, "library",
    // and the parameter is "state".
    const auto colon = token.find(':');
    d.name = token.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1);
    if (colon != std::string_view::npos) d.param = token.substr(colon + 1);
    if (!find_kind(d.name)) return err("`" + std::string(token) + "` names no state kind");
    // "@audio" is accepted with an empty parameter, but "@audio:" is refused.
    if (colon != std::string_view::npos && d.param.empty()) return err("`" + std::string(token) + "` has no parameter");
    return d;
  }
  const auto colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0) return err("`" + std::string(token) + "` is no key:type");
  d.name = token.substr(0, colon);
  std::string_view type = token.substr(colon + 1);
  // No entry of kTypes starts with "e", so this test can't take a plain type by mistake.
  if (type.starts_with('e')) {
    type.remove_prefix(1);
    if (type.starts_with('?')) {
      d.optional = true;
      type.remove_prefix(1);
    }
    if (!type.starts_with('=') || type.size() == 1) return err("`" + std::string(token) + "` has no choices");
    type.remove_prefix(1);
    // For "a|b" the first pass finds the bar at 1, keeps "a" and moves to 2; the second finds no
    // bar, keeps "b" and stops. For "a|" the second pass starts at the end, gets an empty text and
    // is refused.
    for (std::size_t start = 0;;) {
      const auto bar = type.find('|', start);
      auto choice = type.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
      if (choice.empty()) return err("`" + std::string(token) + "` has an empty choice");
      d.choices.push_back(choice);
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    d.type = "e";
    return d;
  }
  if (type.ends_with('?')) {
    d.optional = true;
    type.remove_suffix(1);
  }
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
    return err("`" + std::string(token) + "` has no known type");
  d.type = type;
  return d;
}

// An optional choice that is absent or null passes before the required read below, which would
// otherwise report it as an error.
Status check_choice(const Args& args, const Declared& d) {
  if (d.optional) {
    auto v = args.optional_value(d.name);
    if (!v) return err(std::move(v).error());
    if (!*v) return {};
  }
  auto v = args.value(d.name);
  if (!v) return err(std::move(v).error());
  if (!v->is_string()) return err(args.error(d.name, invalid_type(*v, "a string")));
  const auto text = v->get<std::string>();
  for (auto c : d.choices)
    if (text == c) return {};
  // Choices a and b give "one of `a`, `b`"; the empty string marks the first round, which gets the
  // opening words instead of a comma.
  std::string expected;
  for (auto c : d.choices) expected.append(expected.empty() ? "one of `" : ", `").append(c).append("`");
  return err(args.error(d.name, "unknown variant `" + text + "`, expected " + expected));
}

// Runs the same Args reader a handler would use and throws the value away, so the error text comes
// from the reader itself.
Status check_argument(const Args& args, const Declared& d) {
  if (d.type == "e") return check_choice(args, d);
  // Only absence or null ends the check here. A present optional value goes on to the same reader
  // as a required one.
  if (d.optional) {
    auto v = args.optional_value(d.name);
    if (!v) return err(std::move(v).error());
    if (!*v) return {};
  }
  // Generic over the reader's result type: it drops the value and keeps the error.
  auto ok = [](auto r) -> Status {
    if (!r) return err(std::move(r).error());
    return {};
  };
  const std::string_view key = d.name, type = d.type;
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
  // Only the outer array is checked; its elements are left unread, as a single record's content
  // is.
  if (type == "[r]") {
    auto v = args.value(key);
    if (!v) return err(std::move(v).error());
    if (!v->is_array()) return err(args.error(key, invalid_type(*v, "a sequence")));
    return {};
  }
  return ok(args.value(key));  // "r": the owner reads the record
}

}  // namespace

// An empty declaration gives an empty list, not an error. The first token that does not read ends
// the parse, and the tokens before it are dropped.
Result<std::vector<Declared>> parse_declaration(std::string_view declaration) {
  std::vector<Declared> out;
  while (!declaration.empty()) {
    const auto space = declaration.find(' ');
    const auto token = declaration.substr(0, space);
    // Without a further space this was the last token, and the empty view ends the loop.
    declaration = space == std::string_view::npos ? std::string_view{} : declaration.substr(space + 1);
    if (token.empty()) return err(std::string("two spaces in a row"));
    auto d = parse_token(token);
    if (!d) return err(std::move(d).error());
    out.push_back(std::move(*d));
  }
  return out;
}

std::span<const std::string_view> state_kinds() { return kStateKindNames; }

// Filters the text without parsing it, so tokens keep their spelling and are not validated:
// "@library:state id:u32 name:s?" becomes "id:u32 name:s?".
std::string argument_declaration(std::string_view declaration) {
  std::string out;
  while (!declaration.empty()) {
    const auto space = declaration.find(' ');
    const auto token = declaration.substr(0, space);
    declaration = space == std::string_view::npos ? std::string_view{} : declaration.substr(space + 1);
    if (token.empty() || token.starts_with('@')) continue;
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

std::optional<std::string> declaration_error(App& app, const Request& request, std::string_view declaration) {
  auto declared = parse_declaration(declaration);
  if (!declared) return "the declaration of " + request.name + " does not read: " + declared.error();
  // Args keeps a view of the request's name, so the request must stay in place during the checks.
  const Args args = request.args();
  for (const Declared& d : *declared) {
    if (d.kind == Declared::Kind::State) {
      // A bare "@kind" has no parameter name for the error to mention, so its absence is not
      // reported here.
      if (!d.param.empty() && !find_kind(d.name)->registered(app)) return state_error(request.name, d.param);
      continue;
    }
    if (auto st = check_argument(args, d); !st) return st.error();
  }
  return std::nullopt;
}

}  // namespace quav::app
