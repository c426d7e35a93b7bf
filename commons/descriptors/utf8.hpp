#pragma once
// UTF-8 checks for texts read from a block library: whether bytes are valid UTF-8, and the code
// points of a valid text.

#include <cstdint>
#include <string_view>

namespace commons::descriptors::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid(std::string_view bytes) noexcept;

// Decodes the code point at `pos` and advances `pos` past it; an ill-formed byte decodes as
// U+FFFD and advances by one.
char32_t next(std::string_view text, std::size_t& pos) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

}  // namespace commons::descriptors::utf8
