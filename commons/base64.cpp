/*
 * Encodes bytes three at a time into four symbols, and decodes by shifting six bits per symbol
 * into an accumulator that gives up a byte whenever it holds eight. Both decoders run the same
 * strict routine and differ only in the lookup table, which is built at compile time. The URL-safe
 * encoder rewrites the output of the standard one.
 */
#include "commons/base64.hpp"

#include <array>

#include "commons/json/number.hpp"

namespace commons::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using Table = std::array<std::int8_t, 256>;

constexpr Table decode_table(std::string_view alphabet) {
  Table t{};
  // Zero is the value of "A", so the entries must start at -1 for bytes outside the alphabet to be
  // told apart.
  for (auto& x : t) x = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr auto kUrl = decode_table("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
constexpr auto kStandardTable = decode_table(kStandard);

std::string symbol_error(std::string_view what, unsigned char symbol, std::size_t offset) {
  std::string e(what);
  json::append_u64(e, symbol);
  e += ", offset ";
  json::append_u64(e, offset);
  e += '.';
  return e;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kStandard[(v >> 18) & 63]);
    out.push_back(kStandard[(v >> 12) & 63]);
    out.push_back(kStandard[(v >> 6) & 63]);
    out.push_back(kStandard[v & 63]);
  }
  // One or two bytes may be left, and the missing low bits stay zero: "M" (77) gives the values 19
  // and 16, hence "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kStandard[(v >> 18) & 63]);
    out.push_back(kStandard[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kStandard[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string encode_url_nopad(std::span<const std::uint8_t> bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

namespace {

Result<std::string> decode_strict(std::string_view text, const Table& table) {
  // All symbols are checked before the length, so a bad symbol is the fault reported first, and
  // the second loop never meets a -1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (table[c] < 0) return err(symbol_error("Invalid symbol ", c, i));
  }
  // A lone last symbol carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return err(std::string("Invalid input length."));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  // Old bits fall off the top of this unsigned value harmlessly, since at most the low twelve are
  // still needed.
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(ch)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Two or four bits of the last symbol carry nothing; they must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "QQ" decodes to "A", but "QR" leaves 0001 in the low four bits and is refused at offset 1.
    // Empty text has no bits left over, so the subtraction cannot wrap.
    const std::size_t last = text.size() - 1;
    return err(symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace

Result<std::string> decode_url_nopad(std::string_view text) { return decode_strict(text, kUrl); }

Result<std::string> decode_nopad(std::string_view text) { return decode_strict(text, kStandardTable); }

}  // namespace commons::base64
