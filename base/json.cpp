#include "base/json.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace quav {
namespace {

constexpr std::size_t kMaxDepth = 128;

using Kind = JsonShape::Kind;

// Where the text of a string that is not kept goes.
struct DroppedText {
  void append(const char*, const char*) {}
  DroppedText& operator+=(char) { return *this; }
};

// A recursive reader straight into the document: a repeated key is caught while it is read (the
// stock DOM builder would keep the last value silently), and every array is moved into place at
// its exact size once its closing bracket is read, so a large document is built without the
// regrowth of its big lists.
//
// A value is read either whole (`kWhole`: into `out`, every part kept) or as its shape says; there
// `out` is null where nothing of the value is kept, and it is checked and dropped. The rules and
// messages are the same either way. Keys are read whole everywhere, since a repeated key is
// refused in a dropped object too.
template <class Json>
class StrictParser {
 public:
  using string_t = typename Json::string_t;
  using array_t = typename Json::array_t;
  using object_t = typename Json::object_t;

  explicit StrictParser(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()), p_(begin_) {}

  template <bool kWhole>
  bool parse(Json& out, const JsonShape* shape) {
    skip_space();
    if (!value<kWhole>(&out, shape, 0)) return false;
    skip_space();
    if (p_ != end_) return fail("trailing characters");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  enum class Inside { Value, Object, List };

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The failure at the byte under p_ (or at the end), with its line and column as an editor counts them.
  bool fail(std::string_view text) {
    const char* upto = p_ == end_ ? end_ : p_ + 1;
    std::size_t line = 1, column = 0;
    for (const char* c = begin_; c < upto; ++c) {
      if (*c == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error_.assign(text);
    error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }
  bool fail_eof(Inside where) {
    p_ = end_;
    return fail(where == Inside::Object ? "EOF while parsing an object"
                : where == Inside::List ? "EOF while parsing a list"
                                        : "EOF while parsing a value");
  }

  // Stores the plain value made from `v` where one is kept (as null where only its presence is).
  template <bool kWhole, class V>
  static void put(Json* out, const JsonShape* shape, V v) {
    if constexpr (kWhole)
      *out = Json(v);
    else if (out)
      *out = shape->kind == Kind::Mark ? Json(nullptr) : Json(v);
  }

  template <bool kWhole>
  bool value(Json* out, const JsonShape* shape, std::size_t depth, Inside where = Inside::Value) {
    if constexpr (!kWhole) {
      if (out && shape->kind == Kind::Whole) return value<true>(out, nullptr, depth, where);
    }
    if (p_ == end_) return fail_eof(where);
    switch (*p_) {
      case '{': return object<kWhole>(out, shape, depth);
      case '[': return array<kWhole>(out, shape, depth);
      case '"': return string_value<kWhole>(out, shape);
      case 't': return literal<kWhole>("true", out, shape, true);
      case 'f': return literal<kWhole>("false", out, shape, false);
      case 'n': return literal<kWhole>("null", out, shape, nullptr);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number<kWhole>(out, shape);
        return fail("expected value");
    }
  }

  template <bool kWhole>
  bool string_value(Json* out, const JsonShape* shape) {
    if (kWhole || (out && shape->kind != Kind::Mark)) {
      string_t s;
      if (!string(s)) return false;
      *out = Json(std::move(s));
      return true;
    }
    DroppedText dropped;
    if (!string(dropped)) return false;
    put<kWhole>(out, shape, nullptr);
    return true;
  }

  template <bool kWhole, class V>
  bool literal(std::string_view word, Json* out, const JsonShape* shape, V v) {
    for (char c : word) {
      if (p_ == end_) return fail_eof(Inside::Value);
      if (*p_ != c) return fail("expected value");
      ++p_;
    }
    put<kWhole>(out, shape, v);
    return true;
  }

  bool enter(std::size_t depth) {
    // Deep nesting would overflow the stack of every recursive walk over the document later.
    if (depth >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  template <bool kWhole>
  bool array(Json* out, const JsonShape* shape, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    // Kept items gather on items_; the others are only checked.
    const bool items = kWhole || (out && shape->kind == Kind::List);
    const JsonShape* item_shape = kWhole || !items ? nullptr : shape->item;
    const std::size_t first = items_.size();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      put<kWhole>(out, shape, Json::value_t::array);
      return true;
    }
    for (;;) {
      if (!items) {
        if constexpr (!kWhole) {
          if (!value<false>(nullptr, nullptr, depth + 1, Inside::List)) return false;
        }
      } else if (p_ != end_ && (*p_ == '[' || *p_ == '{')) {
        // A nested container grows items_ while it is read, so it goes in once it is whole.
        Json item;
        if (!value<kWhole>(&item, item_shape, depth + 1, Inside::List)) return false;
        items_.push_back(std::move(item));
      } else if (!value<kWhole>(&items_.emplace_back(), item_shape, depth + 1, Inside::List)) {
        return false;
      }
      skip_space();
      if (p_ == end_) return fail_eof(Inside::List);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return fail("expected `,` or `]`");
      ++p_;
      break;
    }
    if (!items) {
      put<kWhole>(out, shape, Json::value_t::array);
      return true;
    }
    array_t list(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(first)),
                 std::make_move_iterator(items_.end()));
    items_.resize(first);
    *out = Json(std::move(list));
    return true;
  }

  static const JsonShape* field_shape(const JsonShape& record, const string_t& key) {
    for (const JsonField& f : record.fields)
      if (f.key == key) return f.shape;
    return nullptr;
  }

  template <bool kWhole>
  bool object(Json* out, const JsonShape* shape, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    put<kWhole>(out, shape, Json::value_t::object);
    [[maybe_unused]] object_t* members = nullptr;
    [[maybe_unused]] bool fields = false;
    if constexpr (kWhole) {
      members = &out->template get_ref<object_t&>();
    } else {
      fields = out && shape->kind == Kind::Record;
      if (keys_.size() <= depth) keys_.resize(depth + 1);
      keys_[depth].clear();
    }
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_) return fail_eof(Inside::Object);
      if (*p_ != '"') return fail("key must be a string");
      string_t key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_) return fail_eof(Inside::Object);
      if (*p_ != ':') return fail("expected `:`");
      ++p_;
      skip_space();
      if constexpr (!kWhole) {
        const JsonShape* child = fields ? field_shape(*shape, key) : nullptr;
        Json* into = child ? &(*out)[key] : nullptr;
        // Not every key is kept, so the repeats are caught on a set of their own at each depth.
        if (auto [it, inserted] = keys_[depth].insert(std::move(key)); !inserted) return fail_duplicate(*it);
        if (!value<false>(into, child, depth + 1, Inside::Object)) return false;
      } else if constexpr (!std::is_same_v<Json, nlohmann::ordered_json>) {
        // A tree node stays where it is, so the value is read straight into it.
        auto [it, inserted] = members->emplace(std::move(key), nullptr);
        if (!inserted) return fail_duplicate(it->first);
        if (!value<true>(&it->second, nullptr, depth + 1, Inside::Object)) return false;
      } else {
        if (members->find(key) != members->end()) return fail_duplicate(key);
        Json v;
        if (!value<true>(&v, nullptr, depth + 1, Inside::Object)) return false;
        members->emplace(std::move(key), std::move(v));
      }
      skip_space();
      if (p_ == end_) return fail_eof(Inside::Object);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != '}') return fail("expected `,` or `}`");
      ++p_;
      return true;
    }
  }

  bool fail_duplicate(const string_t& key) {
    error_ = "duplicate field `" + key + "`";
    return false;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u"; p_ is left on the first bad one, or at the end.
  bool hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = p_ == end_ ? -1 : hex(*p_);
      if (d < 0) return false;
      out = out << 4 | static_cast<unsigned>(d);
      ++p_;
    }
    return true;
  }
  // An escape cut off by the end of the text is an unfinished string.
  bool fail_escape(std::string_view text) { return fail(p_ == end_ ? "EOF while parsing a string" : text); }
  template <class Text>
  static void put_utf8(Text& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | cp >> 6);
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | cp >> 12);
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | cp >> 18);
      s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // The length of the well-formed UTF-8 sequence at p_ (shortest form, no surrogates, at most
  // U+10FFFF), or 0.
  std::size_t utf8_length() const {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return i < left && u[i] >= lo && u[i] <= hi;
    };
    const unsigned char c = u[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // The string at p_, into `out` (a string_t, or DroppedText where it is only checked).
  template <class Text>
  bool string(Text& out) {
    ++p_;
    // Plain runs are copied whole; only escapes and multi-byte characters are looked at closely.
    const char* run = p_;
    for (;;) {
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_length();
        if (n == 0) return fail("invalid unicode code point");
        p_ += n;
        continue;
      }
      out.append(run, p_);
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          ++p_;
          unsigned cp = 0;
          if (!hex4(cp)) return fail_escape("invalid escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Only a pair of escapes spells a character beyond the first plane.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_escape("invalid unicode code point");
            p_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return fail_escape("invalid escape");
            if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          run = p_;
          continue;
        }
        default: return fail("invalid escape");
      }
      ++p_;
      run = p_;
    }
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  template <bool kWhole>
  bool number(Json* out, const JsonShape* shape) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail("invalid number");
    const char* int_start = p_;
    if (*p_ == '0')
      ++p_;
    else
      while (p_ != end_ && digit(*p_)) ++p_;
    const char* int_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (!is_float) {
      // At most 20 digits can fit 64 bits; the 20th is checked for overflow.
      std::uint64_t u = 0;
      bool fits = int_end - int_start <= 20;
      for (const char* c = int_start; fits && c < int_end; ++c) {
        const auto d = static_cast<std::uint64_t>(*c - '0');
        if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
        u = u * 10 + d;
      }
      if (fits && !negative) {
        put<kWhole>(out, shape, static_cast<typename Json::number_unsigned_t>(u));
        return true;
      }
      if (fits && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        put<kWhole>(out, shape,
                    static_cast<typename Json::number_integer_t>(u == 0 ? 0 : -static_cast<std::int64_t>(u - 1) - 1));
        return true;
      }
      // Past 64 bits a literal can only be a float.
    }
    double d = 0;
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(int_start, p_)) {
        p_ = start;
        return fail("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      return fail("invalid number");
    }
    put<kWhole>(out, shape, d);
    return true;
  }

  // Whether a number that does not fit a double is too large rather than too small: its decimal
  // magnitude (digits before the point, or minus the zeros after it, plus the exponent) is positive.
  static bool overflows(const char* digits, const char* end) {
    long long magnitude = 0;
    const char* c = digits;
    while (c < end && *c == '0') ++c;
    if (c < end && digit(*c)) {
      while (c < end && digit(*c)) ++c, ++magnitude;
      if (c < end && *c == '.') ++c;
      while (c < end && digit(*c)) ++c;
    } else if (c < end && *c == '.') {
      ++c;
      while (c < end && *c == '0') ++c, --magnitude;
      while (c < end && digit(*c)) ++c;
    }
    if (c < end && (*c == 'e' || *c == 'E')) {
      ++c;
      const bool neg = c < end && *c == '-';
      if (c < end && (*c == '+' || *c == '-')) ++c;
      long long e = 0;
      while (c < end && digit(*c)) e = std::min<long long>(e * 10 + (*c++ - '0'), 1'000'000'000);
      magnitude += neg ? -e : e;
    }
    return magnitude > 0;
  }

  const char* begin_;
  const char* end_;
  const char* p_;
  std::vector<Json> items_;                         // the items of the open lists, innermost last
  std::vector<std::unordered_set<string_t>> keys_;  // the keys of the open shaped object at each depth
  std::string error_;
};

template <class Json, bool kWhole>
Result<Json> parse_strict(std::string_view text, const JsonShape* shape) {
  StrictParser<Json> parser(text);
  Json out;
  if (!parser.template parse<kWhole>(out, shape))
    return err(parser.error().empty() ? std::string("invalid JSON") : parser.error());
  return out;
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

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  return parse_strict<nlohmann::json, true>(text, nullptr);
}

Result<nlohmann::ordered_json> parse_json_strict_ordered(std::string_view text) {
  return parse_strict<nlohmann::ordered_json, true>(text, nullptr);
}

Result<nlohmann::json> parse_json_kept(std::string_view text, const JsonShape& shape) {
  return parse_strict<nlohmann::json, false>(text, &shape);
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
