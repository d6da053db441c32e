// Fuzz entry over the strict JSON reader: any text must give a value or a clean error, a value
// that reads must write out as text that reads back to the same value, and the stock reader must
// read every accepted text to that same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = quav::parse_json_strict(text);
  auto ordered = quav::parse_json_strict_ordered(text);
  if (parsed.ok() != ordered.ok()) std::abort();
  if (!parsed.ok()) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  auto again = quav::parse_json_strict(quav::dump_json(*ordered));
  if (!again.ok() || *again != *parsed) std::abort();
  auto stock = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (stock.is_discarded() || stock != *parsed) std::abort();
  return 0;
}
