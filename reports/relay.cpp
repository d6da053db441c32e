/*
 * Talks to the maker's API and prepares the texts that go into its requests. An attachment takes
 * two posts: a small JSON one that asks for a slot, then a multipart form sent to the address in
 * the answer; the key from that answer is what the report later names. Every trouble on the way is
 * narrowed to one of the SendFailure kinds, with an empty Sent meaning success. The text helpers
 * step through UTF-8 with next_char, so they count and replace characters, not bytes.
 */
#include "reports/relay.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace quav::reports {

namespace {

constexpr std::size_t kAnswerCap = 1u << 20;

// The code point starting at s[i] and its length; invalid bytes count as one replacement.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. For C3 A9 the
  // code point is (0x03 << 6) | 0x29, which is 0xE9. `i` must be inside `s`; the length is at
  // least 1, so callers' loops always move on.
  const unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence that would run past the end is taken as a single byte, which keeps the reads below
  // inside `s`.
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {c, len};
}

std::optional<std::string> error_body_text(std::string_view body) {
  // Empty unless the body is a JSON object whose "error" is a text. read_answer uses that to tell
  // the API's own answers from those of something in between.
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool header_safe(std::string_view s) { return s.find_first_of("\"\r\n") == std::string_view::npos; }

}  // namespace

Json send_failure_json(const SendFailure& f) {
  Json o = Json::object();
  switch (f.kind) {
    case SendFailure::Kind::Offline: o["kind"] = "offline"; break;
    case SendFailure::Kind::Refused:
      o["kind"] = "refused";
      o["reason"] = f.reason;
      break;
    case SendFailure::Kind::TooMany: o["kind"] = "tooMany"; break;
    case SendFailure::Kind::TooLarge: o["kind"] = "tooLarge"; break;
    case SendFailure::Kind::FileTooLarge: o["kind"] = "fileTooLarge"; break;
  }
  return o;
}

std::string send_failure_log(const SendFailure& f) {
  switch (f.kind) {
    case SendFailure::Kind::Offline: return "Offline";
    case SendFailure::Kind::TooMany: return "TooMany";
    case SendFailure::Kind::TooLarge: return "TooLarge";
    case SendFailure::Kind::FileTooLarge: return "FileTooLarge";
    case SendFailure::Kind::Refused: break;
  }
  std::string out = "Refused(\"";
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : f.reason) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\u{";
      if (u >= 16) out += kHex[u >> 4];
      out += kHex[u & 15];
      out += '}';
    } else {
      out += c;
    }
  }
  return out + "\")";
}

Sent read_answer(long status, std::string_view body) {
  // Only 201 is success; even a 200 counts as Offline. FileTooLarge does not arise here, since
  // relay_upload alone knows that a 413 was about the file.
  if (status == 201) return std::nullopt;
  if (status == 400) return SendFailure::refused(error_body_text(body).value_or("The relay refused it."));
  if (status == 413) return SendFailure{SendFailure::Kind::TooLarge, {}};
  if (status == 429 && error_body_text(body)) return SendFailure{SendFailure::Kind::TooMany, {}};
  return SendFailure::offline();
}

std::string cut_to_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    auto [c, len] = next_char(text, i);
    // Code points above U+FFFF take two UTF-16 units. With a limit of 2, "a" followed by an emoji
    // stops after "a", because 1 + 2 is more than 2; the pair is not split.
    const std::size_t add = c > 0xFFFF ? 2 : 1;
    if (units + add > limit) break;
    units += add;
    i += len;
  }
  return std::string(text.substr(0, i));
}

std::string clean_short_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = next_char(text, i);
    // Covers both control ranges and DEL. U+0085 is two bytes, C2 85, yet becomes one blank, so
    // the count in UTF-16 units stays the same.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      out += ' ';
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return cut_to_utf16(out, limit);
}

Result<Upload> read_upload(std::string_view body) {
  auto parsed = parse_json_strict_ordered(body);
  if (!parsed) return err(parsed.error());
  const Json& o = *parsed;
  if (!o.is_object()) return err("not an object");
  auto url = o.find("url");
  auto fields = o.find("fields");
  auto key = o.find("key");
  if (url == o.end() || fields == o.end() || key == o.end()) return err("a key is missing");
  if (!url->is_string() || !fields->is_object() || !key->is_string()) return err("a key has the wrong type");
  Upload u;
  u.url = url->get<std::string>();
  u.key = key->get<std::string>();
  // A value that is not a text is kept as an empty one, so its name still appears in the form.
  for (auto it = fields->begin(); it != fields->end(); ++it)
    u.fields.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : std::string());
  return u;
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    auto [c, len] = next_char(name, i);
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    // One "_" per character, not per byte: "é 1.wav" becomes "__1.wav". The result holds no quote
    // or line break and can go straight into the form's header.
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

std::string multipart_body(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                           std::string_view file_name, std::string_view bytes) {
  std::string body;
  body.reserve(bytes.size() + 2048);
  // Names and values are inserted without escaping, so the caller must have ruled out quotes and
  // line breaks in them. The file part comes after all the fields.
  for (const auto& [name, value] : fields) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n");
    body.append("\r\n");
    body.append(value).append("\r\n");
  }
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(file_name).append("\"\r\n");
  body.append("Content-Type: application/octet-stream\r\n");
  body.append("\r\n");
  body.append(bytes);
  // The line break before the boundary belongs to the delimiter, not to the file; the two closing
  // dashes end the form.
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

ClientFactory default_client_factory() {
  return [](int timeout) { return net::make_http_client(timeout); };
}

Result<UploadedFile, SendFailure> relay_upload(const ClientFactory& clients, std::string_view slot_url,
                                               std::string_view installation, const Attachment& attachment) {
  auto client = clients(30);
  if (!client) return Err{SendFailure::offline()};
  Json slot = Json::object();
  slot["installation"] = installation;
  slot["name"] = attachment.name;
  slot["bytes"] = static_cast<std::uint64_t>(attachment.bytes.size());
  auto answer = client->post(slot_url, "application/json", dump_json(slot), kAnswerCap);
  if (!answer) return Err{SendFailure::offline()};
  if (auto failure = read_answer(answer->status, answer->body)) {
    // Here a 413 is about the announced attachment size, so it gets the kind of its own that
    // post_json never gives.
    if (failure->kind == SendFailure::Kind::TooLarge) return Err{SendFailure{SendFailure::Kind::FileTooLarge, {}}};
    return Err{std::move(*failure)};
  }
  auto upload = read_upload(answer->body);
  if (!upload) return Err{SendFailure::offline()};
  // The slot's address and fields come from the network: only https, and nothing that could end
  // a quoted name or a header line of the form.
  if (upload->url.rfind("https://", 0) != 0) return Err{SendFailure::offline()};
  for (const auto& [name, value] : upload->fields)
    if (!header_safe(name) || !header_safe(value)) return Err{SendFailure::offline()};

  // The random part makes it practically impossible for the boundary to occur in the file's bytes,
  // where it would end the part early.
  const std::string boundary = "quavelin-" + random_hex_id();
  auto uploader = clients(120);
  if (!uploader) return Err{SendFailure::offline()};
  auto sent = uploader->post_for_status(
      upload->url, "multipart/form-data; boundary=" + boundary,
      multipart_body(boundary, upload->fields, safe_file_name(attachment.name), attachment.bytes));
  // This answer comes from the slot's address, so read_answer's rules do not apply: any 2xx is
  // success.
  if (!sent || sent->status < 200 || sent->status > 299) return Err{SendFailure::offline()};
  return UploadedFile{upload->key, clean_short_text(attachment.name, 200),
                      static_cast<std::uint64_t>(attachment.bytes.size())};
}

Sent post_json(const ClientFactory& clients, std::string_view url, const std::string& body) {
  auto client = clients(30);
  if (!client) return SendFailure::offline();
  auto answer = client->post(url, "application/json", body, kAnswerCap);
  if (answer) return read_answer(answer->status, answer->body);
  // A body cut off or past the cap still came with a status, which alone says whether the API took
  // the post: a 201 counted as Offline would have the user send it a second time.
  if (answer.error().status != 0) return read_answer(answer.error().status, {});
  return SendFailure::offline();
}

}  // namespace quav::reports
