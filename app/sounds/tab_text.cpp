// The guess of a tab text's encoding from a sample of its bytes.
#include "app/dispatch/dispatch.hpp"
#include "app/sounds/commands.hpp"
#include "library/text_encoding.hpp"
#include "shell/log.hpp"

namespace quav::app {

void handlers::tab_text_encoding(App&, Request& request, const Command&) {
  if (request.body.kind != shell::CommandBody::Kind::Bytes) return request.fail("the sample is not raw bytes");
  auto name = library::guess_text_encoding(request.body.text());
  shell::log_info("quavelin_lib::tab_text", "tab text read as " + name);
  request.resolve(name);
}

}  // namespace quav::app
