#include "base/json.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace quav {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Builds the document from parser events so that a repeated key is caught while it is read; the
// stock DOM builder would keep the last value silently.
template <class Json>
class StrictBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit StrictBuilder(std::string_view text) : text_(text) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    // One lookup both finds a repeat and makes the slot the value goes into.
    auto [it, inserted] = stack_.back()->emplace(k, nullptr);
    if (!inserted) return fail("duplicate field `" + k + "`");
    slot_ = &it.value();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    return fail(describe_parse_error(position, last_token, ex.id, ex.what()));
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Inserts into the innermost open container; answers where the value now lives.
  Json* insert(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    insert(std::move(v));
    return true;
  }
  bool open(Json&& empty) {
    // Deep nesting would overflow the stack of every recursive walk over the document later.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(insert(std::move(empty)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string describe_parse_error(std::size_t position, const std::string& last_token, int id,
                                   std::string_view what) const {
    std::string text;
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    bool in_string = !last_token.empty() && last_token[0] == '"';
    if (id == 406) {
      text = "number out of range";
    } else if (has("unexpected end of input") || (in_string && has("missing closing quote"))) {
      const char* where = "a value";
      if (in_string)
        where = "a string";
      else if (!stack_.empty())
        where = stack_.back()->is_object() ? "an object" : "a list";
      text = std::string("EOF while parsing ") + where;
    } else if (has("expected end of input")) {
      text = "trailing characters";
    } else if (in_string && has("control character")) {
      text = "control character (\\u0000-\\u001F) found while parsing a string";
    } else if (in_string && (has("UTF-8") || has("surrogate") || has("code point"))) {
      text = "invalid unicode code point";
    } else if (in_string && !has("while parsing object key")) {
      text = "invalid escape";
    } else if (has("while parsing object key")) {
      text = "key must be a string";
    } else if (has("while parsing object separator")) {
      text = "expected `:`";
    } else if (has("while parsing object -")) {
      text = "expected `,` or `}`";
    } else if (has("while parsing array")) {
      text = "expected `,` or `]`";
    } else if (has("invalid number")) {
      text = "invalid number";
    } else {
      text = "expected value";
    }
    // The parser counts the byte it failed on, plus one past the end at end of input.
    std::size_t upto = std::min(position, text_.size());
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < upto; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  std::string_view text_;
  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::string error_;
};

template <class Json>
Result<Json> parse_strict(std::string_view text) {
  // The stock lexer skips a byte-order mark; stored files and peers must not carry one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return err("expected value at line 1 column 1");
  StrictBuilder<Json> builder(text);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

template <class Out, class In>
std::optional<Out> integer_as(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Out>::max())) return std::nullopt;
    return static_cast<Out>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Out>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<Out>::max()))
        return std::nullopt;
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<Out>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<Out>::max()))
        return std::nullopt;
    }
    return static_cast<Out>(i);
  }
  return std::nullopt;
}

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) { return parse_strict<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_json_strict_ordered(std::string_view text) {
  return parse_strict<nlohmann::ordered_json>(text);
}

std::string dump_json(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', false, kReplace); }

std::string dump_json_pretty(const nlohmann::ordered_json& value) { return value.dump(2, ' ', false, kReplace); }

std::string json_quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, kReplace);
}

std::optional<std::uint8_t> json_u8(const nlohmann::json& v) { return integer_as<std::uint8_t, void>(v); }
std::optional<std::uint16_t> json_u16(const nlohmann::json& v) { return integer_as<std::uint16_t, void>(v); }
std::optional<std::uint32_t> json_u32(const nlohmann::json& v) { return integer_as<std::uint32_t, void>(v); }
std::optional<std::uint64_t> json_u64(const nlohmann::json& v) { return integer_as<std::uint64_t, void>(v); }
std::optional<std::int32_t> json_i32(const nlohmann::json& v) { return integer_as<std::int32_t, void>(v); }
std::optional<std::int64_t> json_i64(const nlohmann::json& v) { return integer_as<std::int64_t, void>(v); }

std::optional<std::size_t> json_count(const nlohmann::json& v) { return integer_as<std::size_t, void>(v); }

std::optional<double> json_f64(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<float> json_f32(const nlohmann::json& v) {
  auto d = json_f64(v);
  if (!d) return std::nullopt;
  // Below this a double rounds to FLT_MAX at most; at or above it, to infinity.
  constexpr double kLimit = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::fabs(*d) >= kLimit) return std::nullopt;
  return static_cast<float>(*d);
}

double f32_json_number(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double out = static_cast<double>(value);
  if (ec == std::errc()) std::from_chars(buf, end, out);
  return out;
}

std::string describe_json_unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
      if (s.find('.') == std::string::npos && std::isfinite(d)) s += ".0";
      return "floating point `" + s + "`";
    }
    case nlohmann::json::value_t::string: {
      std::string out = "string \"";
      static constexpr char kHex[] = "0123456789abcdef";
      for (unsigned char c : v.get_ref<const std::string&>()) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (c < 0x20 || c == 0x7F) {
              out += "\\u{";
              if (c >= 0x10) out += kHex[c >> 4];
              out += kHex[c & 0xF];
              out += '}';
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      return out + "\"";
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace quav
