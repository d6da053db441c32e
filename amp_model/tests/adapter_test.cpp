/*
 * Drives the amp_model_* functions the way a caller would: with the text of a whole file, a
 * maximum block and an error buffer. Small models from the fixtures are edited as JSON, dumped to
 * text and passed through load(), whose result holds either a handle or a message. The load tests
 * pin down refusals, reported values and the handling of the error buffer; the process tests
 * compare two handles loaded from the same text, sample for sample.
 */
#include "amp_model/adapter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "amp_model/tests/fixtures.hpp"

namespace quav::amp_model {
namespace {

struct Loaded {
  AmpModel* model = nullptr;
  std::string error;
  // Runs for a refused load as well, where the handle is null.
  ~Loaded() { amp_model_free(model); }
};

Loaded load(const std::string& text, int max_block = 4096) {
  Loaded l;
  char buf[512];
  // A non-zero first byte keeps a buffer that was never written from passing for an empty message.
  buf[0] = 'x';
  l.model = amp_model_load(text.data(), text.size(), max_block, buf, sizeof buf);
  if (!l.model) l.error = buf;
  return l;
}

// With a hidden size of 2, this shape takes exactly 39 weights, the count the mismatch cases below
// rely on.
nlohmann::json small_lstm() { return testing::lstm_file(1, 1, 2, testing::fixed_weights(39, 2)); }

nlohmann::json nested_sequential(int levels) {
  nlohmann::json m = small_lstm();
  // Wraps from the inside out: after n rounds the outermost model is at depth 0 and the LSTM at
  // depth n.
  for (int i = 0; i < levels; ++i)
    m = {{"version", "0.5.4"}, {"architecture", "Sequential"}, {"config", {{"models", {m}}}}, {"weights", {1.0}}};
  return m;
}

nlohmann::json small_wavenet() {
  // The weight count is computed from the same specs as the config, so the two keep fitting when
  // the specs change.
  const std::vector<testing::ArraySpec> arrays = {{1, 1, 1, 2, 3, {1, 2}, "Tanh", false, true}};
  return testing::wavenet_file(arrays, testing::fixed_weights(testing::wavenet_weight_count(arrays), 3));
}

// Every weight as large as a float goes: each number is finite, every sum is not.
nlohmann::json huge_weights(nlohmann::json model) {
  // 3e38 lies below the float maximum of about 3.4e38, so weight_value() accepts it, but adding
  // two of them gives infinity. The refusal therefore has to come from looking at the model's
  // output.
  for (auto& w : model["weights"]) w = 3e38;
  return model;
}

// A file of the newer containers, which hold whole models and no weights of their own.
nlohmann::json container(const std::string& architecture) {
  nlohmann::json config;
  // The two containers nest their models differently: one as a plain list, the other as entries
  // that pair a model with a max_value.
  if (architecture == "Sequential")
    config = {{"models", {small_lstm(), small_wavenet()}}};
  else
    config = {{"submodels",
               {{{"max_value", 0.5}, {"model", small_lstm()}}, {{"max_value", 1.0}, {"model", small_wavenet()}}}}};
  // 0.7.0 is the highest version build() accepts, so the version cannot be the reason for the
  // refusal.
  return {{"version", "0.7.0"},
          {"architecture", architecture},
          {"config", config},
          {"weights", nlohmann::json::array()},
          {"sample_rate", 48000}};
}

TEST(AmpModelLoad, RefusesBadFilesWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    std::string message;  // a prefix of the message
  };
  // Makes a text builder that applies one edit to a fresh small LSTM, so no case sees another's
  // change. The edit is captured by value because the builder runs later, in the loop.
  auto edited = [](std::function<void(nlohmann::json&)> f) {
    return [f] {
      auto j = small_lstm();
      f(j);
      return j.dump();
    };
  };
  // Messages that start with [json.exception come from the JSON library and are passed on as they
  // are. A missing version gives one of these and not build()'s own text, so the file is read by a
  // check before build() gets it.
  const std::vector<Case> cases = {
      {"empty", [] { return std::string(); }, "[json.exception.parse_error.101] parse error at line 1, column 1"},
      {"not json", [] { return std::string("RIFF....WAVE"); }, "[json.exception.parse_error.101]"},
      {"38 weights", edited([](auto& j) { j["weights"].erase(0); }),
       "the model's weights do not fit its config: 38 of 39"},
      {"hidden_size 0", edited([](auto& j) { j["config"]["hidden_size"] = 0; }),
       "the model's hidden_size is out of range"},
      {"hidden_size 70000", edited([](auto& j) { j["config"]["hidden_size"] = 70000; }),
       "the model's hidden_size is out of range"},
      {"hidden_size text", edited([](auto& j) { j["config"]["hidden_size"] = "2"; }),
       "[json.exception.type_error.302]"},
      {"no num_layers", edited([](auto& j) { j["config"].erase("num_layers"); }), "[json.exception.out_of_range.403]"},
      {"rate 4000", edited([](auto& j) { j["sample_rate"] = 4000; }), "the model's sample rate is out of range"},
      {"rate 400000", edited([](auto& j) { j["sample_rate"] = 400000; }), "the model's sample rate is out of range"},
      {"config a list", edited([](auto& j) { j["config"] = nlohmann::json::array(); }),
       "the model's config or weights cannot be read"},
      {"no version", edited([](auto& j) { j.erase("version"); }), "[json.exception.out_of_range.403]"},
      {"two outputs", edited([](auto& j) {
         // A second output needs two more weights and a bias, 39 + 3 = 42. With the count right,
         // only the number of channels is left to refuse.
         j["config"]["out_channels"] = 2;
         j["weights"] = testing::fixed_weights(42, 1);
       }),
       "not a mono amp model"},
      {"two inputs", edited([](auto& j) {
         // A second input adds one weight for each of the 4 * 2 rows of the LSTM's matrix, 39 + 8
         // = 47, so again the count fits.
         j["config"]["input_size"] = 2;
         j["weights"] = testing::fixed_weights(47, 1);
       }),
       "not a mono amp model"},
      {"unknown architecture with no weights", edited([](auto& j) {
         // With the list empty, the architecture must be named as the reason, not the weight
         // count. A later case keeps the 39 weights and expects the same.
         j["architecture"] = "ConvNet";
         j["weights"] = nlohmann::json::array();
       }),
       "the model's architecture `ConvNet` is not supported (WaveNet, LSTM and Linear are)"},
      {"a container of models", [] { return container("SlimmableContainer").dump(); },
       "the model's architecture `SlimmableContainer` is not supported (WaveNet, LSTM and Linear are)"},
      {"a chain of models", [] { return container("Sequential").dump(); },
       "the model's architecture `Sequential` is not supported (WaveNet, LSTM and Linear are)"},
      {"a supported model with no weights", edited([](auto& j) { j["weights"] = nlohmann::json::array(); }),
       "the model's weights do not fit its config: 0 of 39"},
      {"an LSTM whose weights overflow", [] { return huge_weights(small_lstm()).dump(); },
       "the model's output is not finite"},
      {"a WaveNet whose weights overflow", [] { return huge_weights(small_wavenet()).dump(); },
       "the model's output is not finite"},
      {"unknown architecture", edited([](auto& j) { j["architecture"] = "ConvNet"; }),
       "the model's architecture `ConvNet` is not supported"},
      {"nine levels", [] { return nested_sequential(9).dump(); }, "models nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = load(c.text());
    ASSERT_EQ(l.model, nullptr);
    // Only the prefix is compared, so the cases need not repeat the library's full wording. An
    // error shorter than the prefix still fails.
    EXPECT_EQ(l.error.substr(0, c.message.size()), c.message) << l.error;
  }
}

// Together with the nine-level case above, this fixes the limit from both sides: here the LSTM
// sits at depth 8, there at depth 9.
TEST(AmpModelLoad, EightLevelsOfNestingPassTheShapeCheck) {
  // Depths 0 to 8 pass the check; the runtime then refuses the container itself.
  auto l = load(nested_sequential(8).dump());
  EXPECT_EQ(l.error, "the model's architecture `Sequential` is not supported (WaveNet, LSTM and Linear are)");
}

TEST(AmpModelLoad, ReportsRateAndLoudness) {
  auto j = small_lstm();
  j["sample_rate"] = 44100;
  j["metadata"] = {{"loudness", -21.5}};
  auto l = load(j.dump());
  ASSERT_NE(l.model, nullptr) << l.error;
  EXPECT_EQ(amp_model_sample_rate(l.model), 44100.0);
  double loud = 0;
  EXPECT_EQ(amp_model_loudness(l.model, &loud), 1);
  // Exact comparison is fine, as -21.5 has an exact binary form.
  EXPECT_EQ(loud, -21.5);

  // Zero means "not stated", unlike the 4000 refused above: the file loads and 48000 is reported.
  // Without metadata the loudness call returns 0.
  j["sample_rate"] = 0;
  j.erase("metadata");
  auto zero = load(j.dump());
  ASSERT_NE(zero.model, nullptr) << zero.error;
  EXPECT_EQ(amp_model_sample_rate(zero.model), 48000.0);
  EXPECT_EQ(amp_model_loudness(zero.model, &loud), 0);
}

TEST(AmpModelLoad, ErrorBufferIsCutAndAlwaysTerminated) {
  // One byte has room for the terminator alone.
  char one[1] = {'x'};
  EXPECT_EQ(amp_model_load("", 0, 4096, one, 1), nullptr);
  EXPECT_EQ(one[0], '\0');
  char five[5] = {'x', 'x', 'x', 'x', 'x'};
  const std::string text = nested_sequential(9).dump();
  EXPECT_EQ(amp_model_load(text.data(), text.size(), 4096, five, 5), nullptr);
  // Four characters of "models nested too deep" and the terminator fill the five bytes.
  EXPECT_STREQ(five, "mode");
  EXPECT_EQ(amp_model_load("", 0, 4096, nullptr, 0), nullptr);
  // A null buffer must not be written to, even when the size given with it is 100.
  EXPECT_EQ(amp_model_load(nullptr, 0, 4096, nullptr, 100), nullptr);
  const std::string good = small_lstm().dump();
  char buf[64];
  // The file is good here, so the block size of 0 is the only thing to refuse.
  EXPECT_EQ(amp_model_load(good.data(), good.size(), 0, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "the max block must be at least 1");
}

TEST(AmpModelProcess, ClearForgetsTheHistory) {
  // A receptive field of 8 and a bias make the 9 weights.
  const nlohmann::json linear = {{"version", "0.5.0"},
                                 {"architecture", "Linear"},
                                 {"config", {{"receptive_field", 8}, {"bias", true}}},
                                 {"weights", testing::fixed_weights(9, 4)}};
  for (const auto& file : {small_lstm(), small_wavenet(), linear}) {
    SCOPED_TRACE(file["architecture"].get<std::string>());
    const std::string text = file.dump();
    auto used = load(text);
    auto fresh = load(text);
    ASSERT_NE(used.model, nullptr) << used.error;
    auto noise = testing::test_signal(3000);
    amp_model_process(used.model, noise.data(), 3000);
    // The noise has filled the history by now. If any of it survived the clear, the first samples
    // of the next run would differ from those of the fresh handle.
    amp_model_clear(used.model);
    auto a = testing::test_signal(500);
    auto b = a;
    amp_model_process(used.model, a.data(), 500);
    amp_model_process(fresh.model, b.data(), 500);
    // No tolerance is needed: both handles do the same arithmetic on the same input.
    EXPECT_EQ(a, b);
  }
  amp_model_clear(nullptr);
}

TEST(AmpModelProcess, LongBuffersRunInPiecesOfTheMaxBlock) {
  const std::string text = small_lstm().dump();
  // 10000 frames do not fit a block of 4096 and need at least three, such as 4096 + 4096 + 1808,
  // while the second handle takes them in one. Equal output shows that state carries over the
  // joins.
  auto pieces = load(text, 4096);
  auto whole = load(text, 10000);
  ASSERT_NE(pieces.model, nullptr);
  ASSERT_NE(whole.model, nullptr);
  auto a = testing::test_signal(10000);
  auto b = a;
  amp_model_process(pieces.model, a.data(), 10000);
  amp_model_process(whole.model, b.data(), 10000);
  EXPECT_EQ(a, b);
  // Processing is in place, so two untouched buffers would be equal as well; this rules that out.
  EXPECT_NE(a, testing::test_signal(10000));
  amp_model_process(nullptr, a.data(), 10);  // no handle: nothing happens
  amp_model_free(nullptr);
}

}  // namespace
}  // namespace quav::amp_model
