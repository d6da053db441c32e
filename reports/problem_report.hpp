#pragma once
// The problem report: the dialog's request, the report built from it, its limits and its two
// written forms; feature requests and the installation id that both carry.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reports/records.hpp"
#include "reports/relay.hpp"

namespace quav::reports {

struct OpenItem {
  std::string kind, name;
  Json settings;
};

struct FileOf {
  enum class Kind { Tab, Exercise } kind = Kind::Tab;
  std::string id;
};

struct SendRequest {
  std::string description, email, language, route;
  Json storage = Json::object();
  std::optional<OpenItem> open;
  std::optional<FileOf> file;
  bool crash = false;
};

// The argument `request`, read from the body as it came (so "storage" keeps its order).
Result<SendRequest> read_send_request(const Json& value);

// Keys like these never leave the computer, whatever the front end gathered.
bool looks_like_credential(std::string_view key);

struct CrashPanic {
  std::string message, location, thread;
};

struct ProblemReport {
  std::string installation;
  std::string description;
  std::optional<std::string> email;
  Json app = Json::object();
  std::vector<std::string> log;
  Json settings = Json::object();
  std::optional<OpenItem> open;
  Json device = Json::object();
  std::optional<Json> crash;
  std::optional<UploadedFile> file;
};

inline constexpr std::size_t kMaxReportBytes = 261'120;

Json problem_report_json(const ProblemReport& report);
std::string compact_report(const ProblemReport& report);
std::string indented_report(const ProblemReport& report);

// Every member keyed "id" removed, at every depth (the last member takes its place).
void strip_ids(Json& value);
// Paths and personal words cleaned out of every key and every string.
Json redact_json(const Json& value, const std::vector<std::string>& words, const std::optional<std::string>& home);

// Description trimmed and cut to 5,000 characters, the open item's kind and name cut, each log
// line cut to 2,000 characters, then the oldest lines dropped until the compact form fits.
void fit_report(ProblemReport& report);

struct ComputerTexts {
  std::string version, os, os_version, model, chip, memory, audio;
};

struct DeviceDescription {
  std::vector<std::string> personal_words;
  Json device;
};

struct ProblemSources {
  // The configuration folder, or the path service's error text.
  Result<std::filesystem::path> config_folder = err("unknown");
  ComputerTexts computer;
  std::optional<std::filesystem::path> log_folder;
  // May throw; the text of what it threw follows "The computer could not be described: ".
  std::function<DeviceDescription()> describe;
  std::optional<std::string> home;
  std::optional<CrashPanic> crash;  // the pending crash, read when the request asks for it
};

// Everything but "file", with the request's e-mail text as it came. The error is the refusal's text.
Result<ProblemReport> build_report(const SendRequest& request, const ProblemSources& sources);

// No address, the trimmed address, or "The e-mail address is not valid.".
Result<std::optional<std::string>> check_email(std::string_view text);
// The id kept in "installation.json", made (and the file replaced atomically) when there is none.
Result<std::string> read_installation_id(const std::filesystem::path& config_folder);

// The feature request's body, keys in their fixed order.
Json feature_request_json(std::string_view installation, std::string_view description,
                          const std::optional<std::string>& email, std::string_view version, std::string_view os,
                          std::string_view os_version);

struct FeatureRequestSources {
  Result<std::filesystem::path> config_folder = err("unknown");
  std::string version, os, os_version;
  std::string url;  // the API base + "/feature-requests"
  ClientFactory clients;
};
Sent send_feature_request(const FeatureRequestSources& sources, std::string_view description, std::string_view email);

// Uploads the attachment when there is one, puts "file" into the report and posts it. The relay's
// slot address is the report address + "/uploads" unless one is given.
Sent deliver_report(ProblemReport& report, const std::optional<Attachment>& attachment, std::string_view report_url,
                    const ClientFactory& clients, std::string_view slot_url = {});

// The attachment's name and bytes, read up to the cap and one byte more, so a file that grew
// after its size was checked is refused rather than read past the cap.
Result<Attachment, SendFailure> read_attachment(const std::filesystem::path& path,
                                                std::uint64_t cap = kMaxAttachmentBytes);

}  // namespace quav::reports
