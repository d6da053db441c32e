#pragma once
// The shape check every model file passes before a model is built from it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quav::amp_model {

// Deepest nesting of models inside models that is accepted.
inline constexpr int kMaxModelDepth = 8;

// Throws std::runtime_error with a short message (or the JSON library's own error for a
// missing key or a wrong type) when the model at `depth` does not fit its config. `count` gives
// the length of a "weights" list (for a file read without its weights' items).
void check_model_shape(const nlohmann::json& model, int depth);
void check_model_shape(const nlohmann::json& model, int depth,
                       const std::function<std::size_t(const nlohmann::json& weights)>& count);

// How many of its own weights a model can have and still pass the check, judged from the keys
// read before its "weights" list as if they were all it has; none when any count might. A model
// given more is refused by the check, unless its architecture or config come after the list.
std::optional<std::uint64_t> weights_to_keep(const nlohmann::json& model);

}  // namespace quav::amp_model
