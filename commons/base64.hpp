#pragma once
// Base64 (RFC 4648): encoding with the standard alphabet and "=" padding (firmware images sent
// to the hub), strict decoding of the standard alphabet without padding (firmware images from the
// firmware server), and the URL- and file-safe alphabet without padding: encoding (signatures of
// block scripts) and strict decoding (the claims of a hub token).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commons/result.hpp"

namespace commons::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), no padding.
std::string encode_url_nopad(std::span<const std::uint8_t> bytes);

// The URL-safe alphabet ("-" and "_"), no padding. Refused: any other byte, "=" included
// ("Invalid symbol 61, offset 4."), a length that leaves a lone last symbol ("Invalid input
// length."), and a last symbol whose unused low bits are not zero ("Invalid last symbol 66,
// offset 3.").
Result<std::string> decode_url_nopad(std::string_view text);

// The standard alphabet ("+" and "/"), no padding, refused as decode_url_nopad refuses: "=" is
// "Invalid symbol 61, offset N.", "-" and "_" are invalid symbols too.
Result<std::string> decode_nopad(std::string_view text);

}  // namespace commons::base64
