/*
 * Converts a Retuning to and from the JSON text kept in a retuning column. Writing and reading use
 * the same four keys, and all four are required on reading. The readers check only structure and
 * integer types; the limits on strings, capo and shift are tested separately by check_retuning, so
 * a value that reads well may still be out of range.
 */
#include "library/retuning.hpp"

#include "base/json.hpp"
#include "library/catalogues.hpp"
#include "library/doc_read.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

nlohmann::ordered_json retuning_json(const Retuning& r) {
  nlohmann::ordered_json j;
  j["track"] = r.track;
  j["strings"] = nlohmann::ordered_json::array();
  for (auto s : r.strings) j["strings"].push_back(s);
  j["capo"] = r.capo;
  j["shift"] = r.shift;
  return j;
}

std::optional<std::string> write_retuning_json(const std::optional<Retuning>& retuning) {
  // No retuning gives no text, rather than a JSON null.
  if (!retuning) return std::nullopt;
  return dump_json(retuning_json(*retuning));
}

namespace {

Retuning read_retuning(const nlohmann::json& v) {
  const auto& o = doc::object(v, "struct Retuning");
  Retuning r;
  r.track = doc::u32(doc::need(o, "track"));
  for (const auto& s : doc::array(doc::need(o, "strings"))) r.strings.push_back(doc::u8(s));
  r.capo = doc::u8(doc::need(o, "capo"));
  r.shift = doc::i8(doc::need(o, "shift"));
  return r;
}

}  // namespace

Result<Retuning> read_retuning_value(const nlohmann::json& value) {
  return doc::read_value<Retuning>([&] { return read_retuning(value); });
}

std::optional<Retuning> read_retuning_column(Statement& row) {
  return read_retuning_column(row, row.column("retuning"));
}

std::optional<Retuning> read_retuning_column(Statement& row, int col) {
  // NULL means no retuning and is no error, so it is tested before the text is parsed.
  if (row.is_null(col)) return std::nullopt;
  auto text = row.text(col);
  auto r = doc::read_text<Retuning>(text, read_retuning);
  if (!r.ok()) row.conversion_failure(col, r.error());
  return std::move(r).value();
}

// Limits are inclusive: capo 12 with shift -12 passes, capo 13 fails. The string count and pitch
// bounds come from the tunings table.
bool check_retuning(const Retuning& r) {
  const auto& own = read_tunings_table().own;
  if (r.strings.size() < own.fewest_strings || r.strings.size() > own.most_strings) return false;
  for (auto p : r.strings)
    if (p < own.lowest_pitch || p > own.highest_pitch) return false;
  return r.capo <= 12 && r.shift >= -12 && r.shift <= 12;
}

}  // namespace quav::library
