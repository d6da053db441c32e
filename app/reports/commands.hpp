#pragma once
// The problem-report commands: their handlers and the table the dispatcher joins.
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "app/reports/crash.hpp"

namespace quav::app {

namespace handlers {
void crash_pending(App&, Request&, const Command&);
void crash_dismiss(App&, Request&, const Command&);
void feature_request_send(App&, Request&, const Command&);
void error_report(App&, Request&, const Command&);
void report_preview(App&, Request&, const Command&);
void report_send(App&, Request&, const Command&);
}  // namespace handlers

inline constexpr Command kReportsCommands[] = {
    {"crash_pending", Exec::Main, handlers::crash_pending, "@pending:pending"},
    {"crash_dismiss", Exec::Main, handlers::crash_dismiss, "@pending:pending"},
    {"feature_request_send", Exec::Task, handlers::feature_request_send, "@reports:reports description:s email:s"},
    {"error_report", Exec::Blocking, handlers::error_report,
     "@sharing:sharing @errorreports:reports @reports:context error:r"},
    {"report_preview", Exec::Blocking, handlers::report_preview, "@reports:reports @pending:pending request:r"},
    {"report_send", Exec::Blocking, handlers::report_send,
     "@library:library @reports:reports @pending:pending request:r"},
};

// Sends, or without consent removes, what earlier runs left waiting; with the previous run's
// panic handed over (error reports allowed), keeps it as a report first. Runs as a task.
void start_of_run_error_reports(App& app, std::optional<std::string> previous_language,
                                std::optional<PanicRecord> crash);

}  // namespace quav::app
