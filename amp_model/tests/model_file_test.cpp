// Reading a model file: in one pass, with no tree of its weights.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "amp_model/adapter.hpp"
#include "amp_model/check.hpp"
#include "amp_model/model.hpp"
#include "amp_model/tests/fixtures.hpp"
#include "base/test_support/memory.hpp"

namespace quav::amp_model {
namespace {

using nlohmann::json;

// What loading the text gives: the message, or the model's rate, loudness and answer to a signal.
std::string outcome(const std::string& text) {
  // The message buffer starts zeroed, so it reads as an empty string until something is written.
  char error[512] = {};
  AmpModel* m = amp_model_load(text.data(), text.size(), 64, error, sizeof error);
  // A refusal becomes the outcome itself, so a caller can compare failed and successful loads as
  // plain strings.
  if (!m) return error;
  std::vector<float> x = testing::test_signal(300);
  amp_model_process(m, x.data(), static_cast<std::int32_t>(x.size()));
  double loudness = 0;
  // A model without a loudness shows a dash, which keeps it apart from one whose loudness is 0.
  std::string out = std::to_string(amp_model_sample_rate(m)) + " " +
                    (amp_model_loudness(m, &loudness) ? std::to_string(loudness) : "-") + ":";
  char v[32];
  for (float s : x) {
    // The %a format writes the value in hexadecimal without rounding, so two equal strings mean
    // equal samples, not just close ones.
    std::snprintf(v, sizeof v, " %a", static_cast<double>(s));
    out += v;
  }
  amp_model_free(m);
  return out;
}

// The same read through a whole tree of the file, as the library's own parser builds it: its
// message, or the load of the tree written out again (keys in order, a repeated key's last value).
std::string through_a_tree(const std::string& text) {
  json file;
  try {
    file = json::parse(text);
    // The shape check sits in the same try as the parser, so what it throws is returned in the
    // same way as a syntax error.
    check_model_shape(file, 0);
  } catch (const std::exception& e) {
    return e.what();
  }
  // This build serves for its error message. When it succeeds, the model is dropped and the tree's
  // text goes through outcome(), so both sides of the comparison are printed by the same code.
  auto built = build_model(file);
  if (!built) return built.error();
  return outcome(file.dump());
}

std::string weights(std::size_t n, std::uint32_t seed = 2) { return json(testing::fixed_weights(n, seed)).dump(); }

// 39 weights with one of them (or one more, at 39) made `v`.
std::string weights_with(std::size_t at, const json& v) {
  // 39 is the count for one LSTM layer of hidden size 2 with one input.
  json w = testing::fixed_weights(39, 2);
  if (at == w.size())
    w.push_back(v);
  else
    w[at] = v;
  return w.dump();
}

// The extra weights lengthen the list but leave the config as it is, so any extra above 0 makes a
// file that does not fit.
json tiny_wavenet(bool gated = false, std::size_t extra = 0) {
  const std::vector<testing::ArraySpec> arrays = {{1, 1, 1, 2, 3, {1, 2}, "Tanh", gated, true}};
  return testing::wavenet_file(arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays) + extra, 3));
}

// No expected text is written down for a case: the direct load and the load through a tree must
// agree, whether they give samples or a message. The cases vary the order of keys, since a single
// pass may meet the weights before the config or the architecture, and repeat keys, where the last
// value counts.
TEST(ModelFile, OnePassGivesWhatTheWholeTreeGives) {
  // The count is 4 x 2 x (1 + 2) matrix weights, 8 biases, 4 starting states and 3 for the output:
  // 24 + 8 + 4 + 3 = 39.
  const std::string lstm = R"({"num_layers": 1, "input_size": 1, "hidden_size": 2})";   // 39 weights
  const std::string lstm1 = R"({"num_layers": 1, "input_size": 1, "hidden_size": 1})";  // 16 weights
  // The braces are left out so that a case can put these keys before or after the weights.
  const std::string head = R"("version": "0.5.0", "architecture": "LSTM", "config": )" + lstm;
  const std::string w39 = weights(39);
  // What is passed as rest lands after the weights, so a key repeated there replaces the one read
  // earlier.
  const auto file = [&](const std::string& weights_list, const std::string& rest = "") {
    return "{" + head + R"(, "weights": )" + weights_list + rest + "}";
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"in order", file(w39)},
      {"weights first", R"({"weights": )" + w39 + ", " + head + "}"},
      {"architecture last",
       R"({"version": "0.5.0", "config": )" + lstm + R"(, "weights": )" + w39 + R"(, "architecture": "LSTM"})"},
      {"a second config after the weights", R"({"version": "0.5.0", "architecture": "LSTM", "config": )" + lstm1 +
                                                R"(, "weights": )" + w39 + R"(, "config": )" + lstm + "}"},
      {"a second architecture after the weights", R"({"version": "0.5.0", "architecture": "Sequential", "config": )" +
                                                      lstm + R"(, "weights": )" + w39 + R"(, "architecture": "LSTM"})"},
      {"weights given twice, the last fitting", file(weights(10), R"(, "weights": )" + w39)},
      {"weights given twice, the last no list", file(w39, R"(, "weights": 5)")},
      {"weights given twice, the first no list", file("5", R"(, "weights": )" + w39)},
      {"one weight too many", file(weights(40))},
      {"one weight too many, of text", file(weights_with(39, "x"))},
      {"four weights, one of text", file(R"([0.1, 0.2, 0.3, "0.4"])")},
      {"a weight of text", file(weights_with(3, "0.4"))},
      {"a weight that is null", file(weights_with(0, nullptr))},
      {"a weight that is a list", file(weights_with(7, {1}))},
      {"a weight past a float", file(weights_with(5, 1e39))},
      {"a weight of text before one past a float", file([] {
         // 1e39 fits a double but not a float, so the list still parses here. The text at index 2
         // then comes before the too large number at index 5, and the two ways of reading must
         // report the same one.
         json w = json::parse(weights_with(5, 1e39));
         w[2] = "a";
         return w.dump();
       }())},
      {"a weight of 1e400", file("[1e400]")},
      {"a top-level list", "[" + w39 + "]"},
      {"a top-level text", R"("a model")"},
      {"a top-level number", "5"},
      {"null", "null"},
      {"trailing text", file(w39) + " x"},
      {"cut short", file(w39).substr(0, 200)},
      {"keys no one reads", file(w39, R"(, "notes": {"weights": [1, 2], "deep": [[[{"a": 1}]]]})")},
      {"metadata", file(w39, R"(, "metadata": {"loudness": -20, "gain": {"x": [1]}, "loudness": -12.5})")},
      {"metadata as a list", file(w39, R"(, "metadata": [{"loudness": -20}])")},
      {"a config that names weights",
       "{" + head.substr(0, head.size() - 1) + R"(, "weights": [1, 2]}, "weights": )" + w39 + "}"},
      {"version after the weights",
       R"({"architecture": "LSTM", "config": )" + lstm + R"(, "weights": )" + w39 + R"(, "version": "0.5.0"})"},
      {"a version too new after the weights", file(w39, R"(, "version": "0.8.0")")},
      {"a rate out of range after the weights", file(w39, R"(, "sample_rate": 4000)")},
      {"a rate", file(w39, R"(, "sample_rate": 44100)")},
      {"nested models with a weight short",
       R"({"version": "0.7.0", "architecture": "Sequential", "config": {"models": [{)" + head + R"(, "weights": )" +
           weights(38) + R"(}]}, "weights": []})"},
      {"a WaveNet", tiny_wavenet().dump()},
      {"a WaveNet with a weight too many", tiny_wavenet(false, 1).dump()},
      {"a gated WaveNet", tiny_wavenet(true).dump()},
      {"a gated WaveNet with a weight too many", tiny_wavenet(true, 1).dump()},
      {"a Linear model", R"({"version": "0.5.0", "architecture": "Linear", "config": {"receptive_field": 3, )"
                         R"("bias": true}, "weights": [0.5, 0.25, 1, 0.1]})"},
      {"a Linear model with a weight too many",
       R"({"version": "0.5.0", "architecture": "Linear", "config": {"receptive_field": 3, "bias": true}, )"
       R"("weights": [0.5, 0.25, 1, 0.1, 2]})"},
  };
  for (const Case& c : cases) {
    // The name tells which case failed, as the compared strings hold only samples or a message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text), through_a_tree(c.text));
  }
}

// The weights are most of a file: none is held but as a float of the model, and a count past the
// config's is not kept at all, so a file far too large is refused for about nothing beside its text.
TEST(ModelFile, AModelWithMillionsOfWeightsTooManyIsRefusedForAboutNothing) {
  // 8,000,000 weights where the config asks for 39: 16 MB of text (a quarter under the sanitizer).
  std::string list = "[";
  const int count = 2 * test_support::kLargeCount;
  // A weight takes two characters, its digit and a comma, and the opening bracket one more.
  list.reserve(2 * static_cast<std::size_t>(count) + 2);
  for (int i = 0; i < count; ++i) list += "0,";
  // The last comma becomes the closing bracket, so the list stays valid JSON.
  list.back() = ']';
  const std::string head =
      R"("version": "0.5.0", "architecture": "LSTM", "config": {"num_layers": 1, "input_size": 1, "hidden_size": 2})";
  // In the first text the config is known before the list starts; in the second the list has to be
  // read before its right length is known.
  const std::string texts[] = {"{" + head + R"(, "weights": )" + list + "}",
                               R"({"weights": )" + list + ", " + head + "}"};
  // Swapping with an empty string frees the list, which the two texts have already copied.
  std::string().swap(list);
  for (const std::string& text : texts) {
    // Twenty characters are enough to tell the two texts apart, and keep megabytes of text out of
    // a failure message.
    SCOPED_TRACE(text.substr(0, 20));
    char error[512] = {};
    AmpModel* m = nullptr;
    const auto use =
        test_support::memory_use([&] { m = amp_model_load(text.data(), text.size(), 4096, error, sizeof error); });
    ASSERT_EQ(m, nullptr);
    // The message still gives the full number of weights, so the reader has to go on counting
    // after it stops keeping them.
    EXPECT_EQ(std::string(error), "the model's weights do not fit its config: " + std::to_string(count) + " of 39");
    // The limit is 1 MiB. Even the quarter count, 2,000,000 weights, would take 8 MB as floats.
    EXPECT_LT(use.largest_allocation, 1u << 20);
    // Where no peak growth is given, 0 takes its place and the bound on the largest allocation is
    // what remains.
    EXPECT_LT(use.peak_growth.value_or(0), text.size() / 4);
  }
}

}  // namespace
}  // namespace quav::amp_model
