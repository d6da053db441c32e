/*
 * Reads a JSON text in one recursive-descent pass that checks the whole of it but builds a tree
 * only for what a JsonShape names. An output pointer and a shape travel down the calls together:
 * value() picks a reader by the first byte, object() and array() hand each child its own pair, and
 * a null pair means the child is parsed and thrown away. The readers share one cursor that moves
 * forward; a failure stores its message and returns false, which callers pass straight up. A
 * parser serves one text, since neither cursor nor error is reset.
 */
#include "packs/json_kept.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace quav::packs {

namespace {

using Json = nlohmann::json;
using Kind = JsonShape::Kind;

// Bounds the recursion on the call stack. The outermost value has depth 0, so 128 nested arrays
// pass and the 129th is refused.
constexpr std::size_t kMaxDepth = 128;

// The strict reader's rules and messages, step for step; where `out` is null the value is
// checked and dropped. Keys are still read whole everywhere, since a repeated key is refused
// in a dropped object too.
class KeptParser {
 public:
  // The text is not copied, so the caller's buffer must outlive the parser. p_ is initialised from
  // begin_ and must stay declared after it.
  explicit KeptParser(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()), p_(begin_) {}

  // The root gets a real `out`, so dropping starts only below it. Only white space may follow the
  // value: "1 2" fails on the 2.
  bool parse(Json& out, const JsonShape& shape) {
    skip_space();
    if (!value(&out, &shape, 0)) return false;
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
    // Lines are counted here from the start of the text, only once something has failed, so the
    // readers need not track them.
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

  // Stores a plain value where one is kept (as null where only its presence is).
  static void put(Json* out, const JsonShape* shape, Json v) {
    // The shape is looked at only when `out` is set, which is why dropped values may pass null for
    // both.
    if (out) *out = shape->kind == Kind::Mark ? Json(nullptr) : std::move(v);
  }

  // `where` only chooses the message when the text ends before a value begins: after "[1," it
  // speaks of a list, after a key's colon of an object.
  bool value(Json* out, const JsonShape* shape, std::size_t depth, Inside where = Inside::Value) {
    if (p_ == end_) return fail_eof(where);
    switch (*p_) {
      case '{': return object(out, shape, depth);
      case '[': return array(out, shape, depth);
      case '"': {
        // A string that is dropped or merely marked is checked without a buffer being built for
        // it.
        if (!out || shape->kind == Kind::Mark) {
          if (!string(nullptr)) return false;
          put(out, shape, nullptr);
          return true;
        }
        std::string s;
        if (!string(&s)) return false;
        *out = Json(std::move(s));
        return true;
      }
      case 't': return literal("true", out, shape, true);
      case 'f': return literal("false", out, shape, false);
      case 'n': return literal("null", out, shape, nullptr);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(out, shape);
        return fail("expected value");
    }
  }

  // Stops on the first byte that differs, so "trux" is reported at column 4. What follows the word
  // is left to the caller: in "truex" the x fails there.
  bool literal(std::string_view word, Json* out, const JsonShape* shape, Json v) {
    for (char c : word) {
      if (p_ == end_) return fail_eof(Inside::Value);
      if (*p_ != c) return fail("expected value");
      ++p_;
    }
    put(out, shape, std::move(v));
    return true;
  }

  // Called by lists and objects only, so a plain value may still sit at depth 128. The message
  // carries no position, unlike those of fail().
  bool enter(std::size_t depth) {
    if (depth >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  bool array(Json* out, const JsonShape* shape, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    // Without a List shape the items are still read and checked, but `out` stays as put() leaves
    // it: an empty array, or null for a Mark.
    const bool items = out && shape->kind == Kind::List;
    put(out, shape, Json::array());
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (items) {
        Json item;
        if (!value(&item, shape->item, depth + 1, Inside::List)) return false;
        out->push_back(std::move(item));
      } else if (!value(nullptr, nullptr, depth + 1, Inside::List)) {
        return false;
      }
      skip_space();
      if (p_ == end_) return fail_eof(Inside::List);
      // After a comma the loop demands another value, so "[1,]" fails at the bracket with
      // "expected value".
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return fail("expected `,` or `]`");
      ++p_;
      return true;
    }
  }

  // The first field with this key wins; null means that the value is to be dropped.
  static const JsonShape* field_shape(const JsonShape& record, const std::string& key) {
    for (const JsonField& f : record.fields)
      if (f.key == key) return f.shape;
    return nullptr;
  }

  bool object(Json* out, const JsonShape* shape, std::size_t depth) {
    if (!enter(depth)) return false;
    ++p_;
    const bool fields = out && shape->kind == Kind::Record;
    put(out, shape, Json::object());
    // Sibling objects share the set of their depth, so it is emptied first. Otherwise the second
    // object of [{"a":1},{"a":2}] would be refused for repeating "a".
    if (keys_.size() <= depth) keys_.resize(depth + 1);
    keys_[depth].clear();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_) return fail_eof(Inside::Object);
      // This also refuses a trailing comma: in {"a":1,} the closing brace stands where a key must
      // begin.
      if (*p_ != '"') return fail("key must be a string");
      std::string key;
      if (!string(&key)) return false;
      skip_space();
      if (p_ == end_) return fail_eof(Inside::Object);
      if (*p_ != ':') return fail("expected `:`");
      ++p_;
      skip_space();
      const JsonShape* child = fields ? field_shape(*shape, key) : nullptr;
      // The slot is made before the key is moved into the set below, which may leave `key` empty.
      // For the same reason the duplicate message reads the stored key. The pointer holds because
      // nothing else is added to `out` until the child is read.
      Json* into = child ? &(*out)[key] : nullptr;
      // Nested objects use the key sets of deeper levels, never this one.
      if (auto [it, inserted] = keys_[depth].insert(std::move(key)); !inserted) return fail_duplicate(*it);
      if (!value(into, child, depth + 1, Inside::Object)) return false;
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

  bool fail_duplicate(const std::string& key) {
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
  // The lead byte takes the high bits and each further byte six more: U+00E9 becomes C3 A9.
  // Surrogates must already be joined, as string() does, since they are not checked here.
  static void put_utf8(std::string* s, unsigned cp) {
    if (!s) return;
    if (cp < 0x80) {
      *s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *s += static_cast<char>(0xC0 | cp >> 6);
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *s += static_cast<char>(0xE0 | cp >> 12);
      *s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *s += static_cast<char>(0xF0 | cp >> 18);
      *s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // A null target makes this a no-op, so string() runs the same checks whether or not the text is
  // kept.
  static void append(std::string* s, const char* from, const char* to) {
    if (s) s->append(from, to);
  }
  static void append(std::string* s, char c) {
    if (s) *s += c;
  }
  // The length of the well-formed UTF-8 sequence at p_ (shortest form, no surrogates, at most
  // U+10FFFF), or 0.
  std::size_t utf8_length() const {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    // The length test comes first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return i < left && u[i] >= lo && u[i] <= hi;
    };
    const unsigned char c = u[0];
    // C0 and C1 could only begin overlong forms. Below, the narrowed second byte does the same
    // after E0 and F0, keeps surrogates out after ED, and caps F4 at U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // The string at p_ into `out`, or only checked when `out` is null.
  bool string(std::string* out) {
    ++p_;
    // `run` marks the first byte not yet copied. Bytes are appended in one piece at an escape or
    // the closing quote, so a string without escapes takes a single append.
    const char* run = p_;
    for (;;) {
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        append(out, run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_length();
        if (n == 0) return fail("invalid unicode code point");
        p_ += n;
        // The checked sequence stays part of the run, so `run` is not moved.
        continue;
      }
      append(out, run, p_);
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      switch (*p_) {
        case '"': append(out, '"'); break;
        case '\\': append(out, '\\'); break;
        case '/': append(out, '/'); break;
        case 'b': append(out, '\b'); break;
        case 'f': append(out, '\f'); break;
        case 'n': append(out, '\n'); break;
        case 'r': append(out, '\r'); break;
        case 't': append(out, '\t'); break;
        case 'u': {
          ++p_;
          unsigned cp = 0;
          if (!hex4(cp)) return fail_escape("invalid escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_escape("invalid unicode code point");
            p_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return fail_escape("invalid escape");
            if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          // hex4 has already passed the digits, so this case must skip the shared step over the
          // escape letter below.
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

  bool number(Json* out, const JsonShape* shape) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail("invalid number");
    const char* int_start = p_;
    // A leading zero stands alone: "012" yields 0 and the caller then fails on the 1.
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
      std::uint64_t u = 0;
      // The largest 64-bit value has 20 digits. The test in the loop comes before the
      // multiplication, so a wrapped `u` is never used.
      bool fits = int_end - int_start <= 20;
      for (const char* c = int_start; fits && c < int_end; ++c) {
        const auto d = static_cast<std::uint64_t>(*c - '0');
        if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
        u = u * 10 + d;
      }
      if (fits && !negative) {
        put(out, shape, Json(static_cast<Json::number_unsigned_t>(u)));
        return true;
      }
      // Negating by way of u - 1 reaches the lowest value without overflow: for 2^63 it is -(2^63
      // - 1) - 1. "-0" becomes the integer 0, and integers too big for 64 bits go on to be read as
      // doubles.
      if (fits && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        put(out, shape, Json(static_cast<Json::number_integer_t>(u == 0 ? 0 : -static_cast<std::int64_t>(u - 1) - 1)));
        return true;
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(start, p_, d);
    // from_chars reports too large and too small alike. 1e400 is an error placed on the number's
    // first byte, while 1e-400 becomes zero with its sign kept.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(int_start, p_)) {
        p_ = start;
        return fail("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      return fail("invalid number");
    }
    put(out, shape, Json(d));
    return true;
  }

  // Whether a number that does not fit a double is too large rather than too small.
  static bool overflows(const char* digits, const char* end) {
    // Estimates the power of ten: integer digits count up, zeros right after the point count down,
    // then the exponent is added. 1e400 gives 401 and 0.001e-400 gives -402. The sign alone
    // decides, as a number out of range is far from 1.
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
      // The cap keeps an exponent of any length from overflowing the counter.
      long long e = 0;
      while (c < end && digit(*c)) e = std::min<long long>(e * 10 + (*c++ - '0'), 1'000'000'000);
      magnitude += neg ? -e : e;
    }
    return magnitude > 0;
  }

  const char* begin_;
  const char* end_;
  const char* p_;
  std::vector<std::unordered_set<std::string>> keys_;  // the keys of the open object at each depth
  std::string error_;
};

}  // namespace

// On failure the half-built tree goes with `out` and only the message is returned. Kept strings
// are copies, so the result does not depend on `text`.
Result<nlohmann::json> parse_json_kept(std::string_view text, const JsonShape& shape) {
  KeptParser parser(text);
  Json out;
  if (!parser.parse(out, shape)) return err(parser.error().empty() ? std::string("invalid JSON") : parser.error());
  return out;
}

}  // namespace quav::packs
