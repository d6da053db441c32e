#pragma once
// Shared pieces of the readers of the JSON documents kept in library columns (internal).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quav::library::doc {

using json = nlohmann::json;

// A document that does not read; its message is the reader's own.
struct DocError {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw DocError{std::move(message)}; }

inline const json& object(const json& v, const char* expected) {
  if (!v.is_object()) fail("invalid type: " + describe_json_unexpected(v) + ", expected " + expected);
  return v;
}

inline const json* find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline const json& need(const json& obj, const char* key) {
  auto* v = find(obj, key);
  if (!v) fail(std::string("missing field `") + key + "`");
  return *v;
}

// A key that may be missing or null.
inline const json* maybe(const json& obj, const char* key) {
  auto* v = find(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

[[noreturn]] inline void wrong(const json& v, const char* expected) {
  const bool number = v.is_number_integer() || v.is_number_unsigned();
  fail(std::string(number ? "invalid value: " : "invalid type: ") + describe_json_unexpected(v) + ", expected " +
       expected);
}

inline std::uint32_t u32(const json& v) {
  auto n = json_u32(v);
  if (!n) wrong(v, "u32");
  return *n;
}
inline std::uint8_t u8(const json& v) {
  auto n = json_u8(v);
  if (!n) wrong(v, "u8");
  return *n;
}
inline std::int8_t i8(const json& v) {
  auto n = json_i32(v);
  if (!n || *n < -128 || *n > 127) wrong(v, "i8");
  return static_cast<std::int8_t>(*n);
}
inline bool boolean(const json& v) {
  if (!v.is_boolean()) wrong(v, "a boolean");
  return v.get<bool>();
}
inline std::string text(const json& v) {
  if (!v.is_string()) wrong(v, "a string");
  return v.get<std::string>();
}
inline const json& array(const json& v) {
  if (!v.is_array()) wrong(v, "a sequence");
  return v;
}

// Runs a reader on a parsed value, its failure as the message.
template <class T, class F>
Result<T> read_value(F&& reader) {
  try {
    return reader();
  } catch (const DocError& e) {
    return err(e.message);
  }
}

// Parses stored text strictly (a key given twice refused) and reads it.
template <class T, class F>
Result<T> read_text(std::string_view text, F&& reader) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok()) return err(parsed.error());
  return read_value<T>([&] { return reader(*parsed); });
}

}  // namespace quav::library::doc
