/*
 * Converts the chosen input to and from JSON text and keeps it in a file. Parsing reports precise
 * errors, while read_saved_input() folds every failure into "no choice", so a caller cannot tell a
 * damaged file from an absent one.
 */
#include "tuner/saved_input.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/json.hpp"

namespace quav::tuner {

namespace {
constexpr std::size_t kMaxFileBytes = 1 << 20;
}  // namespace

std::string saved_input_text(const SavedInput& saved) {
  nlohmann::ordered_json j;
  // Having no choice is written as an explicit null, which parse_saved_input() reads back as an
  // empty device.
  j["device"] = saved.device ? input_device_json(*saved.device) : nlohmann::ordered_json(nullptr);
  return dump_json_pretty(j);
}

Result<SavedInput> parse_saved_input(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok()) return err(parsed.error());
  if (!parsed->is_object()) return err("invalid type: " + describe_json_unexpected(*parsed) + ", expected an object");
  SavedInput saved;
  auto device = parsed->find("device");
  if (device == parsed->end() || device->is_null()) return saved;
  if (!device->is_object()) return err("invalid type: " + describe_json_unexpected(*device) + ", expected a device");
  InputDevice d;
  // Each key is paired with the field it fills. Both are required, and the first one missing or
  // not a string ends the parse, id before name.
  for (auto [key, field] : {std::pair{"id", &d.id}, std::pair{"name", &d.name}}) {
    auto it = device->find(key);
    if (it == device->end()) return err(std::string("missing field `") + key + "`");
    if (!it->is_string()) return err("invalid type: " + describe_json_unexpected(*it) + ", expected a string");
    *field = it->get<std::string>();
  }
  saved.device = std::move(d);
  return saved;
}

std::optional<InputDevice> read_saved_input(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto text = read_file(*path, kMaxFileBytes);
  if (!text.ok()) return std::nullopt;
  auto saved = parse_saved_input(*text);
  return saved.ok() ? saved->device : std::nullopt;
}

Status write_saved_input(const std::filesystem::path& path, const SavedInput& saved) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // A bare file name skips the folder step and leaves ec clear.
  if (ec) return err(ec.message());
  return write_file_atomic(path, saved_input_text(saved));
}

}  // namespace quav::tuner
