// Fuzz entry over the amp-model file reader: any file text must give a model or a clean error
// message, and a model that loads must run a block without reading or writing outside it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "amp_model/adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quav::amp_model;
  char error[256];
  error[0] = '\0';
  AmpModel* model = amp_model_load(reinterpret_cast<const char*>(data), size, 64, error, sizeof error);
  if (!model) {
    if (error[0] == '\0' || std::memchr(error, '\0', sizeof error) == nullptr) std::abort();
    return 0;
  }
  float block[100];
  for (int i = 0; i < 100; ++i) block[i] = std::sin(0.05f * static_cast<float>(i));
  amp_model_process(model, block, 100);
  double loudness = 0;
  (void)amp_model_loudness(model, &loudness);
  if (!(amp_model_sample_rate(model) > 0)) std::abort();
  amp_model_free(model);
  return 0;
}
