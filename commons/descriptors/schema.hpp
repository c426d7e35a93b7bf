#pragma once
// Validation of a parsed JSON document against a draft-07 JSON Schema, with the errors written
// one per line: " at " + the location as a JSON Pointer + ": " + the validator's message + "\n".
// Only the errors of the failing keywords are listed, not the "a property / an item failed"
// entries above them.

#include <memory>
#include <string>
#include <string_view>

#include "commons/json/value.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::schema {

// A schema compiled for validation. Checking is read-only: one instance may serve every thread.
class CompiledSchema {
 public:
  explicit CompiledSchema(const json::Value& schema);
  ~CompiledSchema();
  CompiledSchema(const CompiledSchema&) = delete;
  CompiledSchema& operator=(const CompiledSchema&) = delete;

  // The error lines for `document`; empty when it satisfies the schema.
  std::string check(const json::Value& document) const;
  // Parses `text` and checks it: the JSON reader's message for a syntax error, the error lines
  // when the schema is not satisfied, else the parsed document.
  Result<json::Value> parse_checked(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error lines for `document` against a schema compiled for this one call.
std::string check(const json::Value& schema, const json::Value& document);

// A schema text embedded in the program; callers keep the value in a function-local static, so
// it is parsed once, on first use. Aborts on a broken text: the embedded texts are fixed.
json::Value parse_embedded(std::string_view text);

// A JSON Pointer segment: "~" as "~0", "/" as "~1".
void append_pointer_segment(std::string& out, std::string_view segment);

}  // namespace commons::descriptors::schema
