#pragma once
// The table of the command bus. Each area declares its own rows beside its bodies
// (desktop/<area>/commands.cpp); the table is their concatenation, and this is the one place
// that lists the areas. Beside it, every event the core pushes to the window, each declared
// beside the code that raises it.

#include <vector>

#include "desktop/dispatch/dispatch.hpp"
#include "desktop/dispatch/event.hpp"

namespace hlvn::dispatch::commands {

std::vector<Command> table();
std::vector<Event> events();

}  // namespace hlvn::dispatch::commands
