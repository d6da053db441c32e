#pragma once
// Reading a command's arguments by key. Every reader answers the value or the full argument error
// text ("invalid args `{key}` for command `{name}`: ..."), which the handler answers as it is; a
// body that is no JSON object as a whole is named as such ("invalid args body for command
// `{name}`: ...").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/host.hpp"

namespace quav::app {

class Args {
 public:
  // `command` must outlive the Args (it is the request's own name).
  Args(std::string_view command, const shell::CommandBody& body);

  std::string_view command() const { return command_; }
  bool is_bytes() const { return bytes_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::uint8_t> u8(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::size_t> count(std::string_view key) const;
  Result<float> f32(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::vector<std::uint8_t>> u8_list(std::string_view key) const;
  Result<std::filesystem::path> path(std::string_view key) const;
  Result<std::vector<std::filesystem::path>> path_list(std::string_view key) const;
  // A record of another subsystem, handed over as JSON for its owner to read.
  Result<nlohmann::json> value(std::string_view key) const;
  Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
  // The same without the copy, for records too large to copy; it lives as long as the Args.
  Result<const nlohmann::json*> value_ref(std::string_view key) const { return require(key); }
  // A text that must be one of `choices`.
  Result<std::string> choice(std::string_view key, std::initializer_list<std::string_view> choices) const;

  // The full error text for a reader's message under `key`.
  std::string error(std::string_view key, std::string_view message) const;

 private:
  // The value under the key, nullptr when absent; an error for a bytes body or a body that is no object.
  Result<const nlohmann::json*> find(std::string_view key) const;
  Result<const nlohmann::json*> require(std::string_view key) const;

  std::string_view command_;
  bool bytes_ = false;
  nlohmann::json object_;
  std::optional<std::string> body_error_;
};

// "invalid type: string \"x\", expected u32"
std::string invalid_type(const nlohmann::json& v, std::string_view expected);
// "invalid value: integer `300`, expected u8"
std::string invalid_value(const nlohmann::json& v, std::string_view expected);

// One JSON value read as one argument type, with the reader messages the argument errors carry.
template <class T>
Result<T> read_int(const nlohmann::json& v, std::optional<T> (*reader)(const nlohmann::json&), const char* name) {
  if (!v.is_number_integer()) return err(invalid_type(v, name));
  auto r = reader(v);
  if (!r) return err(invalid_value(v, name));
  return *r;
}
Result<std::string> read_text(const nlohmann::json& v);
Result<bool> read_bool(const nlohmann::json& v);
Result<std::uint8_t> read_u8(const nlohmann::json& v);
Result<std::uint32_t> read_u32(const nlohmann::json& v);
Result<std::uint64_t> read_u64(const nlohmann::json& v);
Result<std::int64_t> read_i64(const nlohmann::json& v);
Result<std::size_t> read_count(const nlohmann::json& v);
// Only finite numbers get through: NaN or an infinity must never reach the audio engine.
Result<double> read_f64(const nlohmann::json& v);
Result<float> read_f32(const nlohmann::json& v);

}  // namespace quav::app
