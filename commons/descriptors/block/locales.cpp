/*
 * Checks one locale file's text against an embedded schema, then reads the checked value into the
 * records a block descriptor holds.
 */
#include "commons/descriptors/block/locales.hpp"

#include <nlohmann/json.hpp>

#include "commons/descriptors/schema.hpp"

namespace commons::descriptors::block::locales {

const json::Value& LOCALES_SCHEMA() {
  static const json::Value schema = schema::parse_embedded(
#include "commons/descriptors/block/locales_schema.inc"
  );
  return schema;
}

Result<LogicBlockLocales> validate_locales(std::string_view text) {
  // Compiled on the first call and shared by all later ones.
  static const schema::CompiledSchema compiled(LOCALES_SCHEMA());
  auto doc = compiled.parse_checked(text);
  if (!doc) return err(std::move(doc).error());
  return json::from_value<LogicBlockLocales>(doc.value());
}

}  // namespace commons::descriptors::block::locales
