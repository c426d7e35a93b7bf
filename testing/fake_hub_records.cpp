/*
 * Parses JSON text into the shape a caller needs and looks items up by id, holding no state and
 * taking no lock, so callers must guard any shared list they pass in.
 */
#include "testing/fake_hub_records.hpp"

#include <stdexcept>
#include <string>

#include "testing/fake_hub.hpp"

namespace halvane::testing::records {

namespace json = commons::json;

json::Value array_from(std::string_view text, std::string_view what) {
  auto v = json::parse_value(text);
  if (!v || !v->is_array()) throw std::invalid_argument(std::string(what) + ": not a JSON array");
  return std::move(v).value();
}

std::optional<json::Value> object_body(const LoggedRequest& r) {
  auto v = json::parse_value(r.body);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(v).value();
}

std::optional<std::size_t> find(const json::Value& list, const json::Value& id) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Entries that are no object or lack "i" are skipped. JSON numbers compare by value, so 3
    // matches whether it is stored as signed or unsigned.
    if (list[k].is_object() && list[k].contains("i") && list[k]["i"] == id) return k;
  }
  return std::nullopt;
}

Reply problem(unsigned status, std::string_view detail) {
  return Reply{status, FakeHub::problem_body(status, 9, detail)};
}

}  // namespace halvane::testing::records
