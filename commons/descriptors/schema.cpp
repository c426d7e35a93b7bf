#include "commons/descriptors/schema.hpp"

#include <cstdlib>
#include <cstdio>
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
  return description.starts_with("Failed to validate against schema associated with property") ||
         description.starts_with("Failed to validate item #");
}

// The validator's context is "<root>" followed by "[key]" or "[index]" per level.
std::string pointer(const std::vector<std::string>& context) {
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
  for (char c : segment) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
}

std::string check(const json::Value& schema_value, const json::Value& document) {
  // The validator's adapter reads nlohmann::json; member order does not matter to it.
  const nlohmann::json schema_json(schema_value);
  const nlohmann::json doc_json(document);
  std::string out;
  try {
    valijson::Schema schema;
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_json);
    parser.populateSchema(schema_adapter, schema);
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter doc_adapter(doc_json);
    if (validator.validate(schema, doc_adapter, &results)) return out;
    for (const auto& e : results) {
      if (is_parent_entry(e.description)) continue;
      out += " at ";
      out += pointer(e.context);
      out += ": ";
      out += e.description;
      out += '\n';
    }
    if (out.empty()) out = " at : Failed to validate against schema\n";
  } catch (const std::exception& e) {
    out = " at : ";
    out += e.what();
    out += '\n';
  }
  return out;
}

Result<json::Value> parse_checked(const json::Value& schema, std::string_view text) {
  auto doc = json::parse_value(text);
  if (!doc) return err(std::move(doc).error());
  std::string errors = check(schema, doc.value());
  if (!errors.empty()) return err(std::move(errors));
  return std::move(doc).value();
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
