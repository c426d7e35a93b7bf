#pragma once
// The table of the command bus: one row per command, in one declarative list. Each area adds
// its rows here as its bodies land.

#include <vector>

#include "desktop/dispatch/dispatch.hpp"

namespace hlvn::dispatch::commands {

std::vector<Command> table();

}  // namespace hlvn::dispatch::commands
