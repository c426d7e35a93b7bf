#pragma once
// Indented JSON text of a value, for files a person reads and edits (the block editor's saved
// definitions and texts).

#include <string>

#include "commons/json/value.hpp"

namespace commons::json {

// Two-space indented text, one member or element per line, members in their order, "[]" and "{}"
// when empty; scalars as write_value writes them.
std::string write_pretty(const Value& value);

}  // namespace commons::json
