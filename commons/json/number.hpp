#pragma once
// Every number-to-text and text-to-number form of the JSON layer, in one place. The digits of a
// double come from the base layer's formatter (base/number.hpp), which the language shares.
//
//  * JSON form (records written as JSON, and the found value in reading errors): the shortest
//    digits that read back as the same double; plain positional notation while the decimal
//    exponent lies in -5..20, with ".0" after a whole number (5.0, 0.00001, 1e20 is
//    100000000000000000000.0); otherwise d.ddde-N / d.dddeN, never a "+" (1e21, 1.5e-7).
//    A value that is not finite is written as null.
//  * Diagnostic form (debug texts): the JSON form, with NaN, inf and -inf for the values that
//    are not finite.
//  * Plain form (values shown as text): the same shortest digits, always positional, no
//    exponent, no fraction on a whole number (2, 0.0000001, -0), NaN, inf, -inf.
//  * Integers: decimal, a minus sign before a negative value, nothing else.

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/result.hpp"

namespace commons::json {

void append_i64(std::string& out, std::int64_t v);
void append_u64(std::string& out, std::uint64_t v);
void append_json_double(std::string& out, double v);
void append_debug_double(std::string& out, double v);
void append_plain_double(std::string& out, double v);

std::string json_double(double v);
std::string debug_double(double v);
std::string plain_double(double v);

// Decimal text to a signed 64-bit integer: an optional sign, then ASCII digits only.
enum class ParseIntError : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

// "cannot parse integer from empty string", "invalid digit found in string", ...
std::string_view message(ParseIntError e) noexcept;

Result<std::int64_t, ParseIntError> parse_i64(std::string_view text) noexcept;

}  // namespace commons::json
