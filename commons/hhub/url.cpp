/*
 * Builds and parses the texts that address a hub: REST endpoints, the WebSocket URL and stored
 * addresses. endpoint() encodes each segment with encode_segment before the path is set, so
 * separators come only from its own loop. parse_hub_address and hub_address_text are counterparts
 * that leave out port 443, whereas base_url and ws_url write the port in full and format their
 * input without checking it.
 */
#include "commons/hhub/url.hpp"

#include <charconv>

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace commons::hhub {

namespace {

// Explicit ASCII ranges keep the answer independent of the locale.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

Result<std::string> encode_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return err(fmt::format("invalid path segment \"{}\"", segment));
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // The unsigned type matters: a signed byte above 0x7F would give a negative index into kHex. "/"
  // is 0x2F, so it becomes "%2F".
  for (unsigned char c : segment) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> endpoint(std::string_view base_url, std::initializer_list<std::string_view> segments) {
  auto parsed = boost::urls::parse_absolute_uri(base_url);
  // The first parser accepts no fragment, so a base with "#..." gets a second try here; the
  // fragment is removed below.
  if (!parsed) parsed = boost::urls::parse_uri(base_url);
  if (!parsed || !parsed->has_authority()) return err(fmt::format("invalid base URL \"{}\"", base_url));
  std::string path;
  for (std::string_view s : segments) {
    auto encoded = encode_segment(s);
    if (!encoded) return err(std::move(encoded).error());
    path += '/';
    path += *encoded;
  }
  // parsed only views base_url's characters; this copy owns its text and can be edited.
  boost::urls::url url(*parsed);
  url.remove_query();
  url.remove_fragment();
  // The path is already encoded, so it goes in through the encoded setter, which keeps the
  // existing %XX escapes.
  url.set_encoded_path(path.empty() ? std::string_view("/") : std::string_view(path));
  return std::string(url.buffer());
}

std::string ws_url(std::string_view ipv4_address, std::uint16_t port) {
  return fmt::format("wss://{}:{}/v1/ws", ipv4_address, port);
}

bool is_ipv4(std::string_view text) { return !text.empty() && boost::urls::parse_ipv4_address(text).has_value(); }

std::optional<std::uint32_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto address = boost::urls::parse_ipv4_address(text);
  if (!address) return std::nullopt;
  return address->to_uint();
}

std::optional<HubAddress> parse_hub_address(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (!is_ipv4(text)) return std::nullopt;
    return HubAddress{std::string(text), 443};
  }
  const std::string_view ip = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // "70000" fails through ec as out of range for 16 bits, and "80x" fails because parsing stops
  // before the end.
  if (!is_ipv4(ip) || port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return HubAddress{std::string(ip), number};
}

std::string hub_address_text(std::string_view ipv4_address, std::uint16_t port) {
  if (port == 443) return std::string(ipv4_address);
  return fmt::format("{}:{}", ipv4_address, port);
}

std::string base_url(std::string_view ipv4_address, std::uint16_t port) {
  return fmt::format("https://{}:{}", ipv4_address, port);
}

}  // namespace commons::hhub
