#pragma once
// Strict JSON reading that keeps only the parts of a document its reader looks at. The whole
// text is read and checked exactly as `parse_json_strict` checks it, with the same messages;
// what the shape does not name is dropped as it is read, so a pack file of a few hundred MB
// costs about its own size, not the several times more of a whole document tree.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav::packs {

struct JsonField;

struct JsonShape {
  enum class Kind : std::uint8_t {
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

Result<nlohmann::json> parse_json_kept(std::string_view text, const JsonShape& shape);

}  // namespace quav::packs
