/*
 * Routes a request to its command's handler and turns an exception from the handler into a
 * rejection. The host's callback builds a Request, invoke_handler looks up its name, and
 * dispatch_command runs it on the calling thread, as a task or on the blocking pool. On each of
 * these routes the handler runs inside run_guarded.
 */
#include "app/dispatch/dispatch.hpp"

#include <exception>

#include "app/reports/crash.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

// Rethrows to recover the type, since an exception_ptr can't be inspected directly; anything not
// derived from std::exception has no text to give.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "(no message)";
  }
}

// A handler that throws still answers, and the failure is kept like any other panic of the run.
void run_guarded(App& app, const Command& c, Request& request) {
  try {
    c.handler(app, request, c);
  } catch (...) {
    std::string message = exception_text(std::current_exception());
    shell::log_error("quavelin_lib", "the command " + request.name + " failed: " + message);
    record_panic(message, "command " + request.name);
    request.fail("the command failed: " + message);
  }
}

}  // namespace

bool invoke_handler(App& app, Request&& request) {
  const Command* c = find_command(request.name);
  if (!c) return false;
  dispatch_command(app, *c, std::move(request));
  return true;
}

void dispatch_command(App& app, const Command& command, Request&& request) {
  // The tasks capture this pointer and the App by reference, so both must outlive them. The
  // request is moved in, and the lambdas are mutable because handlers take it non-const.
  const Command* c = &command;
  switch (c->exec) {
    case Exec::Main: run_guarded(app, *c, request); break;
    case Exec::Task:
      app.runtime().spawn([&app, c, r = std::move(request)]() mutable { run_guarded(app, *c, r); });
      break;
    case Exec::Blocking:
      app.runtime().spawn_blocking([&app, c, r = std::move(request)]() mutable { run_guarded(app, *c, r); });
      break;
  }
}

void install_dispatcher(App& app) {
  app.host().set_command_handler([&app](std::string name, shell::CommandBody body, shell::Reply reply) {
    Request request{std::move(name), std::move(body), std::move(reply)};
    // Using the request after std::move works because invoke_handler moves from it only once the
    // name is found.
    if (!invoke_handler(app, std::move(request))) request.fail("Command " + request.name + " not found");
  });
}

std::string state_error(std::string_view command, std::string_view param) {
  std::string s = "state not managed for field `";
  s.append(param)
      .append("` on command `")
      .append(command)
      .append("`. You must call `.manage()` before using this command");
  return s;
}

}  // namespace quav::app
