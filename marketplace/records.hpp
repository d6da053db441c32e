#pragma once
// Reading one record of a market file: a missing required key or a value of the wrong JSON form
// makes the record unreadable, with a message naming the key and the expected form.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quav::marketplace {

struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The members of one object; each reader throws Unreadable with the reader's message.
class RecordReader {
 public:
  // Throws when the value is not an object.
  explicit RecordReader(const nlohmann::json& value);

  bool has(std::string_view key) const;
  const nlohmann::json& required(std::string_view key) const;
  // Null when the key is absent.
  const nlohmann::json* optional(std::string_view key) const;

  std::string text(std::string_view key) const;
  std::string text_or(std::string_view key, std::string fallback) const;
  std::optional<std::string> text_or_null(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint32_t u32_or(std::string_view key, std::uint32_t fallback) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::vector<std::string> texts_or_empty(std::string_view key) const;
  std::vector<std::uint32_t> u32s_or_empty(std::string_view key) const;

  // "`key`: {message}"
  [[noreturn]] void fail(std::string_view key, const std::string& message) const;

 private:
  const nlohmann::json& object_;
};

// The JSON forms as the messages name them.
std::string expected(const nlohmann::json& v, std::string_view form);
std::uint32_t read_u32_value(const nlohmann::json& v);  // throws Unreadable without a key
std::string read_text_value(const nlohmann::json& v);

}  // namespace quav::marketplace
