// Fuzz entry over the single-instance message reader: any bytes a local caller sends must give a
// hand-over or a refusal, and a hand-over that reads must write out as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/gtk/hand_over.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quav::shell;
  HandOver h;
  if (!parse_hand_over(std::string_view(reinterpret_cast<const char*>(data), size), h)) return 0;
  std::size_t cut = 0;
  const std::string again = hand_over_message(h.args, h.cwd, kHandOverCap, &cut);
  HandOver back;
  if (again.empty()) {
    if (size < kHandOverCap / 2) std::abort();  // what read from so little always fits again
    return 0;
  }
  if (!parse_hand_over(again, back)) std::abort();
  if (back.cwd != h.cwd || back.args.size() + cut != h.args.size() || back.cut != cut) std::abort();
  for (std::size_t i = 0; i < back.args.size(); ++i)
    if (back.args[i] != h.args[i]) std::abort();
  return 0;
}
