#pragma once
// The problem-report commands: their handlers and the table the dispatcher joins. Sending reports
// comes with the reports subsystem.
#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/unavailable.hpp"

namespace quav::app {

namespace handlers {
void crash_pending(App&, Request&, const Command&);
void crash_dismiss(App&, Request&, const Command&);
}  // namespace handlers

inline constexpr Command kReportsCommands[] = {
    {"crash_pending", Exec::Main, handlers::crash_pending, "@pending:pending"},
    {"crash_dismiss", Exec::Main, handlers::crash_dismiss, "@pending:pending"},
    {"feature_request_send", Exec::Task, handlers::unavailable, "@reports:reports description:s email:s"},
    {"error_report", Exec::Blocking, handlers::unavailable, "@sharing:sharing @errorreports:reports error:r"},
    {"report_preview", Exec::Blocking, handlers::unavailable, "@reports:reports @pending:pending request:r"},
    {"report_send", Exec::Blocking, handlers::unavailable,
     "@library:library @reports:reports @pending:pending request:r"},
};

}  // namespace quav::app
