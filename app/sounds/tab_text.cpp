// The guess of a tab text's encoding from a sample of its bytes; the guess comes with the tab reader.
#include "app/dispatch/dispatch.hpp"
#include "app/dispatch/unavailable.hpp"
#include "app/sounds/commands.hpp"

namespace quav::app {

void handlers::tab_text_encoding(App&, Request& request, const Command&) {
  if (request.body.kind != shell::CommandBody::Kind::Bytes) return request.fail("the sample is not raw bytes");
  request.fail(kNotAvailable);
}

}  // namespace quav::app
