#pragma once
// The answer to one command call: resolved or rejected exactly once, from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace quav::shell {

struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  nlohmann::ordered_json json;      // the value (Json) or the error value (Error): a string or a ReadError object
  std::vector<std::uint8_t> bytes;  // the raw body (Bytes)
};

class Reply {
 public:
  using Sink = std::function<void(Answer)>;
  // Text of the rejection sent when a Reply is destroyed without an answer.
  static constexpr const char* kDropped = "the command ended without an answer";

  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();  // rejects with kDropped if never answered

  void resolve(nlohmann::ordered_json value);
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  void reject(nlohmann::ordered_json error);  // usually a JSON string
  bool answered() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quav::shell
