#include "amp_model/model_file.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "amp_model/check.hpp"

namespace quav::amp_model {

namespace {

using Json = nlohmann::json;

// The top-level keys the check and the builder read; others are parsed and dropped.
bool read_at_top(const std::string& key) {
  return key == "version" || key == "architecture" || key == "config" || key == "weights" || key == "sample_rate" ||
         key == "metadata";
}

// Builds the document as the library's own tree builder would (a repeated key keeps its last
// value), except for what it drops: the items of every "weights" list, the top-level keys no one
// reads and the metadata but its loudness.
class Reader {
 public:
  Reader(ModelFile& out, std::size_t text_bytes, bool keep_all)
      : out_(out), text_bytes_(text_bytes), keep_all_(keep_all) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) {
    if (frames_.empty() || frames_.back().kind == Frame::Built) return scalar(Json(std::move(v)));
    return scalar(Json(nullptr));  // a weight that is no number, or a dropped text
  }
  bool binary(Json::binary_t&) { return scalar(Json(nullptr)); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    if (f.kind != Frame::Built) return true;
    const bool top = frames_.size() == 1;
    weights_next_ = k == "weights";
    if ((top && !read_at_top(k)) || (f.node == metadata_ && k != "loudness")) {
      slot_ = nullptr;
      return true;
    }
    slot_ = &(*f.node)[k];
    top_key_ = top;
    metadata_next_ = top && k == "metadata";
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

  void finish() {
    out_.weights.values = std::move(values_);
    out_.weights.error = std::move(weight_error_);
    out_.weights_cut = cut_;
  }

 private:
  struct Frame {
    enum Kind { Built, Dropped, Weights } kind;
    Json* node = nullptr;   // Built: the container; Weights: the list's placeholder
    std::size_t count = 0;  // Weights: the items so far
    bool top = false;       // Weights: the top-level model's own list
  };

  // Where the value starting now goes: a node of the document, or nowhere (null).
  Json* place(const Json& v) {
    if (frames_.empty()) return &out_.doc;
    Frame& f = frames_.back();
    if (f.kind == Frame::Weights) {
      weight(f, v);
      return nullptr;
    }
    if (f.kind == Frame::Dropped) return nullptr;
    if (f.node->is_array()) {
      f.node->push_back(Json(nullptr));
      return &f.node->back();
    }
    Json* slot = slot_;
    slot_ = nullptr;
    return slot;
  }

  void weight(Frame& f, const Json& v) {
    const std::size_t index = f.count++;
    if (!f.top || index >= keep_) {
      if (f.top && index >= keep_) cut_ = true;
      return;
    }
    if (weight_error_) return;
    auto value = weight_value(v, index);
    if (value)
      values_.push_back(*value);
    else
      weight_error_ = std::move(value).error();
  }

  bool scalar(Json v) {
    if (Json* at = place(v)) *at = std::move(v);
    return true;
  }

  bool open(Json empty) {
    const bool top_object = frames_.empty() && empty.is_object();
    const bool weights = slot_ && weights_next_ && empty.is_array() && !frames_.empty() &&
                         frames_.back().kind == Frame::Built && frames_.back().node->is_object();
    const bool top_weights = weights && top_key_ && frames_.size() == 1;
    const bool metadata = slot_ && metadata_next_ && empty.is_object();
    Json* at = place(empty);
    if (!at) {
      frames_.push_back(Frame{Frame::Dropped});
      return true;
    }
    *at = std::move(empty);
    if (weights) {
      frames_.push_back(Frame{Frame::Weights, at, 0, top_weights});
      if (top_weights) start_top_weights();
      return true;
    }
    if (metadata) metadata_ = at;
    // Only an object can be a model: the check refuses anything else by its kind alone.
    if (frames_.empty() && !top_object) {
      frames_.push_back(Frame{Frame::Dropped});
      return true;
    }
    frames_.push_back(Frame{Frame::Built, at});
    return true;
  }

  bool close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.kind == Frame::Weights) out_.weight_counts[f.node] = f.count;
    if (f.kind == Frame::Built && f.node == metadata_) metadata_ = nullptr;
    return true;
  }

  // A repeated list replaces the one before, as the tree builder keeps a repeated key's last value.
  void start_top_weights() {
    values_.clear();
    weight_error_.reset();
    cut_ = false;
    std::optional<std::uint64_t> most;
    if (!keep_all_) most = weights_to_keep(out_.doc);
    keep_ = std::numeric_limits<std::size_t>::max();
    if (!most) return;
    keep_ = static_cast<std::size_t>(std::min<std::uint64_t>(*most, keep_));
    // Every weight but the last takes two bytes of text at least.
    values_.reserve(std::min(keep_, text_bytes_ / 2 + 1));
  }

  ModelFile& out_;
  std::size_t text_bytes_;
  bool keep_all_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;  // where the value of the key just read goes, if anywhere
  bool weights_next_ = false;
  bool metadata_next_ = false;
  bool top_key_ = false;
  Json* metadata_ = nullptr;  // the top-level metadata object while it is open
  std::size_t keep_ = std::numeric_limits<std::size_t>::max();
  std::vector<float> values_;
  std::optional<std::string> weight_error_;
  bool cut_ = false;
};

}  // namespace

ModelFile read_model_file(std::string_view text, bool keep_all_weights) {
  ModelFile out;
  Reader reader(out, text.size(), keep_all_weights);
  Json::sax_parse(text.data(), text.data() + text.size(), &reader);
  reader.finish();
  return out;
}

std::size_t weight_count(const ModelFile& file, const nlohmann::json& weights) {
  auto it = file.weight_counts.find(&weights);
  return it == file.weight_counts.end() ? weights.size() : it->second;
}

}  // namespace quav::amp_model
