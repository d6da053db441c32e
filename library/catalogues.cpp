/*
 * Parses the three compiled-in JSON documents into lookup tables and answers queries on them. Each
 * reader function holds its table in a function-local static, so the first call builds it,
 * concurrent first calls wait for that one build, and later calls share the result. A document
 * with the wrong shape aborts the process, so callers have no error to handle.
 */
#include "library/catalogues.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "base/json.hpp"

namespace quav::library {
namespace {

// The shipped documents are part of the program: one that does not read is a build fault.
[[noreturn]] void panic(const char* message) {
  std::fprintf(stderr, "panic: %s\n", message);
  std::abort();
}

// Strict parsing comes first; the builders then check the shape of what was parsed.
nlohmann::json parse_or_panic(std::string_view text, const char* message) {
  auto doc = parse_json_strict(text);
  if (!doc.ok()) panic(message);
  return std::move(doc).value();
}

TuningsTable build_tunings() {
  constexpr const char* kFault = "the tunings' table";
  auto doc = parse_or_panic(tunings_document(), kFault);
  // Both at() and get() throw on a missing key or a wrong type, and the handler turns that into
  // the same panic as a bad number.
  try {
    TuningsTable table;
    for (const auto& inst : doc.at("instruments")) table.instruments.push_back(inst.at("id").get<std::string>());
    const auto& own = doc.at("own");
    auto count = [&](const nlohmann::json& v) {
      auto n = json_count(v);
      if (!n) panic(kFault);
      return *n;
    };
    auto pitch = [&](const nlohmann::json& v) {
      auto n = json_u8(v);
      if (!n) panic(kFault);
      return *n;
    };
    // The strings and pitches limits are two-element arrays, lowest value first.
    table.own.fewest_strings = count(own.at("strings").at(0));
    table.own.most_strings = count(own.at("strings").at(1));
    table.own.lowest_pitch = pitch(own.at("pitches").at(0));
    table.own.highest_pitch = pitch(own.at("pitches").at(1));
    table.own.name_length = count(own.at("nameLength"));
    table.own.most = count(own.at("most"));
    for (const auto& t : doc.at("tunings")) {
      ShippedTuning tuning{
          t.at("id").get<std::string>(), t.at("instrument").get<std::string>(), t.at("name").get<std::string>(), {}};
      for (const auto& s : t.at("strings")) tuning.strings.push_back(pitch(s));
      table.tunings.push_back(std::move(tuning));
    }
    return table;
  } catch (const nlohmann::json::exception&) {
    panic(kFault);
  }
}

std::unordered_set<std::string> build_scales() {
  constexpr const char* kFault = "the scale catalogue";
  auto doc = parse_or_panic(scales_document(), kFault);
  try {
    std::unordered_set<std::string> ids;
    for (const auto& s : doc.at("scales")) {
      ids.insert(s.at("id").get<std::string>());
      // Former ids go into the same set, so ids stored under an old name still count as known.
      if (auto old = s.find("oldId"); old != s.end()) ids.insert(old->get<std::string>());
    }
    return ids;
  } catch (const nlohmann::json::exception&) {
    panic(kFault);
  }
}

std::vector<std::string> build_beats() {
  auto doc = parse_or_panic(beats_document(), "the beats' table");
  if (!doc.is_array()) panic("the beats' table");
  std::vector<std::string> ids;
  for (const auto& beat : doc) {
    // No exception handler here: the checks run before get(), so a malformed entry panics with its
    // own message.
    auto id = beat.is_object() ? beat.find("id") : beat.end();
    if (!beat.is_object() || id == beat.end() || !id->is_string()) panic("a beat's id");
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

// The pointer leads into the table's own vector and is null when nothing matches; don't keep it
// beyond the table.
const ShippedTuning* TuningsTable::find(std::string_view id) const {
  for (const auto& t : tunings)
    if (t.id == id) return &t;
  return nullptr;
}

bool TuningsTable::has_instrument(std::string_view id) const {
  for (const auto& i : instruments)
    if (i == id) return true;
  return false;
}

const TuningsTable& read_tunings_table() {
  static const TuningsTable table = build_tunings();
  return table;
}

bool is_known_scale(std::string_view id) {
  static const std::unordered_set<std::string> ids = build_scales();
  // The set is keyed by std::string, so the view is copied for the lookup.
  return ids.count(std::string(id)) > 0;
}

const std::vector<std::string>& read_beats_table() {
  static const std::vector<std::string> ids = build_beats();
  return ids;
}

bool is_beat_id(std::string_view id) {
  for (const auto& b : read_beats_table())
    if (b == id) return true;
  return false;
}

}  // namespace quav::library
