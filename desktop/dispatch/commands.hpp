#pragma once
// The table of the command bus. Each area declares its own rows beside its bodies
// (desktop/<area>/commands.cpp); the table is their concatenation, and this is the one place
// that lists the areas.

#include <vector>

#include "desktop/dispatch/dispatch.hpp"

namespace hlvn::dispatch::commands {

std::vector<Command> table();

}  // namespace hlvn::dispatch::commands
