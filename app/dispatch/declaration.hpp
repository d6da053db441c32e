#pragma once
// A command's declaration: the managed states and arguments its handler takes, in the order it
// takes them, as one line of tokens separated by single spaces.
//   @kind:param  a managed state of that kind under the parameter name, which the missing-state
//                error names; "@kind" alone marks a state the answer reads but no parameter takes
//   key:type     an argument: s text, b boolean, u8 u32 u64 i64, n count, f32 f64, p path, r a
//                record its owner reads, [s] [u8] [p] [r] a list of those, e=a|b one of the texts;
//                "?" after the type (before the "=" of e) makes it optional: absent or null is none
// The front end's list of commands carries the same argument tokens, without the states.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "base/result.hpp"

namespace quav::app {

// One token; its views are into the declaration's text.
struct Declared {
  enum class Kind { State, Argument };
  Kind kind = Kind::Argument;
  std::string_view token;  // as written
  std::string_view name;   // the state's kind, or the argument's key
  std::string_view param;  // the state's parameter name; empty for "@kind" alone
  std::string_view type;   // the argument's type without its "?", "e" for a choice
  bool optional = false;
  std::vector<std::string_view> choices;
};

// The tokens in order, or why one does not read.
Result<std::vector<Declared>> parse_declaration(std::string_view declaration);

// The state kinds a declaration may name.
std::span<const std::string_view> state_kinds();

// The declaration as the front end keeps it: the argument tokens alone, in order.
std::string argument_declaration(std::string_view declaration);

// What the call fails with under the declaration when states and arguments are taken in order, as
// every handler takes them: the first missing state's error or the first argument's error. None
// when the call gets through. A record argument only has to be present here; its owner reads it.
std::optional<std::string> declaration_error(App& app, const Request& request, std::string_view declaration);

}  // namespace quav::app
