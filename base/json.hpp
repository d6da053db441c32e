#pragma once
// Strict JSON reading and order-keeping JSON writing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav {

// Parses exactly one JSON value with only JSON white space around it.
// Refused: a key given twice in one object ("duplicate field `name`"), numbers that overflow a double,
// a leading byte-order mark, invalid UTF-8, nesting deeper than 128. Integer literals that fit 64 bits
// stay integers (number_integer / number_unsigned); anything with a fraction or exponent is a float.
Result<nlohmann::json> parse_json_strict(std::string_view text);
// The same rules, keeping each object's keys in the order the text gives them (for small documents:
// the duplicate check there is linear in the object's size).
Result<nlohmann::ordered_json> parse_json_strict_ordered(std::string_view text);

struct JsonField;

// Which parts of a document `parse_json_kept` keeps. The shape is static data its reader names,
// e.g. `{Kind::Record, nullptr, kFields}` with `constexpr JsonField kFields[] = {{"id", &kValue}}`.
struct JsonShape {
  enum class Kind : std::uint8_t {
    Whole,   // every part kept, as parse_json_strict reads it
    Mark,    // read, and kept as null: only its presence counts
    Value,   // a plain value kept as it is; a list or an object kept empty (its kind is what counts)
    List,    // a list's items, each by `item`; anything else as Value
    Record,  // an object's `fields`, each by its own shape, other keys dropped; anything else as Value
  };
  Kind kind = Kind::Value;
  const JsonShape* item = nullptr;
  std::span<const JsonField> fields{};
};

struct JsonField {
  std::string_view key;
  const JsonShape* shape;
};

// The same reading as parse_json_strict, keeping only what the shape names: the whole text is
// checked by the same rules, with the same messages, but what is not kept is dropped as it is
// read, so a file of a few hundred MB costs about its own size, not the several times more of a
// whole document tree. A shape of kind Whole reads the whole document.
Result<nlohmann::json> parse_json_kept(std::string_view text, const JsonShape& shape);

// Compact text, keys in insertion order. Invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_json(const nlohmann::ordered_json& value);
// Two-space indented text, "key": value, as the state files are written.
std::string dump_json_pretty(const nlohmann::ordered_json& value);
// The text as one JSON string literal, quotes included.
std::string json_quote(std::string_view text);

// Width-checked readers: integers only (never floats, booleans or strings), exact range.
std::optional<std::uint8_t> json_u8(const nlohmann::json& v);
std::optional<std::uint16_t> json_u16(const nlohmann::json& v);
std::optional<std::uint32_t> json_u32(const nlohmann::json& v);
std::optional<std::uint64_t> json_u64(const nlohmann::json& v);
std::optional<std::int32_t> json_i32(const nlohmann::json& v);
std::optional<std::int64_t> json_i64(const nlohmann::json& v);
// A machine-size unsigned count.
std::optional<std::size_t> json_count(const nlohmann::json& v);
// Any finite number, integers included.
std::optional<double> json_f64(const nlohmann::json& v);
// Any number whose value stays finite as a 32-bit float.
std::optional<float> json_f32(const nlohmann::json& v);

// The double that prints as the float's shortest text (0.1f writes "0.1", not "0.10000000149011612").
double f32_json_number(float value);

// How an unexpected value is named in "invalid type: {}, expected {}" errors:
// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_unexpected(const nlohmann::json& v);

}  // namespace quav
