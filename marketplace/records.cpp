/*
 * Reads typed values out of one JSON object and throws Unreadable when a value does not fit. The
 * free functions judge a bare value and know no key; the RecordReader methods look the key up,
 * call them or test the form themselves, and put the key in front of the message through fail.
 */
#include "marketplace/records.hpp"

#include "base/json.hpp"

namespace quav::marketplace {

std::string expected(const nlohmann::json& v, std::string_view form) {
  return "invalid type: " + describe_json_unexpected(v) + ", expected " + std::string(form);
}

std::uint32_t read_u32_value(const nlohmann::json& v) {
  // The two failures differ: 2.5 has the wrong form and is an invalid type, while -1 is an integer
  // outside the range and is an invalid value.
  if (!v.is_number_integer()) throw Unreadable(expected(v, "u32"));
  if (auto n = json_u32(v)) return *n;
  throw Unreadable("invalid value: " + describe_json_unexpected(v) + ", expected u32");
}

std::string read_text_value(const nlohmann::json& v) {
  if (!v.is_string()) throw Unreadable(expected(v, "a string"));
  return v.get<std::string>();
}

// Keeps a reference and no copy, so `value` must outlive the reader.
RecordReader::RecordReader(const nlohmann::json& value) : object_(value) {
  if (!value.is_object()) throw Unreadable(expected(value, "a map"));
}

bool RecordReader::has(std::string_view key) const { return object_.contains(key); }

void RecordReader::fail(std::string_view key, const std::string& message) const {
  throw Unreadable("`" + std::string(key) + "`: " + message);
}

const nlohmann::json& RecordReader::required(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end()) throw Unreadable("missing field `" + std::string(key) + "`");
  return *it;
}

const nlohmann::json* RecordReader::optional(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string RecordReader::text(std::string_view key) const {
  try {
    return read_text_value(required(key));
  } catch (const Unreadable& e) {
    // When the key is absent, required has already named it in its message; a second prefix would
    // give "`title`: missing field `title`".
    if (!has(key)) throw;
    fail(key, e.what());
  }
}

// The fallback serves an absent key only. A key that is present with null still throws, unlike in
// text_or_null.
std::string RecordReader::text_or(std::string_view key, std::string fallback) const {
  return has(key) ? text(key) : std::move(fallback);
}

std::optional<std::string> RecordReader::text_or_null(std::string_view key) const {
  const auto* v = optional(key);
  if (!v || v->is_null()) return std::nullopt;
  return text(key);
}

std::uint32_t RecordReader::u32(std::string_view key) const {
  // Looked up outside the try, so that the missing-field message passes without a second key in
  // front.
  const auto& v = required(key);
  try {
    return read_u32_value(v);
  } catch (const Unreadable& e) {
    fail(key, e.what());
  }
}

std::uint32_t RecordReader::u32_or(std::string_view key, std::uint32_t fallback) const {
  return has(key) ? u32(key) : fallback;
}

bool RecordReader::boolean(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_boolean()) fail(key, expected(v, "a boolean"));
  return v.get<bool>();
}

std::vector<std::string> RecordReader::texts(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_array()) fail(key, expected(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    // One wrong item fails the whole list, and the message names the list's key, not the item's
    // position.
    if (!item.is_string()) fail(key, expected(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> RecordReader::texts_or_empty(std::string_view key) const {
  return has(key) ? texts(key) : std::vector<std::string>{};
}

// An absent key gives an empty list, but null is a value of the wrong form and throws.
std::vector<std::uint32_t> RecordReader::u32s_or_empty(std::string_view key) const {
  const auto* v = optional(key);
  if (!v) return {};
  if (!v->is_array()) fail(key, expected(*v, "a sequence"));
  std::vector<std::uint32_t> out;
  for (const auto& item : *v) {
    try {
      out.push_back(read_u32_value(item));
    } catch (const Unreadable& e) {
      fail(key, e.what());
    }
  }
  return out;
}

}  // namespace quav::marketplace
