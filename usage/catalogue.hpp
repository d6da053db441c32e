#pragma once
// The usage catalogue: the closed vocabulary of what may be recorded through the checked door
// (screens, events with their properties, controls with their options, device pickers, chord
// roots and kinds), and the check of one event against it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "usage/log_sink.hpp"
#include "usage/records.hpp"

namespace quav::usage {

// Lets maps keyed by std::string be searched with a string_view, without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

using AllowedValues = std::vector<std::string>;
enum class PropertyKind { Number, Flag, Control, Option, Pack, Song, Device, Value };
using PropertyRule = std::variant<AllowedValues, PropertyKind>;
enum class OptionKind { Chord, Scale };
using OptionRule = std::variant<AllowedValues, OptionKind>;

using ScaleCheck = std::function<bool(std::string_view)>;

struct UsageCatalogue {
  std::vector<std::string> screens;
  TextMap<TextMap<PropertyRule>> events;
  TextMap<OptionRule> controls;
  TextMap<std::string> device_pickers;
  TextSet chord_roots;
  TextSet chord_kinds;
  ScaleCheck known_scale;  // for the kind `scale`; none refuses every scale

  bool has_screen(std::string_view screen) const;
};

// The catalogue compiled into the program.
std::string_view catalogue_document();

// The catalogue of a text, or the first fault in it.
Result<UsageCatalogue> read_catalogue(std::string_view text, ScaleCheck known_scale);
// The same, but a fault is logged and gives the empty catalogue, which refuses everything.
UsageCatalogue load_catalogue(std::string_view text, ScaleCheck known_scale, const LogSink& log);

bool allows_option(const UsageCatalogue& catalogue, std::string_view control, std::string_view option);

// Not empty, no leading "-", only a to z, 0 to 9 and "-".
bool is_lowercase_id(std::string_view text);

struct UsageRefusal {
  enum Kind { UnknownEvent, UnknownProperty, BadValue, UnknownScreen } kind = UnknownEvent;
  std::string event;
  std::string property;
  std::optional<std::string> control;
  // The log's wording; never holds the refused value itself.
  std::string text() const;
};

// The properties that may be recorded for the event, in the given order (song texts trimmed and
// cut, device names redacted and cut), or why the whole event is refused.
std::variant<Json, UsageRefusal> check_usage_event(const UsageCatalogue& catalogue, std::string_view name,
                                                   const Json& props, const std::optional<std::string>& screen,
                                                   const std::vector<std::string>& personal_words);

}  // namespace quav::usage
