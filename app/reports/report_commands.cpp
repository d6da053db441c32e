// Error reports, problem reports and feature requests: the commands, and the start-of-run task.
#include <cmath>
#include <filesystem>

#include "app/dispatch/dispatch.hpp"
#include "app/library/library_state.hpp"
#include "app/playback/audio.hpp"
#include "app/reports/commands.hpp"
#include "app/reports/crash.hpp"
#include "app/reports/error_report.hpp"
#include "app/reports/report.hpp"
#include "app/usage/sharing.hpp"
#include "base/json.hpp"
#include "engine/audio_io/device.hpp"
#include "engine/output/audio_output.hpp"
#include "engine/output/controller.hpp"
#include "library/exercise_store.hpp"
#include "library/tabs.hpp"
#include "reports/computer.hpp"
#include "reports/error_report.hpp"
#include "reports/problem_report.hpp"
#include "reports/waiting.hpp"
#include "shell/log.hpp"
#include "usage/records.hpp"
#include "usage/redaction.hpp"

namespace quav::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReportLog = "quavelin_lib::report";
constexpr const char* kFeatureLog = "quavelin_lib::feature_request";

// Adapts the application's logger to the callback the reports library takes, so that library's
// lines land in the same log at the matching level.
usage::LogSink shell_sink() {
  return [](usage::LogLevel level, std::string_view target, std::string_view message) {
    switch (level) {
      case usage::LogLevel::Info: shell::log_info(target, message); break;
      case usage::LogLevel::Warn: shell::log_warn(target, message); break;
      case usage::LogLevel::Error: shell::log_error(target, message); break;
    }
  };
}

// Copied under the lock because the audio commands may replace the text at the same time. A
// poisoned lock gives an empty string, which differs from the initial "none".
std::string copy_audio(Reports& reports) {
  auto g = reports.audio.lock();
  return g.poisoned() ? std::string() : *g;
}

// A poisoned lock reads as no language, which handlers::error_report then passes on as "unknown".
std::optional<std::string> interface_language(Reports& reports) {
  auto g = reports.language.lock();
  return g.poisoned() ? std::nullopt : *g;
}

// Filled by position, so the order here must follow the fields of usage::DeviceContext; swapping
// two values of the same type would still compile.
usage::DeviceContext device_context(Reports& r) {
  return {r.version,       r.computer.os,     r.computer.os_version, r.computer.model,
          r.computer.chip, r.computer.memory, interface_language(r), usage::timezone_name()};
}

// An empty origin means there is no service to send to. handlers::error_report makes the same test
// before it builds anything.
std::optional<usage::AnalyticsEndpoint> analytics_of(const ErrorReports& e) {
  if (e.endpoint.origin.empty()) return std::nullopt;
  return usage::AnalyticsEndpoint{usage::AnalyticsService{e.endpoint.origin, e.endpoint.project_key}};
}

// One snapshot supplies both values, so the id and the switch belong to the same answer even if
// the user changes it meanwhile.
reports::Consent consent_of(Sharing& sharing) {
  const SharingSnapshot s = sharing_snapshot(sharing);
  return {s.id, s.error_reports};
}

// Gathers what one sender run needs from the three states. The setup holds a pointer and a
// reference into them, so they must stay alive until the run returns.
void send_waiting(ErrorReports& errors, Sharing& sharing, Reports& context) {
  reports::SenderSetup setup;
  setup.waiting_folder = errors.waiting_folder;
  setup.endpoint = analytics_of(errors);
  setup.api_key = errors.endpoint.project_key;
  // Each setup points to the one mutex in ErrorReports, so runs started by the start-of-run task
  // and by a new report share the same lock.
  setup.run_lock = &errors.sender_lock;
  // Passed as a function, not a value: each call reads the current answer, so a switch turned off
  // during the run is seen. The device context below is a copy and stays as it was at the start.
  setup.consent = [&sharing] { return consent_of(sharing); };
  setup.device = device_context(context);
  setup.log = shell_sink();
  (void)reports::send_waiting_error_reports(setup);
}

// The callbacks refer to the three states without owning them, so the result must not outlive the
// caller's handles. Both callers pass it straight to build_error_report as a temporary, which
// keeps to that.
reports::ReportSources error_report_sources(ErrorReports& errors, Sharing& sharing, Reports& context) {
  reports::ReportSources s;
  s.waiting_folder = errors.waiting_folder;
  s.log_folder = errors.log_folder;
  s.os = context.computer.os;
  s.os_version = context.computer.os_version;
  s.model = context.computer.model;
  s.chip = context.computer.chip;
  s.memory = context.computer.memory;
  s.audio = copy_audio(context);
  s.personal_words = [] { return usage::shared_personal_words(); };
  s.user_folder = shell::Logger::home_for_redaction();
  s.time_zone = usage::timezone_name();
  s.consent = [&sharing] { return consent_of(sharing); };
  s.remove_waiting = [&errors] { remove_waiting_error_reports(errors); };
  s.send_waiting = [&errors, &sharing, &context] { send_waiting(errors, sharing, context); };
  s.log = shell_sink();
  return s;
}

// Returns the device names and fills the two defaults through its reference parameters. The way to
// the backend goes through the Audio state, its engine output and the controller; if one is
// absent, the list is empty and the defaults stay untouched.
std::vector<reports::AudioDeviceName> audio_devices(App& app, std::optional<std::string>& default_output,
                                                    std::optional<std::string>& default_input) {
  std::vector<reports::AudioDeviceName> out;
  auto audio = app.state<Audio>();
  engine::output::AudioOutput* output = audio ? audio->engine_output() : nullptr;
  auto backend = output ? output->controller().shared_backend() : nullptr;
  if (!backend) return out;
  if (auto d = backend->default_output()) default_output = d->name;
  if (auto d = backend->default_input()) default_input = d->name;
  // Monitor entries are skipped. A failed listing gives an empty list but keeps the defaults read
  // above.
  if (auto devices = backend->list_devices())
    for (const auto& d : *devices)
      if (!d.monitor) out.push_back({d.name, d.output, d.input});
  return out;
}

// Used by both report_preview and report_send, so the text the user sees and the report that goes
// out draw on the same sources. Most values are copied here, while `describe` keeps a reference to
// the app and must run before the handler ends.
reports::ProblemSources problem_sources(App& app, Reports& context, PendingCrash& pending) {
  reports::ProblemSources s;
  // An unknown folder travels as an error with its reason. An empty path would instead turn file
  // names joined to it into paths relative to the working directory.
  if (app.paths().config)
    s.config_folder = *app.paths().config;
  else
    s.config_folder = err("the configuration folder is unknown");
  s.computer = {context.version,       context.computer.os,     context.computer.os_version, context.computer.model,
                context.computer.chip, context.computer.memory, copy_audio(context)};
  s.log_folder = context.log_folder;
  s.home = shell::Logger::home_for_redaction();
  // Filled whenever a panic is waiting. Whether the user wants it in the report is a separate
  // matter, carried by the request.
  if (auto crash = read_pending_crash(pending); crash && crash->panic)
    s.crash = reports::CrashPanic{crash->panic->message, crash->panic->location, crash->panic->thread};
  // Monitors and audio devices are queried only when this is called, not while the sources are
  // being put together.
  s.describe = [&app] {
    reports::DeviceSources d = reports::read_system_sources();
    const auto primary = app.host().primary_monitor();
    // The scale becomes a whole percentage: 1.25 gives 125. Rounding matters because 1.15 * 100.0
    // falls just below 115 in a double and a plain cast would cut it to 114. When the host knows
    // no primary monitor, no display is marked as primary.
    for (const auto& m : app.host().available_monitors())
      d.displays.push_back({static_cast<std::int32_t>(m.size.width), static_cast<std::int32_t>(m.size.height),
                            static_cast<std::uint32_t>(std::lround(m.scale_factor * 100.0)), primary && *primary == m});
    d.audio = audio_devices(app, d.default_output, d.default_input);
    // Read once and used twice, so the description and the word list returned with it agree.
    std::vector<std::string> words = usage::shared_personal_words();
    return reports::DeviceDescription{words, reports::device_description(d, words)};
  };
  return s;
}

// For failures of the report itself, which the page receives as structured JSON; malformed
// arguments go through request.fail instead.
void reject(Request& request, const reports::SendFailure& failure) {
  request.reply.reject(reports::send_failure_json(failure));
}

// The argument read again from the body in its own order, so "storage" keeps the page's order.
Result<reports::SendRequest> send_request_of(Request& request) {
  auto args = request.args();
  // This lookup only produces the usual error for a missing argument; the value that is used comes
  // from the second parse.
  auto raw = args.value_ref("request");
  if (!raw) return err(raw.error());
  auto ordered = parse_json_strict_ordered(request.body.text());
  // `contains` has to come before the subscript below, since subscripting a non-const JSON object
  // with an unknown key inserts a null instead of failing.
  if (!ordered || !ordered->is_object() || !ordered->contains("request"))
    return err(args.error("request", "the body could not be read again"));
  auto read = reports::read_send_request((*ordered)["request"]);
  if (!read) return err(args.error("request", read.error()));
  return std::move(*read);
}

std::string report_url(const Reports& context) { return context.api_base + "/reports"; }

}  // namespace

// Reached when a run starts without consent, and handed to the report builder as its
// `remove_waiting` callback. Without a folder it returns silently.
void remove_waiting_error_reports(const ErrorReports& errors) {
  if (!errors.waiting_folder) return;
  if (auto st = reports::remove_waiting_folder(*errors.waiting_folder); !st)
    shell::log_warn("quavelin_lib::error_report", "the waiting error reports could not be removed: " + st.error());
}

// Takes an error raised in the page. Malformed arguments fail the request, but an error that is
// unwanted or already recorded resolves like a reported one, so the page needs no special case for
// it.
void handlers::error_report(App& app, Request& request, const Command&) {
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  auto errors = take_state<ErrorReports>(app, request, "reports");
  if (!errors) return;
  auto context = take_state<Reports>(app, request, "context");
  if (!context) return;
  auto args = request.args();
  QUAV_ARG(value, request, args.value_ref("error"));
  auto read = reports::read_interface_error(*value);
  if (!read) return request.fail(args.error("error", read.error()));
  // Bounded before the fingerprint is taken, so the fingerprint and the report are made from the
  // same text.
  reports::InterfaceFailure error = reports::bound_interface_error(std::move(*read));
  const SharingSnapshot consent = sharing_snapshot(*sharing);
  if (!consent.error_reports || !errors->waiting_folder || errors->endpoint.origin.empty()) return request.resolve();
  // Comes after the consent test on purpose: an error raised while reporting is off uses up no
  // fingerprint and can still be reported once the user turns it on.
  if (!errors->fingerprints.admit(reports::interface_fingerprint(error))) return request.resolve();
  reports::build_error_report(error_report_sources(*errors, *sharing, *context), context->version,
                              interface_language(*context).value_or("unknown"), std::nullopt, std::move(error));
  request.resolve();
}

// Follows the same building steps as report_send but answers with the text and sends nothing. An
// e-mail address that fails the check is left out here, so a half-typed one does not block the
// preview; report_send refuses it.
void handlers::report_preview(App& app, Request& request, const Command&) {
  auto context = take_state<Reports>(app, request, "reports");
  if (!context) return;
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  auto send = send_request_of(request);
  if (!send) return request.fail(send.error());
  auto report = reports::build_report(*send, problem_sources(app, *context, *pending));
  if (!report) return reject(request, reports::SendFailure::refused(report.error()));
  reports::fit_report(*report);
  auto email = reports::check_email(send->email);
  report->email = email ? *email : std::nullopt;
  request.resolve(reports::indented_report(*report));
}

// Malformed arguments fail first. The lambda then does the work and returns at the first refusal;
// its result is empty on success and holds the failure otherwise, so logging and answering happen
// in one place after it.
void handlers::report_send(App& app, Request& request, const Command&) {
  auto library = take_state<LibraryState>(app, request, "library");
  if (!library) return;
  auto context = take_state<Reports>(app, request, "reports");
  if (!context) return;
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  auto send = send_request_of(request);
  if (!send) return request.fail(send.error());

  auto outcome = [&]() -> reports::Sent {
    // A condition of sending only: the preview still works without a log folder.
    if (!context->log_folder) return reports::SendFailure::refused("Quavelin has no log folder.");
    auto report = reports::build_report(*send, problem_sources(app, *context, *pending));
    if (!report) return reports::SendFailure::refused(report.error());
    reports::fit_report(*report);
    // A report with a crash may go without a description. The test follows fit_report, so it
    // judges the text that would really be sent.
    if (report->description.empty() && !report->crash)
      return reports::SendFailure::refused("The description is empty.");
    auto email = reports::check_email(send->email);
    if (!email) return reports::SendFailure::refused(email.error());
    report->email = *email;
    std::optional<reports::Attachment> attachment;
    if (send->file) {
      // Starts empty and is filled only inside the callback, so `refused` must be tested before
      // `found` is dereferenced. Only the path lookup runs inside with_library; the file is read
      // afterwards, which keeps a slow read out of the library access.
      std::optional<library::LibResult<fs::path>> found;
      const auto refused = with_library(*library, [&](const library::Library& l) {
        found.emplace(send->file->kind == reports::FileOf::Kind::Tab ? library::tab_file_path(l, send->file->id)
                                                                     : library::exercise_file_path(l, send->file->id));
      });
      const std::string prefix = "The attached file could not be found: ";
      if (refused) return reports::SendFailure::refused(prefix + *refused);
      if (!found->ok()) return reports::SendFailure::refused(prefix + found->error().text());
      auto read = reports::read_attachment(found->value());
      if (!read) return std::move(read).error();
      // A file name chosen by the user can hold personal words, so it is redacted before it goes
      // out with the attachment.
      read->name = usage::redact_device_name(read->name, usage::shared_personal_words());
      attachment = std::move(*read);
    }
    return reports::deliver_report(*report, attachment, report_url(*context), reports::default_client_factory(),
                                   context->upload_slot);
  }();

  if (outcome) {
    shell::log_error(kReportLog, "problem report not sent: " + reports::send_failure_log(*outcome));
    return reject(request, *outcome);
  }
  shell::log_info(kReportLog, "problem report sent");
  // Cleared only after delivery and only if the request included the crash. After a failed send it
  // is still waiting, so the user can try again.
  if (send->crash) clear_pending_crash(*pending);
  request.resolve();
}

// Makes no check of its own on the description or the e-mail address; a failure from
// send_feature_request is logged and rejected in the same form as a problem report's.
void handlers::feature_request_send(App& app, Request& request, const Command&) {
  auto context = take_state<Reports>(app, request, "reports");
  if (!context) return;
  auto args = request.args();
  QUAV_ARG(description, request, args.text("description"));
  QUAV_ARG(email, request, args.text("email"));
  reports::FeatureRequestSources s;
  if (app.paths().config)
    s.config_folder = *app.paths().config;
  else
    s.config_folder = err("the configuration folder is unknown");
  s.version = context->version;
  s.os = context->computer.os;
  s.os_version = context->computer.os_version;
  s.url = context->api_base + "/feature-requests";
  s.clients = reports::default_client_factory();
  if (auto failure = reports::send_feature_request(s, description, email)) {
    shell::log_error(kFeatureLog, "feature request not sent: " + reports::send_failure_log(*failure));
    return reject(request, *failure);
  }
  shell::log_info(kFeatureLog, "feature request sent");
  request.resolve();
}

// Takes one of three paths: without consent the waiting reports are deleted, with a crash from the
// previous run a report is built from it, and otherwise the waiting reports are sent. If a state
// is not registered, it does nothing.
void start_of_run_error_reports(App& app, std::optional<std::string> previous_language,
                                std::optional<PanicRecord> crash) {
  auto errors = app.state<ErrorReports>();
  auto sharing = app.state<Sharing>();
  auto context = app.state<Reports>();
  if (!errors || !sharing || !context) return;
  // Tested before the crash, so a refusal also keeps a crash from becoming a report, and reports
  // stored under an earlier consent go away.
  if (!sharing_snapshot(*sharing).error_reports) {
    remove_waiting_error_reports(*errors);
    return;
  }
  if (crash) {
    // The record keeps its time as a plain string; an empty one is passed on as absent.
    std::optional<std::string> at;
    if (!crash->time.empty()) at = crash->time;
    // The version and language are those of the run that crashed, not of this one, since the
    // application may have been updated or its language changed in between.
    reports::build_error_report(error_report_sources(*errors, *sharing, *context), crash->version,
                                previous_language.value_or("unknown"), std::move(at),
                                reports::PanicFailure{crash->message, crash->location, crash->thread, std::nullopt});
    return;
  }
  send_waiting(*errors, *sharing, *context);
}

}  // namespace quav::app
