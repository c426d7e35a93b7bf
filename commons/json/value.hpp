#pragma once
// The parsed JSON value (nlohmann::ordered_json: members in document order, unsigned, signed
// and float numbers apart) with its own reader and writer. Values are read by the same pull
// reader as records (same syntax texts, positions, UTF-8 check and nesting limit) and written by
// the record writer: never with dump(), which writes 1e+21 and throws on invalid UTF-8.
//
// This header only declares: a unit that holds, builds or looks into values includes
// <nlohmann/json.hpp> itself. Command arguments are in commons/json/arguments.hpp.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commons/json/json.hpp"

namespace commons::json {

// An integer written without fraction or exponent that does not fit 64 bits keeps the digits it
// was written with, so that readers name it as written ("invalid value: integer
// `99999999999999999999`, expected u32"), f64 readers take its nearest double and the writer
// writes it back unchanged. nlohmann has no such number kind: it is held as a binary value of
// this subtype, which nothing else in the studio makes.
inline constexpr std::uint64_t kWideIntegerSubtype = 0x57;
Value wide_integer(std::string_view digits);
bool is_wide_integer(const Value& v) noexcept;
// The digits of a wide integer ("" for any other value).
std::string_view wide_integer_digits(const Value& v) noexcept;

// One JSON value from text: command arguments, stored texts, imported files. A key repeated in
// one object keeps its first place and takes its last value.
Result<Value> parse_value(std::string_view text);
Result<Value> parse_value(std::span<const std::uint8_t> bytes);

// The value at the reader's place, by the same rules.
inline bool read_value(Reader& r, Value& out) { return detail::read_any(r, out); }

// Compact JSON text of a value: members in their order, floats in the JSON number form, null
// for a float that is not finite, invalid UTF-8 in strings written as U+FFFD.
void write_value(Writer& w, const Value& v);
std::string write_value(const Value& v);

}  // namespace commons::json
