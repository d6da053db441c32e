/*
 * Converts the saved output choice and the live output status to and from JSON, and keeps the
 * choice on disk. Loading runs file text through parse_saved_output and device_from_json, and a
 * failure at either level ends as a default SavedOutput, so a damaged file cannot stop startup.
 * Saving builds the text by hand and passes it to an atomic replace. Status goes one way, from the
 * controller's snapshot through OutputStatus to ordered JSON.
 */
#include "engine/output/saved.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/json.hpp"

namespace quav::engine::output {

namespace {

// The replace handler swaps invalid UTF-8 in a name for U+FFFD; the default strict handler would
// throw out of dump.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<DeviceId> device_from_json(const nlohmann::json& v) {
  // Both accepted shapes end in these two pointers into v, so the string check after the branches
  // serves both.
  const nlohmann::json* id = nullptr;
  const nlohmann::json* name = nullptr;
  if (v.is_object()) {
    auto i = v.find("id");
    auto n = v.find("name");
    if (i == v.end()) return err("missing field `id`");
    if (n == v.end()) return err("missing field `name`");
    id = &*i;
    name = &*n;
  } else if (v.is_array()) {
    if (v.size() != 2) return err("invalid length " + std::to_string(v.size()) + ", expected a device [id, name]");
    id = &v[0];
    name = &v[1];
  } else {
    return err("invalid type: expected a device");
  }
  if (!id->is_string() || !name->is_string()) return err("invalid type: expected a string");
  return DeviceId{id->get<std::string>(), name->get<std::string>()};
}

// ordered_json keeps insertion order, so "id" is written before "name" whatever their spelling.
nlohmann::ordered_json device_json(const DeviceId& d) {
  nlohmann::ordered_json j;
  j["id"] = d.id;
  j["name"] = d.name;
  return j;
}

std::optional<SavedOutput> parse_saved_output(std::string_view text) {
  auto parsed = parse_json_strict(text);
  // An absent or null field keeps its default, but one bad field rejects the whole text:
  // {"device":5,"bufferFrames":256} gives nullopt and the 256 is dropped too.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  SavedOutput out;
  if (auto it = j.find("device"); it != j.end() && !it->is_null()) {
    auto d = device_from_json(*it);
    if (!d.ok()) return std::nullopt;
    out.device = std::move(d.value());
  }
  if (auto it = j.find("bufferFrames"); it != j.end() && !it->is_null()) {
    auto frames = json_u32(*it);
    if (!frames) return std::nullopt;
    out.buffer_frames = *frames;
  }
  return out;
}

std::string saved_output_text(const SavedOutput& saved) {
  std::string s = "{\n  \"device\": ";
  if (saved.device) {
    s += "{\n    \"id\": " + quoted(saved.device->id) + ",\n    \"name\": " + quoted(saved.device->name) + "\n  },\n";
  } else {
    s += "null,\n";
  }
  s += "  \"bufferFrames\": " + std::to_string(saved.buffer_frames) + "\n}";
  return s;
}

SavedOutput read_saved_output(const std::filesystem::path& path) {
  auto text = read_file(path, 1 << 20);
  if (!text.ok()) return {};
  return parse_saved_output(*text).value_or(SavedOutput{});
}

Status write_saved_output(const std::filesystem::path& path, const SavedOutput& saved) {
  std::error_code ec;
  // The error-code overload does not throw. ec is not read, as a folder that could not be made
  // shows up in the Status of the write.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return write_file_atomic(path, saved_output_text(saved));
}

OutputStatus current_output_status(OutputController& controller) {
  const EngineOutputStatus snap = controller.output_status();
  OutputStatus st;
  st.devices = list_output_devices(controller.backend());
  st.chosen = controller.choice().device;
  st.in_use = snap.in_use;
  st.missing = snap.missing;
  st.sample_rate = snap.sample_rate;
  st.buffer_frames = snap.buffer_frames;
  st.buffer_choices = snap.buffer_choices;
  st.latency_ms = snap.latency_ms;
  return st;
}

nlohmann::ordered_json output_status_json(const OutputStatus& st) {
  // An empty device becomes an explicit null, so the key is present in either case.
  auto opt = [](const std::optional<DeviceId>& d) { return d ? device_json(*d) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["devices"] = nlohmann::ordered_json::array();
  for (const DeviceId& d : st.devices) j["devices"].push_back(device_json(d));
  j["chosen"] = opt(st.chosen);
  j["inUse"] = opt(st.in_use);
  j["missing"] = opt(st.missing);
  j["sampleRate"] = st.sample_rate;
  j["bufferFrames"] = st.buffer_frames ? nlohmann::ordered_json(*st.buffer_frames) : nlohmann::ordered_json(nullptr);
  j["bufferChoices"] = st.buffer_choices;
  // JSON has no NaN or infinity, so a non-finite latency is sent as null.
  j["latencyMs"] =
      std::isfinite(st.latency_ms) ? nlohmann::ordered_json(st.latency_ms) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string output_description(const EngineOutputStatus& st) {
  // With nothing in use the name is empty and the text begins at the separator.
  std::string s = st.in_use ? st.in_use->name : std::string();
  s += " \u00b7 " + std::to_string(st.sample_rate) + " Hz \u00b7 buffer ";
  s += st.buffer_frames ? std::to_string(*st.buffer_frames) : std::string("the device's own");
  return s;
}

}  // namespace quav::engine::output
