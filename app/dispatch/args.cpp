/*
 * Decodes the arguments of one command call into typed values, or into an error text that names
 * the command and, where one is at fault, the key. The Args constructor parses the body once and
 * stores any failure, which find reports when a value is asked for. Typed getters go through
 * require for mandatory keys or find for optional ones, then pass the JSON value to a read
 * function. Those functions know nothing of keys; the required and optional helpers add that
 * context to their errors.
 */
#include "app/dispatch/args.hpp"

#include <cmath>
#include <limits>

#include "base/json.hpp"

namespace quav::app {

using nlohmann::json;

namespace {

// Floats in their shortest text (1e+39), everything else as the shared wording names it.
std::string describe(const json& v) {
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  return describe_json_unexpected(v);
}

}  // namespace

// For a value of the wrong JSON type. Reading 2.5 as text gives: invalid type: floating point
// `2.5`, expected a string.
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For a value of the right JSON type that the target cannot take, such as a number with no finite
// float form.
std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// Cannot return an error, so it leaves one of three states: a bytes payload, a stored body error,
// or a JSON object. A command that asks for no arguments therefore never reports a malformed body.
Args::Args(std::string_view command, const shell::CommandBody& body) : command_(command) {
  if (body.kind == shell::CommandBody::Kind::Bytes) {
    bytes_ = true;
    return;
  }
  std::string_view text = body.text();
  // A call without a body is a call without arguments.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    object_ = json::object();
    return;
  }
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    body_error_ = parsed.error();
    return;
  }
  // Valid JSON is not enough, because arguments are looked up by key. A body of 2.5 is stored as:
  // invalid type: floating point `2.5`, expected a map.
  if (!parsed->is_object()) {
    body_error_ = invalid_type(*parsed, "a map");
    return;
  }
  object_ = std::move(*parsed);
}

// Puts the key and command in front of a bare message. Key id of library_delete_tab gives: invalid
// args `id` for command `library_delete_tab`: and then the message.
std::string Args::error(std::string_view key, std::string_view message) const {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command_).append("`: ").append(message);
  return s;
}

Result<const json*> Args::find(std::string_view key) const {
  // This and the body error must be checked before the lookup, since in both cases object_ was
  // never filled from the call.
  if (bytes_) {
    std::string m = "command ";
    m.append(command_)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return err(error(key, m));
  }
  // A body that does not read as a whole is no fault of the argument asked for first.
  if (body_error_) return err("invalid args body for command `" + std::string(command_) + "`: " + *body_error_);
  auto it = object_.find(key);
  // A missing key is a success holding a null pointer, which differs from a key whose value is
  // JSON null. A found value is returned as a pointer into object_, so it must not outlive this
  // Args.
  if (it == object_.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<const json*> Args::require(std::string_view key) const {
  auto v = find(key);
  if (!v) return v;
  // Only an absent key is refused here. An explicit JSON null passes and is left to the reader,
  // which for text or numbers answers with a type error.
  if (*v == nullptr) {
    std::string m = "command ";
    m.append(command_).append(" missing required key ").append(key);
    return err(error(key, m));
  }
  return v;
}

namespace {

// Reads a required value with `read`, which answers the value or a reader message.
template <class T, class F>
Result<T> required(const Args& a, Result<const json*> found, std::string_view key, F&& read) {
  // Errors from the lookup already carry key and command and pass through unchanged; only the
  // reader's bare message is wrapped below.
  if (!found) return err(std::move(found).error());
  Result<T> r = read(**found);
  if (!r) return err(a.error(key, r.error()));
  return r;
}

template <class T, class F>
Result<std::optional<T>> optional(const Args& a, Result<const json*> found, std::string_view key, F&& read) {
  if (!found) return err(std::move(found).error());
  // An absent key and an explicit null both give an empty optional, so callers cannot tell them
  // apart. A present value of the wrong type is still an error.
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  Result<T> r = read(**found);
  if (!r) return err(a.error(key, r.error()));
  return std::optional<T>(std::move(*r));
}

// Stops at the first element that fails, and the message does not say which one it was. An empty
// array gives an empty vector.
template <class T, class F>
Result<std::vector<T>> read_list(const json& v, F&& element) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = element(e);
    if (!r) return err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Converts text only; the file system is not consulted, so the path need not exist.
Result<std::filesystem::path> read_path(const json& v) {
  auto t = read_text(v);
  if (!t) return err(std::move(t).error());
  return std::filesystem::path(*t);
}

}  // namespace

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Only true and false are accepted; the numbers 0 and 1 are type errors.
Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::uint8_t> read_u8(const json& v) { return read_int<std::uint8_t>(v, &json_u8, "u8"); }
Result<std::uint32_t> read_u32(const json& v) { return read_int<std::uint32_t>(v, &json_u32, "u32"); }
Result<std::uint64_t> read_u64(const json& v) { return read_int<std::uint64_t>(v, &json_u64, "u64"); }
Result<std::int64_t> read_i64(const json& v) { return read_int<std::int64_t>(v, &json_i64, "i64"); }
Result<std::size_t> read_count(const json& v) { return read_int<std::size_t>(v, &json_count, "usize"); }

// Only finite numbers get through: NaN or an infinity must never reach the audio engine.
Result<double> read_f64(const json& v) {
  if (!v.is_number()) return err(invalid_type(v, "f64"));
  auto r = json_f64(v);
  if (!r || !std::isfinite(*r)) return err(invalid_value(v, "a finite f64"));
  return *r;
}

Result<float> read_f32(const json& v) {
  if (!v.is_number()) return err(invalid_type(v, "f32"));
  // The check is made on the converted float, because a number can be finite as a double and still
  // lie beyond float's range, as 1e39 does.
  auto r = json_f32(v);
  if (!r || !std::isfinite(*r)) return err(invalid_value(v, "a finite f32"));
  return *r;
}

Result<std::string> Args::text(std::string_view key) const {
  return required<std::string>(*this, require(key), key, read_text);
}
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional<std::string>(*this, find(key), key, read_text);
}
Result<bool> Args::boolean(std::string_view key) const { return required<bool>(*this, require(key), key, read_bool); }
Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  return optional<bool>(*this, find(key), key, read_bool);
}
Result<std::uint8_t> Args::u8(std::string_view key) const {
  return required<std::uint8_t>(*this, require(key), key, read_u8);
}
Result<std::uint32_t> Args::u32(std::string_view key) const {
  return required<std::uint32_t>(*this, require(key), key, read_u32);
}
Result<std::uint64_t> Args::u64(std::string_view key) const {
  return required<std::uint64_t>(*this, require(key), key, read_u64);
}
Result<std::int64_t> Args::i64(std::string_view key) const {
  return required<std::int64_t>(*this, require(key), key, read_i64);
}
Result<std::size_t> Args::count(std::string_view key) const {
  return required<std::size_t>(*this, require(key), key, read_count);
}
Result<float> Args::f32(std::string_view key) const { return required<float>(*this, require(key), key, read_f32); }
Result<double> Args::f64(std::string_view key) const { return required<double>(*this, require(key), key, read_f64); }

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return required<std::vector<std::string>>(*this, require(key), key,
                                            [](const json& v) { return read_list<std::string>(v, read_text); });
}
Result<std::vector<std::uint8_t>> Args::u8_list(std::string_view key) const {
  return required<std::vector<std::uint8_t>>(*this, require(key), key,
                                             [](const json& v) { return read_list<std::uint8_t>(v, read_u8); });
}
Result<std::filesystem::path> Args::path(std::string_view key) const {
  return required<std::filesystem::path>(*this, require(key), key, read_path);
}
Result<std::vector<std::filesystem::path>> Args::path_list(std::string_view key) const {
  return required<std::vector<std::filesystem::path>>(
      *this, require(key), key, [](const json& v) { return read_list<std::filesystem::path>(v, read_path); });
}
// Hands back a copy of the JSON, whatever its type, so it may outlive this Args. An explicit null
// counts as a value here.
Result<json> Args::value(std::string_view key) const {
  return required<json>(*this, require(key), key, [](const json& v) -> Result<json> { return v; });
}
Result<std::optional<json>> Args::optional_value(std::string_view key) const {
  return optional<json>(*this, find(key), key, [](const json& v) -> Result<json> { return v; });
}

// The text must equal one of the choices exactly, case included. With good, medium and bad
// allowed, poor gives: unknown variant `poor`, expected one of `good`, `medium`, `bad`. A single
// choice is named without the words one of.
Result<std::string> Args::choice(std::string_view key, std::initializer_list<std::string_view> choices) const {
  return required<std::string>(*this, require(key), key, [&](const json& v) -> Result<std::string> {
    auto t = read_text(v);
    if (!t) return t;
    for (auto c : choices)
      if (*t == c) return t;
    std::string expected = choices.size() == 1 ? "`" : "one of ";
    bool first = true;
    for (auto c : choices) {
      if (!first) expected += ", ";
      first = false;
      expected.append("`").append(c).append("`");
    }
    if (choices.size() == 1) expected = "`" + std::string(*choices.begin()) + "`";
    return err("unknown variant `" + *t + "`, expected " + expected);
  });
}

}  // namespace quav::app
