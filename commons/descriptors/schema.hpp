#pragma once
// Validation of a parsed JSON document against a draft-07 JSON Schema, with the errors written
// one per line: " at " + the location as a JSON Pointer + ": " + the validator's message + "\n".
// Only the errors of the failing keywords are listed, not the "a property / an item failed"
// entries above them.

#include <string>
#include <string_view>

#include "commons/json/value.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::schema {

// The error lines for `document`; empty when it satisfies `schema`.
std::string check(const json::Value& schema, const json::Value& document);

// Parses `text` and checks it: the JSON reader's message for a syntax error, the error lines
// when the schema is not satisfied, else the parsed document.
Result<json::Value> parse_checked(const json::Value& schema, std::string_view text);

// A schema text embedded in the program; callers keep the value in a function-local static, so
// it is parsed once, on first use. Aborts on a broken text: the embedded texts are fixed.
json::Value parse_embedded(std::string_view text);

// A JSON Pointer segment: "~" as "~0", "/" as "~1".
void append_pointer_segment(std::string& out, std::string_view segment);

}  // namespace commons::descriptors::schema
