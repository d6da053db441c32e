#pragma once
// The maker's API: its answers, the upload relay for a report's attachment, and the report's post.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "reports/records.hpp"

namespace quav::reports {

struct SendFailure {
  enum class Kind { Offline, Refused, TooMany, TooLarge, FileTooLarge } kind = Kind::Offline;
  std::string reason;  // Refused only
  static SendFailure offline() { return {Kind::Offline, {}}; }
  static SendFailure refused(std::string reason) { return {Kind::Refused, std::move(reason)}; }
  bool operator==(const SendFailure&) const = default;
};
// Success, or why not.
using Sent = std::optional<SendFailure>;

// {"kind": …} and, for Refused, "reason".
Json send_failure_json(const SendFailure& failure);
// Offline, Refused("…"), TooMany, TooLarge, FileTooLarge.
std::string send_failure_log(const SendFailure& failure);

// 201 is success; 400 is Refused (with the ErrorBody's text); 413 TooLarge; 429 TooMany with an
// ErrorBody; everything else Offline.
Sent read_answer(long status, std::string_view body);

// The longest prefix of whole characters within `limit` UTF-16 code units.
std::string cut_to_utf16(std::string_view text, std::size_t limit);
// Control characters made blanks, then cut to `limit` UTF-16 code units.
std::string clean_short_text(std::string_view text, std::size_t limit);

struct Upload {
  std::string url;
  std::vector<std::pair<std::string, std::string>> fields;  // in the answer's order
  std::string key;
};
Result<Upload> read_upload(std::string_view body);

// ASCII letters, digits, "-", "." and "_" kept; every other character one "_".
std::string safe_file_name(std::string_view name);
std::string multipart_body(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                           std::string_view file_name, std::string_view bytes);

struct Attachment {
  std::string name;
  std::string bytes;
};

inline constexpr std::uint64_t kMaxAttachmentBytes = 52'428'800;

using ClientFactory = std::function<std::unique_ptr<net::HttpClient>(int timeout_seconds)>;
ClientFactory default_client_factory();

// The uploaded file as the report names it.
struct UploadedFile {
  std::string key, name;
  std::uint64_t bytes = 0;
};

// Asks the relay for a slot, then posts the multipart form to it. Only an https slot address, and
// fields free of quotes and line breaks, are used; anything else is Offline.
Result<UploadedFile, SendFailure> relay_upload(const ClientFactory& clients, std::string_view slot_url,
                                               std::string_view installation, const Attachment& attachment);

// Posts one compact JSON body and reads the answer; a body that cannot be read counts as empty.
Sent post_json(const ClientFactory& clients, std::string_view url, const std::string& body);

}  // namespace quav::reports
