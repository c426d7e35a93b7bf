/*
 * Compiles JSON schemas with valijson and reports a document's violations as lines of text. A
 * CompiledSchema is filled once and then only read: parse_checked parses the text and passes the
 * value to check, which makes its own validator and result list per call. An empty string means
 * the document passed, so every failure has to produce some text, including a schema that did not
 * compile.
 */
#include "commons/descriptors/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace commons::descriptors::schema {

namespace {

// The entries that only say that something below them failed; the failures below are listed
// on their own.
bool is_parent_entry(std::string_view description) {
  // Matches the wording of valijson's messages; under other wording these entries would appear as
  // lines of their own.
  return description.starts_with("Failed to validate against schema associated with property") ||
         description.starts_with("Failed to validate item #");
}

// The validator's context is "<root>" followed by "[key]" or "[index]" per level.
std::string pointer(const std::vector<std::string>& context) {
  // The context <root>, [inputs], [0], [a/b] becomes /inputs/0/a~1b. The root alone gives an empty
  // pointer, so its line starts with " at : ".
  std::string out;
  for (std::size_t i = 0; i < context.size(); ++i) {
    std::string_view seg = context[i];
    if (i == 0 && seg == "<root>") continue;
    if (seg.size() >= 2 && seg.front() == '[' && seg.back() == ']') seg = seg.substr(1, seg.size() - 2);
    out.push_back('/');
    append_pointer_segment(out, seg);
  }
  return out;
}

}  // namespace

void append_pointer_segment(std::string& out, std::string_view segment) {
  // One pass over the input, so the ~ written as part of an escape is not escaped again.
  for (char c : segment) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out.push_back(c);
  }
}

struct CompiledSchema::Impl {
  valijson::Schema schema;
  std::string broken;  // why the schema could not be compiled
};

CompiledSchema::CompiledSchema(const json::Value& schema_value) : impl_(std::make_unique<Impl>()) {
  // The validator's adapter reads nlohmann::json; member order does not matter to it.
  const nlohmann::json schema_json(schema_value);
  try {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(schema_json);
    parser.populateSchema(adapter, impl_->schema);
  } catch (const std::exception& e) {
    // Kept rather than thrown; each later check returns this text as its error line.
    impl_->broken = e.what();
  }
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
CompiledSchema::~CompiledSchema() = default;

std::string CompiledSchema::check(const json::Value& document) const {
  std::string out;
  if (!impl_->broken.empty()) return " at : " + impl_->broken + "\n";
  const nlohmann::json doc_json(document);
  try {
    // With strong types the string "5" does not pass as a number.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter doc_adapter(doc_json);
    if (validator.validate(impl_->schema, doc_adapter, &results)) return out;
    for (const auto& e : results) {
      if (is_parent_entry(e.description)) continue;
      out += " at ";
      out += pointer(e.context);
      out += ": ";
      out += e.description;
      out += '\n';
    }
    // Reached when only parent entries were reported; an empty result would read as success.
    if (out.empty()) out = " at : Failed to validate against schema\n";
  } catch (const std::exception& e) {
    // Replaces any lines gathered before the exception.
    out = " at : ";
    out += e.what();
    out += '\n';
  }
  return out;
}

Result<json::Value> CompiledSchema::parse_checked(std::string_view text) const {
  auto doc = json::parse_value(text);
  if (!doc) return err(std::move(doc).error());
  std::string errors = check(doc.value());
  if (!errors.empty()) return err(std::move(errors));
  return std::move(doc).value();
}

std::string check(const json::Value& schema, const json::Value& document) {
  return CompiledSchema(schema).check(document);
}

json::Value parse_embedded(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) {
    std::fprintf(stderr, "embedded schema does not parse: %s\n", v.error().c_str());
    std::abort();
  }
  return std::move(v).value();
}

}  // namespace commons::descriptors::schema
