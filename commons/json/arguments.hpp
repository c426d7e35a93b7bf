#pragma once
// The arguments of a command call as the studio reads them from the call's JSON text.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace commons::json {

// Command arguments: one JSON value like parse_value, except that a member of the top-level
// object whose value holds what the reader cannot take (a number out of range, a lone surrogate
// escape) does not fail the text. Such a member reads as null and is listed in `faults` with the
// reader's description of its first fault, without a position; of a repeated key the last
// value counts. Faults in a value that is not an object are passed over. Syntax errors and the
// nesting limit fail the whole text.
struct Arguments {
  Value value;
  std::map<std::string, std::string, std::less<>> faults;  // key -> description
};
Result<Arguments> parse_arguments(std::string_view text);

}  // namespace commons::json
