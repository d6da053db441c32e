// process() must neither touch the heap nor lock.
#include <gtest/gtest.h>

#include "amp_model/adapter.hpp"
#include "amp_model/model.hpp"
#include "amp_model/tests/fixtures.hpp"
#include "base/test_support/realtime_counter.hpp"

namespace quav::amp_model {
namespace {

// Each model is built by amp_model_load before the counting starts, then processed at several
// block sizes, and the counts must come out as a default RealtimeCounts. The weight lists are
// sized from the same specs as the configs, so the files fit.
TEST(AmpModelProcess, NeitherAllocatesNorLocks) {
  std::vector<int> dil;
  // This gives ten dilations, 1, 2, 4 and so on to 512.
  for (int d = 1; d <= 512; d *= 2) dil.push_back(d);
  const std::vector<testing::ArraySpec> wavenet = {{1, 1, 8, 16, 3, dil, "Tanh", false, false},
                                                   {16, 1, 1, 8, 3, dil, "Tanh", false, true}};
  // The channel-major kernel (which also runs `wavenet`): narrow layers (4 and 2 channels), the
  // feather's 8 and 4, and gated layers of 16 and 8.
  const std::vector<testing::ArraySpec> narrow = {{1, 1, 2, 4, 3, {1, 2, 4, 8, 16, 32, 64}, "Tanh", false, false},
                                                  {4, 1, 1, 2, 3, {128, 256, 512, 1, 2, 4}, "Tanh", false, true}};
  // Arrays chain as in the other specs: the second takes the first one's 8 channels as its input,
  // and its own 4 channels equal the first one's head size.
  const std::vector<testing::ArraySpec> feather = {{1, 1, 4, 8, 3, {1, 2, 4, 8, 16, 32, 64}, "Tanh", false, false},
                                                   {8, 1, 1, 4, 3, {128, 256, 512, 1, 2, 4}, "Tanh", false, true}};
  const std::vector<testing::ArraySpec> gated_wide = {{1, 1, 8, 16, 3, {1, 2, 1100}, "Tanh", true, false},
                                                      {16, 1, 1, 8, 3, {3, 700}, "Tanh", true, true}};
  // The frame kernels: an activation the channel-major kernel does not run.
  const std::vector<testing::ArraySpec> gated = {{1, 1, 1, 4, 3, {1, 2, 4}, "Sigmoid", true, true}};
  // The widest layers a model may have: their products still pack on the stack.
  const std::vector<testing::ArraySpec> widest = {{1, 1, 1, 181, 1, {1}, "Tanh", false, false}};
  // Gating doubles a layer's rows, so the width limit is lower: 128 channels make 128 x 256 =
  // 32768 products at kernel size 1, beside 181 x 181 = 32761 without gating.
  const std::vector<testing::ArraySpec> widest_gated = {{1, 1, 1, 128, 1, {1}, "Tanh", true, false}};
  const std::vector<std::pair<const char*, nlohmann::json>> files = {
      {"wavenet", testing::wavenet_file(wavenet, testing::fixed_weights(testing::wavenet_weight_count(wavenet), 1))},
      {"narrow", testing::wavenet_file(narrow, testing::fixed_weights(testing::wavenet_weight_count(narrow), 1))},
      {"feather", testing::wavenet_file(feather, testing::fixed_weights(testing::wavenet_weight_count(feather), 1))},
      {"gated wide",
       testing::wavenet_file(gated_wide, testing::fixed_weights(testing::wavenet_weight_count(gated_wide), 1))},
      {"gated", testing::wavenet_file(gated, testing::fixed_weights(testing::wavenet_weight_count(gated), 1))},
      {"widest",
       testing::wavenet_file(widest, testing::fixed_weights(testing::wavenet_weight_count(widest), 1, 0.05f))},
      {"widest gated", testing::wavenet_file(widest_gated, testing::fixed_weights(
                                                               testing::wavenet_weight_count(widest_gated), 1, 0.05f))},
      {"lstm", testing::lstm_file(2, 1, 16, testing::fixed_weights(testing::lstm_weight_count(2, 1, 16), 1))},
      {"linear",
       {{"version", "0.5.0"},
        {"architecture", "Linear"},
        {"config", {{"receptive_field", 32}, {"bias", false}}},
        {"weights", testing::fixed_weights(32, 1)}}},
  };
  // The signal holds 10000 samples, so the last block below is longer than the 4096 given to the
  // load.
  auto signal = testing::test_signal(10000);
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const std::string text = file.dump();
    char error[512];
    AmpModel* m = amp_model_load(text.data(), text.size(), 4096, error, sizeof error);
    ASSERT_NE(m, nullptr) << error;
    // Loading allocates the model, so the counts are cleared only after it.
    quav::test_support::reset_realtime_counts();
    {
      // The inner scope ends the mark before the comparison, which keeps the test's own reporting
      // out of the marked stretch.
      quav::test_support::AudioThreadMark audio;
      // The blocks run in place from the start of the same buffer, so a block gets what earlier
      // blocks and earlier models left there. Only the counts are checked, not the samples.
      for (int n : {4096, 1, 64, 300, 10000}) amp_model_process(m, signal.data(), n);
    }
    EXPECT_EQ(quav::test_support::realtime_counts(), quav::test_support::RealtimeCounts{});
    amp_model_free(m);
  }
}

// make_wavenet is called directly because it takes the kernel form as an argument, which
// amp_model_load does not.
TEST(AmpModelProcess, EveryWaveNetKernelFormNeitherAllocatesNorLocks) {
  // The adapter runs the widest form; the others run where the processor lacks it.
  std::vector<int> dil;
  for (int d = 1; d <= 512; d *= 2) dil.push_back(d);
  const std::vector<testing::ArraySpec> arrays = {{1, 1, 8, 16, 3, dil, "Fasttanh", false, false},
                                                  {16, 1, 1, 8, 3, dil, "Fasttanh", false, true}};
  // The same list goes into the file and into make_wavenet, so the config taken from the file and
  // the weights agree.
  const auto w = testing::fixed_weights(testing::wavenet_weight_count(arrays), 1);
  const auto config = testing::wavenet_file(arrays, w)["config"];
  auto signal = testing::test_signal(10000);
  for (auto kernels : {WaveNetKernels::kBest, WaveNetKernels::kAvx2, WaveNetKernels::kPortable, WaveNetKernels::kFrames,
                       WaveNetKernels::kFramesAvx2, WaveNetKernels::kFramesPortable, WaveNetKernels::kGeneric}) {
    SCOPED_TRACE(static_cast<int>(kernels));
    auto built = make_wavenet(config, w, kernels);
    ASSERT_TRUE(built.ok()) << built.error();
    Model& m = **built;
    // No amp_model_load runs here, so the test itself sets the rate and block size. The blocks
    // below stay within these 4096 frames.
    m.reset(48000, 4096);
    quav::test_support::reset_realtime_counts();
    {
      quav::test_support::AudioThreadMark audio;
      for (int n : {4096, 1, 64, 300, 4000}) m.process(signal.data(), signal.data(), n);
      // clear() runs inside the marked scope too, so it is held to the same rule as process().
      m.clear();
    }
    EXPECT_EQ(quav::test_support::realtime_counts(), quav::test_support::RealtimeCounts{});
  }
}

}  // namespace
}  // namespace quav::amp_model
