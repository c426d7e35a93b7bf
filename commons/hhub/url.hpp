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

}  // namespace commons::hhub
