#pragma once
// What the fake hub's in-memory lists share: reading a request's JSON object body, a list given
// as JSON text, the position of the item with an id, and a problem reply.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"

namespace halvane::testing {

struct LoggedRequest;
struct Reply;

namespace records {

// A JSON array from its text; throws std::invalid_argument naming `what` for anything else.
commons::json::Value array_from(std::string_view text, std::string_view what);
// The request's body when it is a JSON object.
std::optional<commons::json::Value> object_body(const LoggedRequest& r);
// The position of the first object of the list whose "i" equals `id`.
std::optional<std::size_t> find(const commons::json::Value& list, const commons::json::Value& id);
// `status` with a problem record carrying `detail`.
Reply problem(unsigned status, std::string_view detail);

}  // namespace records
}  // namespace halvane::testing
