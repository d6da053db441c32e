/*
 * Checks a JSON reader that turns text into nlohmann values or an error message, and the helpers
 * around it. The strict reader is the reference: the ordered one must report repeated keys in the
 * same words, and the one driven by a shape must pass or fail each listed text with the same
 * message, though it keeps only part of the value. The number readers then take a parsed value and
 * return an optional that is empty when the kind or the range does not fit. The writers and the
 * describer go the other way, from value to text.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace quav {
namespace {

using nlohmann::json;

TEST(ParseJsonStrict, AcceptsDocumentsWithWhiteSpaceAround) {
  auto r = parse_json_strict(" \t\r\n{\"a\": [1, -2, 3.5, \"x\", true, null], \"b\": {}}\n ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["a"].size(), 6u);
  EXPECT_TRUE((*r)["b"].is_object());
}

TEST(ParseJsonStrict, RefusesRepeatedKeysByName) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"device": null, "device": null})", "duplicate field `device`"},
      {R"({"a": {"id": 1, "name": "x", "id": 2}})", "duplicate field `id`"},
      {R"([{"k": 1}, {"k": 2, "k": 3}])", "duplicate field `k`"},
      // Escapes decode before the comparison: both spell "ab".
      {R"({"ab": 1, "a\u0062": 2})", "duplicate field `ab`"},
  };
  // The message is compared whole: it holds the decoded key and, unlike syntax errors, no
  // position. The ordered reader must word it the same way.
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    auto o = parse_json_strict_ordered(c.text);
    ASSERT_FALSE(o.ok()) << c.text;
    EXPECT_EQ(o.error(), c.error) << c.text;
  }
  // The same key in sibling objects is no repeat.
  EXPECT_TRUE(parse_json_strict(R"([{"k": 1}, {"k": 2}])").ok());
}

TEST(ParseJsonStrict, RefusesMalformedText) {
  struct Case {
    std::string text;
    const char* error_start;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1"},
      {"   ", "EOF while parsing a value"},
      {"{\"a\": 1", "EOF while parsing an object"},
      {"[1, 2", "EOF while parsing a list"},
      {"\"abc", "EOF while parsing a string"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters"},
      {"{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"NaN", "expected value"},
      {"Infinity", "expected value"},
      {"-Infinity", "invalid number"},
      {"1e400", "number out of range"},
      {"-1e400", "number out of range"},
      {"[1,]", "expected value"},
      {"{\"a\" 1}", "expected `:`"},
      {"{1: 2}", "key must be a string"},
      {"// c\n{}", "expected value"},
      {"\"\x01\"", "control character"},
      {"\"\xC3\x28\"", "invalid unicode code point"},
      {"\"\\ud800\"", "invalid unicode code point"},
      {"\"\\q\"", "invalid escape"},
      {"'a'", "expected value"},
      {"[01]", "expected `,` or `]`"},
      {"-", "invalid number"},
      {"1.", "invalid number"},
      {"1.e5", "invalid number"},
      {"1e+", "invalid number"},
      {"tru", "EOF while parsing a value"},
      {"nul1", "expected value"},
      {"{\"a\":1,}", "key must be a string"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      // Overlong forms, an encoded surrogate, a code point past U+10FFFF, a cut-off sequence.
      {"\"\xC0\x80\"", "invalid unicode code point"},
      {"\"\xE0\x80\x80\"", "invalid unicode code point"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point"},
      {"\"\xE2\x82\"", "invalid unicode code point"},
      {"\"\xE2\x82", "invalid unicode code point"},
      // A low surrogate first, a high one followed by no escape or by no low one.
      {"\"\\udc00\\ud800\"", "invalid unicode code point"},
      {"\"\\ud83dx\"", "invalid unicode code point"},
      {"\"\\ud83d\\u0041\"", "invalid unicode code point"},
      {"\"\\u12g4\"", "invalid escape"},
      {"\"\\u12", "EOF while parsing a string"},
      {"\"ab\\", "EOF while parsing a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It lets most rows leave out the position.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.text << " -> " << r.error();
  }
}

TEST(ParseJsonStrict, DecodesEscapesAndMultiByteText) {
  struct Case {
    const char* text;
    std::string value;
  };
  // The raw strings hand the backslashes to the parser undecoded. A surrogate pair must become one
  // code point: D83D and DE00 join to U+1F600, which is the four bytes F0 9F 98 80 and not two
  // sequences of three. The NUL row builds its value with a length, because a plain literal would
  // end at the NUL and compare as empty.
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {R"("plain \u0020 and after")", "plain   and after"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
    EXPECT_EQ(r->get<std::string>(), c.value) << c.text;
  }
  // Keys decode the same way.
  auto keyed = parse_json_strict(R"({"\u00e9t\u00e9": 1})");
  ASSERT_TRUE(keyed.ok());
  EXPECT_TRUE(keyed->contains("\xC3\xA9t\xC3\xA9"));
}

TEST(ParseJsonStrict, KeepsIntegersApartFromFloats) {
  auto r = parse_json_strict(
      R"([0, -0, 7, -7, 18446744073709551615, -9223372036854775808, 1.0, 1e2, 18446744073709551616])");
  ASSERT_TRUE(r.ok()) << r.error();
  const json& a = *r;
  EXPECT_TRUE(a[0].is_number_integer() && !a[0].is_number_float());
  // Without a fraction or an exponent, -0 is an integer and so loses its sign; -0.0 in the table
  // below stays a float and keeps it.
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_unsigned());
  // In nlohmann, is_number_integer holds for signed and unsigned values alike, so only the
  // unsigned test tells -7 from 7.
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  // The largest unsigned and the smallest signed 64-bit values must come through exactly; a detour
  // through double would round 18446744073709551615.
  EXPECT_EQ(json_u64(a[4]), 18446744073709551615ull);
  EXPECT_EQ(json_i64(a[5]), INT64_MIN);
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  // Past 64 bits a literal can only be a float.
  EXPECT_TRUE(a[8].is_number_float());

  struct Case {
    const char* text;
    double value;
  };
  // Below 64 bits' reach, tiny values underflowing to zero, and the grammar's every part.
  const Case floats[] = {
      {"-9223372036854775809", -9223372036854775809.0},
      {"99999999999999999999", 1e20},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000001e-399", 0.0},
      {"2.5E+3", 2500.0},
      {"-0.0", -0.0},
      {"123.456e-2", 1.23456},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"0e99999999999", 0.0},
  };
  // A value too small for a double becomes zero and is accepted, unlike one that is too large. A
  // zero stays zero whatever its exponent, so 0e99999999999 passes.
  for (const auto& c : floats) {
    auto v = parse_json_strict(c.text);
    ASSERT_TRUE(v.ok()) << c.text << " -> " << v.error();
    EXPECT_TRUE(v->is_number_float()) << c.text;
    EXPECT_EQ(v->get<double>(), c.value) << c.text;
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(c.value)) << c.text;
  }
  // The whole value decides, not the exponent alone: 0.0001e313 is 1e309 and 123456789e301 is
  // about 1.2e309, both above the largest double of about 1.8e308. An exponent too long for a
  // 32-bit integer must end in the same error.
  for (const char* big : {"1.8e308", "-1e99999999999", "123456789e301", "0.0001e313"}) {
    auto v = parse_json_strict(big);
    ASSERT_FALSE(v.ok()) << big;
    EXPECT_EQ(v.error().rfind("number out of range", 0), 0u) << big << " -> " << v.error();
  }
}

TEST(ParseJsonStrict, LimitsNesting) {
  // The limit is inclusive: 128 open lists pass and 129 fail.
  std::string ok(128, '['), deep(129, '[');
  ok += std::string(128, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(parse_json_strict(ok).ok());
  auto r = parse_json_strict(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
  // A huge unclosed run fails fast instead of exhausting the stack.
  EXPECT_FALSE(parse_json_strict(std::string(1000000, '[')).ok());
}

TEST(ParseJsonStrictOrdered, KeepsKeyOrder) {
  auto r = parse_json_strict_ordered(R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // Plain nlohmann::json sorts its keys and would print a, m, z here, so this text proves that the
  // input order survives, in the inner object too.
  EXPECT_EQ(dump_json(*r), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

using Kind = JsonShape::Kind;

// Keeps the value with everything below it, so as the root shape it must give the same dump as the
// strict reader.
constexpr JsonShape kWhole{Kind::Whole};
// Keeps a scalar as it is, but only the kind of a container: [1, 2] becomes [] and {"x": 1}
// becomes {}.
constexpr JsonShape kValue{Kind::Value};
// Keeps only the fact that the key was there: the value becomes null, whether it was a string or
// an object.
constexpr JsonShape kMark{Kind::Mark};
// Applies the element shape to each element, so [1, {"q": 1}, [2]] becomes [1, {}, []].
constexpr JsonShape kValues{Kind::List, &kValue};
constexpr JsonField kInnerFields[] = {{"x", &kValue}};
// Keeps the named fields of an object and drops the others: {"x": 1.5, "y": 2} becomes {"x": 1.5}.
// A value of another kind is no error; true stays true and [1] becomes [].
constexpr JsonShape kInner{Kind::Record, nullptr, kInnerFields};
// The shapes refer to each other by address. They can be constexpr because they have static
// storage, and each has to be declared before the one that points to it.
constexpr JsonField kFields[] = {{"a", &kValue}, {"b", &kValues}, {"c", &kInner}, {"m", &kMark}, {"w", &kWhole}};
constexpr JsonShape kShape{Kind::Record, nullptr, kFields};
// Names no field at all, so the text must be checked in full although nothing inside an object is
// asked for.
constexpr JsonShape kNothing{Kind::Record};

// Returns that many opening brackets and as many closing ones, so nested(2) is [[]]. The count
// must not be negative, because the cast would turn it into a huge length.
std::string nested(int levels, const std::string& inside = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inside +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Whatever is kept of it, a text passes or fails as the strict reader has it, with its message.
TEST(ParseJsonKept, ChecksEveryTextAsTheStrictReaderDoes) {
  // No shape names z, so the rows with z prove that repeated keys, number ranges, string bytes and
  // depth are checked in dropped parts as well. The object around z counts as a level: with
  // nested(127) the depth is 128 and passes, with nested(128) it is 129 and fails.
  const std::vector<std::string> texts = {
      "",
      " \n ",
      "{",
      "[1,",
      "[1,]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1,\"a\":2}",
      "{\"z\":{\"k\":1,\"k\":2}}",  // repeated in a part that is dropped
      "{\"z\":[{\"k\":1},{\"k\":1}]}",
      "{\"b\":[{\"k\":1,\"\\u006b\":2}]}",
      "{\"c\":{\"x\":1},\"c\":{}}",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\\udc00\"",
      "\"\\u12\"",
      "\"\\q\"",
      "\"abc",
      "\"\\",
      "\"\x01\"",
      "\"\xC3\"",
      "\"\xC3\xA9\\u00e9\\ud83d\\ude00\"",
      "{\"z\":\"\xF4\x90\x80\x80\"}",
      "1e400",
      "{\"z\":-1e400}",
      "{\"z\":[1e-400, 0.000e999999]}",
      "01",
      "1.",
      "-",
      "-x",
      "1e+",
      "tru",
      "nul",
      "nulx",
      "{} x",
      "\xEF\xBB\xBF{}",
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
      "{\"a\": 99999999999999999999999, \"b\": [-0, 0.5e1, 2E-2]}",
      nested(128),
      nested(129),
      "{\"z\":" + nested(127) + "}",
      "{\"z\":" + nested(128) + "}",
      "{\"a\":1,\n\"b\":[1,\n2,,3]}",
  };
  for (const std::string& text : texts) {
    // Cutting the text at 80 bytes keeps the long bracket runs from flooding a failure report.
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) : text);
    const auto strict = parse_json_strict(text);
    for (const JsonShape* shape : {&kShape, &kNothing, &kValue, &kMark, &kWhole}) {
      const auto kept = parse_json_kept(text, *shape);
      // If the two disagree, exactly one of them failed, and the message is taken from that one.
      ASSERT_EQ(kept.ok(), strict.ok()) << (kept.ok() ? strict.error() : kept.error());
      if (!strict.ok()) {
        EXPECT_EQ(kept.error(), strict.error());
      } else if (shape == &kWhole) {
        // The other shapes may drop parts, so only this one can be compared with the strict value.
        EXPECT_EQ(kept->dump(), strict->dump());
      }
    }
  }
}

TEST(ParseJsonKept, KeepsWhatTheShapeNamesAndOnlyTheKindOfTheRest) {
  struct Case {
    const char* text;
    json kept;
  };
  // In the first row a is emptied, b keeps its scalars and empties its containers, c loses y, m
  // turns to null and the unnamed z is gone. The second row gives the fields kinds their shapes do
  // not ask for, which changes what is kept but raises no error. The root follows the same rule: a
  // list in place of the record becomes [], and a string stays whole.
  const Case cases[] = {
      {R"({"a": [1, 2], "b": [1, "s", {"q": 1}, [2], null], "c": {"x": 1.5, "y": 2}, "m": "long", "z": {"d": [1]}})",
       {{"a", json::array()},
        {"b", {1, "s", json::object(), json::array(), nullptr}},
        {"c", {{"x", 1.5}}},
        {"m", nullptr}}},
      {R"({"a": {"x": 1}, "b": "text", "c": [1], "m": {"x": 1}})",
       {{"a", json::object()}, {"b", "text"}, {"c", json::array()}, {"m", nullptr}}},
      {R"({"a": -3, "b": 18446744073709551615, "c": true})", {{"a", -3}, {"b", 18446744073709551615ull}, {"c", true}}},
      {R"({"w": {"x": [1, {"y": 2.5}], "m": "s"}, "z": 1})", {{"w", {{"x", {1, {{"y", 2.5}}}}, {"m", "s"}}}}},
      {R"([{"a": 1}])", json::array()},
      {R"("the whole text")", "the whole text"},
      {R"({})", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto kept = parse_json_kept(c.text, kShape);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->dump(), c.kept.dump());  // the text tells integers from floats
  }
}

TEST(JsonNumberReaders, CheckKindAndExactWidth) {
  auto parse = [](const char* t) { return parse_json_strict(t).value(); };
  struct Case {
    const char* text;
    bool u8, u16, u32, u64, i32, i64;
  };
  // The rows sit on both sides of the range limits, such as 255 and 256 for u8 or 2147483647 and
  // 2147483648 for i32. The spelling decides the kind: 1.0 and 1e2 are whole numbers but floats to
  // the parser, so every integer reader refuses them.
  const Case cases[] = {
      {"0", true, true, true, true, true, true},
      {"255", true, true, true, true, true, true},
      {"256", false, true, true, true, true, true},
      {"65535", false, true, true, true, true, true},
      {"65536", false, false, true, true, true, true},
      {"2147483647", false, false, true, true, true, true},
      {"2147483648", false, false, true, true, false, true},
      {"4294967295", false, false, true, true, false, true},
      {"4294967296", false, false, false, true, false, true},
      {"9223372036854775808", false, false, false, true, false, false},
      {"-1", false, false, false, false, true, true},
      {"-2147483648", false, false, false, false, true, true},
      {"-2147483649", false, false, false, false, false, true},
      {"1.0", false, false, false, false, false, false},
      {"1.5", false, false, false, false, false, false},
      {"1e2", false, false, false, false, false, false},
      {"\"5\"", false, false, false, false, false, false},
      {"true", false, false, false, false, false, false},
      {"null", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    json v = parse(c.text);
    EXPECT_EQ(json_u8(v).has_value(), c.u8) << c.text;
    EXPECT_EQ(json_u16(v).has_value(), c.u16) << c.text;
    EXPECT_EQ(json_u32(v).has_value(), c.u32) << c.text;
    EXPECT_EQ(json_u64(v).has_value(), c.u64) << c.text;
    EXPECT_EQ(json_i32(v).has_value(), c.i32) << c.text;
    EXPECT_EQ(json_i64(v).has_value(), c.i64) << c.text;
  }
  EXPECT_EQ(json_u32(parse("4294967295")), 4294967295u);
  EXPECT_EQ(json_i32(parse("-2147483648")), INT32_MIN);
  EXPECT_EQ(json_count(parse("12")), 12u);
  // Values built in code are signed integers even when non-negative.
  EXPECT_EQ(json_u8(json(200)), 200);
  // A negative value must give nothing instead of wrapping to 255.
  EXPECT_FALSE(json_u8(json(-1)).has_value());
}

TEST(JsonNumberReaders, FloatsTakeAnyFiniteNumber) {
  auto parse = [](const char* t) { return parse_json_strict(t).value(); };
  EXPECT_EQ(json_f64(parse("3")), 3.0);
  EXPECT_EQ(json_f64(parse("-2.5")), -2.5);
  EXPECT_EQ(json_f64(parse("1e308")), 1e308);
  EXPECT_FALSE(json_f64(parse("\"1\"")).has_value());
  EXPECT_FALSE(json_f64(parse("null")).has_value());
  // The parser refuses infinity and literals out of range, so this value has to be built in code.
  EXPECT_FALSE(json_f64(json(std::numeric_limits<double>::infinity())).has_value());

  // 0.1 has no exact float, so the reader rounds to the nearest one and does not demand an exact
  // match.
  EXPECT_EQ(json_f32(parse("0.1")), 0.1f);
  EXPECT_EQ(json_f32(parse("7")), 7.0f);
  EXPECT_EQ(json_f32(parse("3.4028234663852886e38")), FLT_MAX);
  // Just above FLT_MAX but still rounding to it.
  EXPECT_EQ(json_f32(parse("3.40282356e38")), FLT_MAX);
  // Range is judged after rounding to float. The point halfway between FLT_MAX and the next step
  // is about 3.40282357e38: the value above lies under it and rounds down, this one lies over it
  // and would become infinity.
  EXPECT_FALSE(json_f32(parse("3.4028236e38")).has_value());
  EXPECT_FALSE(json_f32(parse("-1e39")).has_value());
  EXPECT_FALSE(json_f32(parse("1e300")).has_value());
  // Too small is no error, unlike too large: the value rounds to zero.
  EXPECT_EQ(json_f32(parse("1e-50")), 0.0f);
  EXPECT_FALSE(json_f32(parse("false")).has_value());
}

TEST(JsonWriters, KeepOrderAndShortFloats) {
  nlohmann::ordered_json o;
  o["zeta"] = 1;
  // Widening 0.1f to double would print 0.10000000149011612, so the helper has to find the short
  // decimal that belongs to the float.
  o["alpha"] = f32_json_number(0.1f);
  o["mid"] = {{"b", "x\"y"}, {"a", nullptr}};
  o["list"] = nlohmann::ordered_json::array();
  EXPECT_EQ(dump_json(o), R"({"zeta":1,"alpha":0.1,"mid":{"b":"x\"y","a":null},"list":[]})");
  EXPECT_EQ(dump_json_pretty(nlohmann::ordered_json{{"a", 1}}), "{\n  \"a\": 1\n}");
  EXPECT_EQ(dump_json(f32_json_number(0.8f)), "0.8");
  // The fraction is kept so that the text reads back as a float and not as an integer.
  EXPECT_EQ(dump_json(f32_json_number(1.0f)), "1.0");
  // A bad byte in a string must not throw out of a writer.
  EXPECT_EQ(dump_json(std::string("a\xFF")), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(json_quote("tab\t\"q\"\x01 \xC3\xA9"), "\"tab\\t\\\"q\\\"\\u0001 \xC3\xA9\"");
}

TEST(DescribeJsonUnexpected, NamesKindAndValue) {
  auto parse = [](const char* t) { return parse_json_strict(t).value(); };
  // Scalars are shown with their value and containers by kind alone. Strings are escaped again, so
  // a line feed in the input cannot break the message, and 2.0 keeps its fraction to stay distinct
  // from the integer 2.
  EXPECT_EQ(describe_json_unexpected(parse("null")), "null");
  EXPECT_EQ(describe_json_unexpected(parse("true")), "boolean `true`");
  EXPECT_EQ(describe_json_unexpected(parse("-1")), "integer `-1`");
  EXPECT_EQ(describe_json_unexpected(parse("300")), "integer `300`");
  EXPECT_EQ(describe_json_unexpected(parse("1.5")), "floating point `1.5`");
  EXPECT_EQ(describe_json_unexpected(parse("2.0")), "floating point `2.0`");
  EXPECT_EQ(describe_json_unexpected(parse(R"("a\"b\n")")), "string \"a\\\"b\\n\"");
  EXPECT_EQ(describe_json_unexpected(parse("[]")), "sequence");
  EXPECT_EQ(describe_json_unexpected(parse("{}")), "map");
}

}  // namespace
}  // namespace quav
