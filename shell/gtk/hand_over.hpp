#pragma once
// The message a second start sends to the running instance: {"args": [...], "cwd": "..."}, at
// most kHandOverCap bytes, and "cut": n when n arguments at the end did not fit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quav::shell {

inline constexpr std::size_t kHandOverCap = 1u << 20;

struct HandOver {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  std::size_t cut = 0;  // arguments left out to stay within the cap
};

// The message for these arguments, keeping as many of them, from the first, as fit the cap; the
// ones left out are counted in "cut". Empty when not even the program path and the folder fit.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd,
                              std::size_t cap = kHandOverCap, std::size_t* cut = nullptr);
// False for anything that is not such a message.
bool parse_hand_over(std::string_view text, HandOver& out);

}  // namespace quav::shell
