/*
 * Compares parse_json_kept, which stores only the parts of a text that a JsonShape names, with
 * parse_json_strict, which serves as the reference for what is valid. One test runs many texts
 * through both readers and wants the same verdict and message under several shapes. The other
 * fixes what is left in the result for a single shape.
 */
#include "packs/json_kept.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace quav::packs {
namespace {

using nlohmann::json;
using Kind = JsonShape::Kind;

// Shapes point to one another, so they are built from the leaves up. They sit at namespace scope
// because a constexpr pointer needs a target with static storage.
constexpr JsonShape kValue{Kind::Value};
constexpr JsonShape kMark{Kind::Mark};
constexpr JsonShape kValues{Kind::List, &kValue};
constexpr JsonField kInnerFields[] = {{"x", &kValue}};
constexpr JsonShape kInner{Kind::Record, nullptr, kInnerFields};
constexpr JsonField kFields[] = {{"a", &kValue}, {"b", &kValues}, {"c", &kInner}, {"m", &kMark}};
constexpr JsonShape kShape{Kind::Record, nullptr, kFields};
// A record without fields drops each member it meets, so errors must be found in parts that are
// not stored.
constexpr JsonShape kNothing{Kind::Record};

// Wraps the inside in that many arrays: nested(2) is [[]]. An object around it adds a level, so
// "z" with nested(127) is 128 deep, like nested(128) alone.
std::string nested(int levels, const std::string& inside = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inside +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Whatever is kept of it, a text passes or fails as the strict reader has it, with its message.
TEST(ParseJsonKept, ChecksEveryTextAsTheStrictReaderDoes) {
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
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) : text);
    const auto strict = parse_json_strict(text);
    for (const JsonShape* shape : {&kShape, &kNothing, &kValue, &kMark}) {
      const auto kept = parse_json_kept(text, *shape);
      // The message is built only on a mismatch, when exactly one of the two results holds an
      // error to print.
      ASSERT_EQ(kept.ok(), strict.ok()) << (kept.ok() ? strict.error() : kept.error());
      if (!strict.ok()) {
        EXPECT_EQ(kept.error(), strict.error());
      }
    }
  }
}

// A value whose kind does not fit its shape is no error: a scalar is kept as it is, and an array
// or object is kept empty. A mark becomes null whatever stood there.
TEST(ParseJsonKept, KeepsWhatTheShapeNamesAndOnlyTheKindOfTheRest) {
  struct Case {
    const char* text;
    json kept;
  };
  const Case cases[] = {
      {R"({"a": [1, 2], "b": [1, "s", {"q": 1}, [2], null], "c": {"x": 1.5, "y": 2}, "m": "long", "z": {"d": [1]}})",
       {{"a", json::array()},
        {"b", {1, "s", json::object(), json::array(), nullptr}},
        {"c", {{"x", 1.5}}},
        {"m", nullptr}}},
      {R"({"a": {"x": 1}, "b": "text", "c": [1], "m": {"x": 1}})",
       {{"a", json::object()}, {"b", "text"}, {"c", json::array()}, {"m", nullptr}}},
      {R"({"a": -3, "b": 18446744073709551615, "c": true})", {{"a", -3}, {"b", 18446744073709551615ull}, {"c", true}}},
      {R"([{"a": 1}])", json::array()},
      {R"("the whole text")", "the whole text"},
      {R"({})", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto kept = parse_json_kept(c.text, kShape);
    ASSERT_TRUE(kept.ok()) << kept.error();
    // Comparing json values directly would take 1 and 1.0 as equal.
    EXPECT_EQ(kept->dump(), c.kept.dump());  // the text tells integers from floats
  }
}

}  // namespace
}  // namespace quav::packs
