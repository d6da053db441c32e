#pragma once
// The opened library, or the reason it could not be opened, behind the lock every library command
// holds, and the frame those commands share.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/dispatch/dispatch.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "library/error.hpp"
#include "library/library.hpp"

namespace quav::app {

// The opened store, or the text it failed to open with.
using LibraryHandle = std::variant<library::Library, std::string>;

struct LibraryState {
  explicit LibraryState(LibraryHandle h) : library(std::move(h)) {}
  Guarded<LibraryHandle> library;
};

// What every library command answers when the run was given no way to open the library.
inline constexpr const char* kNoLibrary = "the library was not opened";

// Opens "library.sqlite" in the (existing) folder; the error is the library's own text.
Result<library::Library> open_library_store(const std::filesystem::path& folder);

// The one frame of every library command. Runs `body` with the store under the lock and returns
// nothing, or returns the text that refused it without running: the poisoned-lock text or the
// text the library failed to open with. A body that throws poisons the lock for every later call.
template <class F>
std::optional<std::string> with_library(LibraryState& state, F&& body) {
  auto g = state.library.lock();
  if (g.poisoned()) return std::string(kPoisonedLockText);
  if (auto* text = std::get_if<std::string>(&*g)) return *text;
  body(std::as_const(std::get<library::Library>(*g)));
  return std::nullopt;
}

inline constexpr const char* kLibraryChanged = "library-changed";

// Answers a store result: the JSON `write` makes of its value (null for nothing), or its error's text.
template <class T, class W>
void answer_store(Request& request, const library::LibResult<T>& result, W&& write) {
  if (!result.ok()) return request.fail(result.error().text());
  if constexpr (std::is_void_v<T>) {
    request.resolve();
  } else {
    request.resolve(write(result.value()));
  }
}

struct NullAnswer {
  template <class T>
  nlohmann::ordered_json operator()(const T&) const {
    return nullptr;
  }
};

// A command that can change the library: its store work runs under the lock; a poisoned lock or a
// library that failed to open answers without an event; otherwise "library-changed" goes out once
// the lock is released, whatever the work's outcome, and before the answer.
template <class Op, class Write = NullAnswer>
void change_library(App& app, Request& request, LibraryState& state, Op&& op, Write&& write = {}) {
  std::optional<std::invoke_result_t<Op&, const library::Library&>> result;
  if (auto refused = with_library(state, [&](const library::Library& l) { result.emplace(op(l)); }))
    return request.fail(*refused);
  app.emit(kLibraryChanged, nullptr);
  answer_store(request, *result, write);
}

// A command that only reads: no event, and the answer is written after the lock is released.
template <class Op, class Write>
void read_library(Request& request, LibraryState& state, Op&& op, Write&& write) {
  std::optional<std::invoke_result_t<Op&, const library::Library&>> result;
  if (auto refused = with_library(state, [&](const library::Library& l) { result.emplace(op(l)); }))
    return request.fail(*refused);
  answer_store(request, *result, write);
}

// The library's tab-file test, for the files handed over at start.
using library::lowercase_extension;

}  // namespace quav::app
