/*
 * Runs one command through the full start-up on an in-process host and collects its answer. The
 * command's name is stored in the services, where run_needs_any reads it to decide which
 * subsystems that command's declaration calls for.
 */
#include "app/headless.hpp"

#include <algorithm>

#include "app/dispatch/declaration.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/lib.hpp"
#include "shell/fake_host.hpp"
#include "shell/log.hpp"

namespace quav::app {

bool run_needs_any(App& app, std::initializer_list<std::string_view> state_kinds) {
  const std::string& name = app.services().one_shot;
  // No one-shot name means a normal run, which needs everything. An unknown name needs nothing, as
  // no handler will run.
  if (name.empty()) return true;
  const Command* command = find_command(name);
  if (!command) return false;
  auto tokens = parse_declaration(command->declaration);
  if (!tokens) return true;  // a declaration that does not read is caught by its own test; open everything
  for (const Declared& token : *tokens)
    if (token.kind == Declared::Kind::State &&
        std::find(state_kinds.begin(), state_kinds.end(), token.name) != state_kinds.end())
      return true;
  return false;
}

bool run_needs(App& app, std::string_view state_kind) { return run_needs_any(app, {state_kind}); }

HeadlessRun invoke_headless(std::string name, shell::CommandBody body, Services services,
                            std::optional<AppPaths> paths) {
  HeadlessRun result;
  auto context = build_context_on_large_stack();
  if (!context) {
    result.setup_error = context.error();
    return result;
  }
  AppPaths resolved = paths ? *paths : resolve_app_paths();
  // Must be set before the services are moved into the App, because set-up may ask run_needs.
  services.one_shot = name;
  shell::Logger::init(resolved.logs.value_or(std::filesystem::path{}), kProductName);
  shell::FakeHost host;
  {
    // The inner block destroys the App before the host it refers to.
    App app(host, std::move(*context), std::move(resolved), std::move(services));
    install_handlers(app);
    host.run([&] {
      auto st = setup_app(app);
      if (!st) {
        result.setup_error = "Failed to setup app: " + st.error();
        host.request_exit(1);
        return;
      }
      host.post_main([&] {
        // Any answer, a rejection included, ends the run with exit code 0; only a failed set-up
        // gives 1.
        shell::Reply reply([&](shell::Answer a) {
          result.answer = std::move(a);
          host.request_exit(0);
        });
        Request request{name, std::move(body), std::move(reply)};
        if (!invoke_handler(app, std::move(request))) request.fail("Command " + request.name + " not found");
      });
    });
  }
  return result;
}

}  // namespace quav::app
