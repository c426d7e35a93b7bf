#pragma once
// The hub's endpoint URLs. A REST call copies the session's base URL and replaces its whole path
// with the call's path, given as segments: every segment is encoded as one path segment
// (unreserved characters kept, every other byte written as %XX), so an identifier can never add
// a segment or climb out of its own ("a/b" is sent as "a%2Fb"). The dot segments "." and ".."
// are refused before any request is made.
//
//   auto url = hhub::endpoint(session.get_url(), {"v1", "modules", module_id});
//   // "https://10.0.0.5:8443/v1/modules/abc%20def"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result.hpp"

namespace commons::hhub {

// One path segment, percent-encoded; "." and ".." (and an empty segment) are refused with
// "invalid path segment \"..\"".
Result<std::string> encode_segment(std::string_view segment);

// The base URL with its path (and any query or fragment) replaced by the encoded segments.
// Scheme, host and port stay. Fails for a base that is no absolute URL, or a refused segment.
Result<std::string> endpoint(std::string_view base_url, std::initializer_list<std::string_view> segments);

// "wss://<address>:<port>/v1/ws": the hub's WebSocket URL for an IPv4 address in dotted form.
std::string ws_url(std::string_view ipv4_address, std::uint16_t port);

// An IPv4 address in strict dotted-decimal form: exactly four numbers from 0 to 255 separated by
// dots, no leading zeros, nothing before or after. Host names and IPv6 addresses are refused.
bool is_ipv4(std::string_view text);
// The address of that form as a number, the first part most significant; none for any other text.
std::optional<std::uint32_t> ipv4_number(std::string_view text);

// A stored hub address: "<IPv4>" (port 443) or "<IPv4>:<port>"; none for anything else.
struct HubAddress {
  std::string ip;
  std::uint16_t port = 443;
};
std::optional<HubAddress> parse_hub_address(std::string_view text);
// How an address is stored: the IPv4 text alone for port 443, else "<IPv4>:<port>".
std::string hub_address_text(std::string_view ipv4_address, std::uint16_t port);

// "https://<address>:<port>": the REST base URL of a hub on the local network.
std::string base_url(std::string_view ipv4_address, std::uint16_t port);

}  // namespace commons::hhub
