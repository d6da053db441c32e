#pragma once
// The command dispatcher: exact name matching over the 126 commands of the feature tables, the
// thread each runs on, and the answer of every request exactly once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch/args.hpp"
#include "shell/host.hpp"
#include "shell/reply.hpp"

namespace quav::app {

struct Request {
  std::string name;
  shell::CommandBody body;
  shell::Reply reply;

  Args args() const { return Args(name, body); }
  void resolve(nlohmann::ordered_json value = nullptr) { reply.resolve(std::move(value)); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) { reply.resolve_bytes(std::move(bytes)); }
  // Rejects the call with an error text.
  void fail(std::string_view text) { reply.reject(nlohmann::ordered_json(std::string(text))); }
  void resolve_status(const Status& s) {
    if (s)
      resolve();
    else
      fail(s.error());
  }
};

enum class Exec : std::uint8_t { Main, Task, Blocking };

struct Command;
using Handler = void (*)(App& app, Request& request, const Command& command);

struct Command {
  std::string_view name;
  Exec exec = Exec::Main;
  Handler handler = nullptr;
  // The command's managed states and arguments in the order the handler takes them, in the
  // language of declaration.hpp; the front end's list of commands carries the same arguments.
  std::string_view declaration;
};

// Every feature folder's table joined, in the order of table.cpp.
std::span<const Command> command_table();
// Exact, allocation-free match: the length first, then the bytes. Null for any other name.
const Command* find_command(std::string_view name);

// Runs the command's handler (on this thread or as a task) and answers through the reply. For a
// name that is not in the table it answers nothing, leaves the request untouched and returns false.
bool invoke_handler(App& app, Request&& request);
// Runs one command's handler where its class says: here, as a task, or as a task on the blocking pool.
void dispatch_command(App& app, const Command& command, Request&& request);

// Hands the dispatcher to the host; a name not in the table is rejected with "Command {name} not found".
void install_dispatcher(App& app);

std::string state_error(std::string_view command, std::string_view param);

// The managed state of type T, or null after answering the missing-state error.
template <class T>
std::shared_ptr<T> take_state(App& app, Request& request, std::string_view param) {
  auto s = app.state<T>();
  if (!s) request.fail(state_error(request.name, param));
  return s;
}

// Reads an argument, or answers its error and leaves the handler: `QUAV_ARG(id, request, args.text("id"));`
#define QUAV_ARG(decl, request, expr) \
  auto decl##_r = (expr);             \
  if (!decl##_r) {                    \
    (request).fail(decl##_r.error()); \
    return;                           \
  }                                   \
  auto decl = std::move(*decl##_r)

}  // namespace quav::app
