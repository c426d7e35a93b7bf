#pragma once
// The rows of the command table for this area (the table concatenates every area's rows).

#include <vector>

#include "desktop/dispatch/dispatch.hpp"

namespace hlvn::session::commands {

std::vector<dispatch::Command> rows();

}  // namespace hlvn::session::commands
