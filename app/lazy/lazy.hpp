#pragma once
// The shared libraries the program loads only when it first calls into one (see
// cmake/lazy.cmake): a one-shot command starts without the window's libraries, and those of the
// parts its command does not use. A library that cannot be loaded when first called ends the
// process with status 127 and a line on standard error naming it, as the dynamic loader would have
// at start.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quav::lazy {

// The libraries this executable loads when first called, in the order it names them; empty in a
// program linked the usual way.
std::vector<std::string> libraries();

// Loads every one of them now, so that a mode that needs them fails here, with the library named,
// rather than at its first call.
Status load_all();

}  // namespace quav::lazy
