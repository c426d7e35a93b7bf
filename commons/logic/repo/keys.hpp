#pragma once
// Store keys of a hub's logic configuration: "hhub/" + hub id + "/logic/" + kind + "/" + id.
// Ids and hub ids go into the keys unchanged.

#include <string>
#include <string_view>

namespace commons::logic::repo::keys {

inline constexpr std::string_view kRoomsPart = "logic/rooms/";
inline constexpr std::string_view kBlocksPart = "logic/blocks/";
inline constexpr std::string_view kLinksPart = "logic/links/";

// "hhub/" + hub id + "/" + part.
inline std::string hub_key(std::string_view hhub_id, std::string_view part, std::string_view id = {}) {
  std::string key;
  key.reserve(6 + hhub_id.size() + part.size() + id.size());
  key += "hhub/";
  key += hhub_id;
  key += '/';
  key += part;
  key += id;
  return key;
}

// Every key of the hub's rooms, blocks and links begins with this.
inline std::string logic_prefix(std::string_view hhub_id) { return hub_key(hhub_id, "logic/"); }

}  // namespace commons::logic::repo::keys
