#pragma once
// Today's WaveNet and LSTM builders, frozen as the baseline tone_amp measures ours against.
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "amp_model/model.hpp"

namespace quav::amp_baseline {

Result<std::unique_ptr<amp_model::Model>> make_wavenet(const nlohmann::json& config, const std::vector<float>& w);
Result<std::unique_ptr<amp_model::Model>> make_lstm(const nlohmann::json& config, const std::vector<float>& w);

}  // namespace quav::amp_baseline
