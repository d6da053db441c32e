#pragma once
// Reading an amp-model file in one pass of the JSON library's parser. A model's weights are most
// of its file: no tree is made of them. Every "weights" list is counted as it is read and left
// empty in the document, and only the top-level model's are kept, as floats, up to the count its
// architecture and config (when they come first) let the shape check pass.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "amp_model/model.hpp"

namespace quav::amp_model {

struct ModelFile {
  nlohmann::json doc;  // the file without the items of its "weights" lists
  // The length of each "weights" list of the document, by the list's node.
  std::unordered_map<const nlohmann::json*, std::size_t> weight_counts;
  ModelWeights weights;      // the top-level model's
  bool weights_cut = false;  // more weights were given than kept
};

// Throws the JSON library's errors for a text that is no JSON, as nlohmann::json::parse does on
// it. With `keep_all_weights` false, weights past those the shape check can pass are counted
// only; a file whose architecture or config come again after its weights can then be cut when
// it should not be, and is read once more with every weight kept.
ModelFile read_model_file(std::string_view text, bool keep_all_weights = false);

// The length of a "weights" list of the file.
std::size_t weight_count(const ModelFile& file, const nlohmann::json& weights);

}  // namespace quav::amp_model
