#pragma once
// The shape check every model file passes before a model is built from it.
#include <nlohmann/json.hpp>

namespace quav::amp_model {

// Deepest nesting of models inside models that is accepted.
inline constexpr int kMaxModelDepth = 8;

// Throws std::runtime_error with a short message (or the JSON library's own error for a
// missing key or a wrong type) when the model at `depth` does not fit its config.
void check_model_shape(const nlohmann::json& model, int depth);

}  // namespace quav::amp_model
