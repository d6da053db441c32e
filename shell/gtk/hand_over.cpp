/*
 * Writes a second start's arguments and folder as one JSON message and reads it back. The writer
 * measures each argument in its quoted form before adding it, so escapes count against the cap;
 * the reader checks the type of each field it uses.
 */
#include "shell/gtk/hand_over.hpp"

#include "base/json.hpp"

namespace quav::shell {

std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd, std::size_t cap,
                              std::size_t* cut) {
  // {"args":[a,b],"cwd":c} or {"args":[a],"cwd":c,"cut":n}: each element's own text, then the frame.
  const std::string tail = ",\"cwd\":" + json_quote(cwd);
  // The count left out never has more digits than args.size(), so this reserve is enough: 7001
  // arguments reserve 7 + 4 = 11 bytes.
  const std::size_t cut_room = std::string(",\"cut\":").size() + std::to_string(args.size()).size();
  std::size_t size = std::string("{\"args\":[]}").size() + tail.size();
  std::string list;
  std::size_t kept = 0;
  for (const auto& a : args) {
    std::string element = json_quote(a);
    const std::size_t grown = size + list.size() + (kept ? 1 : 0) + element.size();
    // Stops at the first misfit, so the kept arguments stay an unbroken prefix; the last one needs
    // no reserve.
    if (grown + (kept + 1 < args.size() ? cut_room : 0) > cap) break;
    if (kept) list += ',';
    list += element;
    ++kept;
  }
  if (kept == 0 && !args.empty()) return {};
  std::string message = "{\"args\":[" + list + "]" + tail;
  if (kept < args.size()) message += ",\"cut\":" + std::to_string(args.size() - kept);
  message += '}';
  // With no arguments the loop checks nothing, so the frame is measured here.
  if (message.size() > cap) return {};
  if (cut) *cut = args.size() - kept;
  return message;
}

bool parse_hand_over(std::string_view text, HandOver& out) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  auto a = parsed->find("args");
  auto c = parsed->find("cwd");
  if (a == parsed->end() || !a->is_array() || c == parsed->end() || !c->is_string()) return false;
  // Filled apart from out, which stays untouched on failure.
  HandOver h;
  for (const auto& v : *a) {
    if (!v.is_string()) return false;
    h.args.push_back(v.get<std::string>());
  }
  h.cwd = c->get<std::string>();
  if (auto n = parsed->find("cut"); n != parsed->end()) {
    auto count = json_count(*n);
    if (!count) return false;
    h.cut = *count;
  }
  out = std::move(h);
  return true;
}

}  // namespace quav::shell
