#pragma once
// The opened library, or the reason it could not be opened, behind the lock every library command
// holds, and the frame those commands share.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/unavailable.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "library/error.hpp"
#include "library/library.hpp"

namespace quav::app {

// The opened store. The five statements the dispatcher runs itself are virtual so a test can make
// one fail or throw while the lock is held; a backend made without a store (a test's stand-in)
// answers every other library command with kNotAvailable.
class LibraryBackend {
 public:
  LibraryBackend() = default;
  explicit LibraryBackend(library::Library store) : store_(std::move(store)) {}
  virtual ~LibraryBackend() = default;
  LibraryBackend(const LibraryBackend&) = delete;
  LibraryBackend& operator=(const LibraryBackend&) = delete;

  // Null for a stand-in without a store.
  const library::Library* store() const { return store_ ? &*store_ : nullptr; }

  virtual Status set_tab_favorite(std::string_view id, bool favorite);
  virtual Status mark_preset_played(std::string_view id, std::uint64_t now_ms);
  virtual Status clear_progress(std::string_view id);
  // `practice` has already been read once by the command's reader.
  virtual Status set_exercise_practice(std::string_view id, const nlohmann::json& practice);
  virtual Status set_exercise_current_bpm(std::string_view id, std::uint32_t bpm);

 private:
  std::optional<library::Library> store_;
};

using LibraryHandle = std::variant<std::unique_ptr<LibraryBackend>, std::string>;

struct LibraryState {
  explicit LibraryState(LibraryHandle h) : library(std::move(h)) {}
  Guarded<LibraryHandle> library;
};

inline constexpr const char* kNoLibrary = "the library is not available in this build";

// Opens "library.sqlite" in the (existing) folder; the error is the library's own text.
Result<std::unique_ptr<LibraryBackend>> open_library_backend(const std::filesystem::path& folder);

// The frame every library command shares. Runs `body` with the store under the lock and returns
// nothing, or returns the text that refused it without running: the poisoned-lock text, the text
// the library failed to open with, or kNotAvailable for a stand-in.
template <class F>
std::optional<std::string> with_library(LibraryState& state, F&& body) {
  auto g = state.library.lock();
  if (g.poisoned()) return std::string(kPoisonedLockText);
  if (auto* text = std::get_if<std::string>(&*g)) return *text;
  const auto& backend = std::get<std::unique_ptr<LibraryBackend>>(*g);
  const auto* store = backend ? backend->store() : nullptr;
  if (!store) return std::string(kNotAvailable);
  body(*store);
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

// True for "gp", "gp3", "gp4", "gp5", "gpx" in any ASCII case: the library's tab-file test.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

}  // namespace quav::app
