// The text natives (rows 14 to 24 of the native table). Every length, position and comparison
// is in bytes; nothing is decoded as characters.

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/number.hpp"
#include "halang/core/builtins.hpp"
#include "halang/core/limits.hpp"

namespace halang::core {

namespace {

// Measures, joins, trims, counts, replaces, formats, splits and parses script texts. Each native
// first checks argument count, pointers and kinds, then delivers its result through `ret` and its
// outcome as a status. Results of known size go through `make_text`, which applies the cap and the
// charge before allocating; formatting grows a string and checks the cap as it goes. Searches
// share `find_text`, and both number natives share `parse_number`. Only splitting keeps state
// between calls, in a SplitIterator that `str_split` creates and `str_split_next` advances.
constexpr Status kOk = status::kOk;
constexpr Status kBad = status::kBadArgument;

// At least `need` arguments and, when one is needed, a non-null array. Callers test this before
// they read `args[0]`.
bool have(std::uint8_t argc, const Value* args, std::uint8_t need) { return argc >= need && (need == 0 || args); }

// Space and the control bytes 9 to 13 (tab to carriage return). Bytes from 128 up fail both tests
// whether char is signed or not.
bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

constexpr Status kBudget = status::kBudget;
constexpr std::size_t kSearchWeight = 4;

// The first place of `sub` in `s` at or after `pos`, or npos. Linear in the bytes searched
// whatever the texts (the C library's two-way search); its worst case runs at about a byte per
// nanosecond, so a search is charged as four times the bytes it scans (`kSearchWeight`).
std::size_t find_text(std::string_view s, std::string_view sub, std::size_t pos) {
  // Without this, `s.size() - pos` below would wrap to a huge length.
  if (pos > s.size()) return std::string_view::npos;
  // An empty `sub` is found where the search starts, even at the very end of `s`.
  if (sub.empty()) return pos;
  const void* at = ::memmem(s.data() + pos, s.size() - pos, sub.data(), sub.size());
  // The offset counts from the start of `s`, not from `pos`, so callers can use it directly in the
  // whole text.
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
}

// Builds a text of a known size; refuses sizes over the text cap.
Status make_text(std::size_t size, Value* ret, auto&& fill) {
  if (size > current_limits().text_cap) return status::kSizeCap;
  if (!charge_work(size)) return kBudget;
  TextRep* rep = TextRep::make_uninitialized(size);
  fill(rep->data);
  *ret = Value::adopt_text(rep);
  return kOk;
}

// Created once, on first use, and kept for the life of the process, so that parsing does not
// depend on the locale the process has set.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// A '.' anywhere selects the double form, so "1e5" is refused as an integer while "1.0e5" gives
// 100000.0.
std::optional<Value> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.find('.') == std::string_view::npos) {
    // Integer: an optional '-', one or more digits, nothing else, within 64 bits.
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    if (text[0] != '-' && (text[0] < '0' || text[0] > '9')) return std::nullopt;
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // `p` short of the end means trailing bytes, as in "12a"; `ec` reports a lone "-" or a value
    // beyond 64 bits, such as 9223372036854775808.
    if (ec != std::errc() || p != end) return std::nullopt;
    return Value::from_int(v);
  }
  // Double: the standard text-to-double form in the "C" locale, covering the whole text.
  const std::string copy(text);
  char* end = nullptr;
  const double d = strtod_l(copy.c_str(), &end, c_locale());
  // Refuses trailing bytes and texts without a number, such as "."; a NUL inside the text also
  // stops the parse early and fails here.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return Value::from_double(d);
}

namespace natives {

Status str_len(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret || !args[0].is_string()) return kBad;
  ret->set_int(static_cast<std::int64_t>(args[0].as_string().size()));
  return kOk;
}

// The first pass checks kinds and sums sizes, so the second can copy without checks into storage
// of exactly the right size.
Status str_concat(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  std::size_t size = 0;
  for (std::uint8_t i = 0; i < argc; ++i) {
    if (!args[i].is_string()) return kBad;
    size += args[i].as_string().size();
  }
  return make_text(size, ret, [&](char* out) {
    for (std::uint8_t i = 0; i < argc; ++i) {
      const std::string_view s = args[i].as_string();
      out = std::copy(s.begin(), s.end(), out);
    }
  });
}

Status str_trim(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret || !args[0].is_string()) return kBad;
  std::string_view s = args[0].as_string();
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  // The charge is for the untrimmed text, because the scan may have crossed all of it even when
  // little is left to copy.
  if (!charge_work(args[0].as_string().size())) return kBudget;
  *ret = Value::from_string(s);
  return kOk;
}

Status str_count(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 2) || argc > 4 || !ret) return kBad;
  if (!args[0].is_string() || !args[1].is_string()) return kBad;
  if ((argc > 2 && !args[2].is_int()) || (argc > 3 && !args[3].is_int())) return kBad;
  const std::string_view s = args[0].as_string();
  const std::string_view sub = args[1].as_string();
  const auto len = static_cast<std::int64_t>(s.size());
  // Positions outside the text move to its nearest end; a negative one means 0, not a distance
  // from the end.
  auto clamp = [len](std::int64_t v) { return v < 0 ? 0 : (v > len ? len : v); };
  const std::int64_t start = argc > 2 ? clamp(args[2].as_int()) : 0;
  const std::int64_t end = argc > 3 ? clamp(args[3].as_int()) : len;
  if (end < start) {
    ret->set_int(0);
    return kOk;
  }
  if (sub.empty()) {
    // An empty text fits before each byte of the range and after its last: 4 places in "abc".
    ret->set_int(end - start + 1);
    return kOk;
  }
  if (!charge_work(kSearchWeight * static_cast<std::size_t>(end - start) + sub.size())) return kBudget;
  std::int64_t count = 0;
  std::size_t pos = static_cast<std::size_t>(start);
  for (;;) {
    // Cutting the text at `end` keeps a match from reaching past the range, while positions still
    // count from the start of the whole text.
    const std::size_t at = find_text(s.substr(0, static_cast<std::size_t>(end)), sub, pos);
    if (at == std::string_view::npos || at + sub.size() > static_cast<std::size_t>(end)) break;
    ++count;
    // Continuing behind the match keeps matches from overlapping: "aa" occurs twice in "aaaa", at
    // 0 and 2.
    pos = at + sub.size();
  }
  ret->set_int(count);
  return kOk;
}

Status str_replace(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 3) || argc > 4 || !ret) return kBad;
  if (!args[0].is_string() || !args[1].is_string() || !args[2].is_string()) return kBad;
  // A limit of 0 is allowed and replaces nothing in a non-empty text; a negative one is refused.
  if (argc == 4 && (!args[3].is_int() || args[3].as_int() < 0)) return kBad;
  const std::string_view s = args[0].as_string();
  const std::string_view from = args[1].as_string();
  const std::string_view to = args[2].as_string();
  const std::uint64_t limit = argc == 4 ? static_cast<std::uint64_t>(args[3].as_int()) : UINT64_MAX;
  if (s.empty()) {
    *ret = Value::from_string(from.empty() ? to : std::string_view());
    return kOk;
  }
  if (from.empty()) {
    // `to` goes before every byte and once after the last, the first `limit` places only.
    const std::uint64_t places = std::min<std::uint64_t>(s.size() + 1, limit);
    const std::size_t size = s.size() + static_cast<std::size_t>(places) * to.size();
    // Dividing the cap avoids a product that could wrap. The size computed above is used only once
    // this has passed, and `make_text` then checks the total with the bytes of `s` included.
    if (to.size() != 0 && places > current_limits().text_cap / to.size()) return status::kSizeCap;
    return make_text(size, ret, [&](char* out) {
      // The loop runs one step past the last byte for the closing place: "ab" with "-" gives
      // "-a-b-", or "-a-b" with a limit of 2.
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < places) out = std::copy(to.begin(), to.end(), out);
        if (i < s.size()) *out++ = s[i];
      }
    });
  }
  // Left to right, non-overlapping; first count the places, then build the text once.
  if (!charge_work(kSearchWeight * s.size() + from.size())) return kBudget;
  std::size_t hits = 0;
  for (std::size_t pos = 0; hits < limit; ++hits) {
    const std::size_t at = find_text(s, from, pos);
    if (at == std::string_view::npos) break;
    pos = at + from.size();
  }
  // Cannot wrap: the hits do not overlap, so together they cover at most `s`.
  const std::size_t kept = s.size() - hits * from.size();
  // Tests the final size without multiplying: with a cap of 100, 40 kept bytes and a 7-byte `to`,
  // 60 / 7 allows 8 hits (96 bytes) and refuses 9. The `min` stops the subtraction from wrapping
  // when the kept bytes alone exceed the cap.
  if (to.size() != 0 && hits > (current_limits().text_cap - std::min(kept, current_limits().text_cap)) / to.size())
    return status::kSizeCap;
  return make_text(kept + hits * to.size(), ret, [&](char* out) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < hits; ++i) {
      // Repeats the searches of the counting loop from the same positions, so each one succeeds
      // and no list of places has to be stored.
      const std::size_t at = find_text(s, from, pos);
      out = std::copy(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(at), out);
      out = std::copy(to.begin(), to.end(), out);
      pos = at + from.size();
    }
    // Copies what follows the last hit, or the whole text when there was none.
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end(), out);
  });
}

Status str_is_number(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret || !args[0].is_string()) return kBad;
  if (!charge_work(args[0].as_string().size())) return kBudget;
  // True for exactly the texts that `str_number` converts, as both ask `parse_number`.
  ret->set_bool(parse_number(args[0].as_string()).has_value());
  return kOk;
}

Status str_number(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret || !args[0].is_string()) return kBad;
  if (!charge_work(args[0].as_string().size())) return kBudget;
  auto n = parse_number(args[0].as_string());
  // A text that is not a number is an error here, so scripts can ask `str_is_number` first.
  if (!n) return kBad;
  *ret = std::move(*n);
  return kOk;
}

namespace {
void append_value_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::String:
      out.append(v.as_string());
      break;
    case ValueKind::Int: {
      // The longest 64-bit integer takes 20 characters, a sign and 19 digits. `to_chars` writes no
      // NUL, hence the append up to `r.ptr`.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      break;
    }
    case ValueKind::Double:
      // Fixed notation with six digits after the point, as "%f" in the "C" locale.
      base::number::append_fixed(out, v.as_double());
      break;
    case ValueKind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case ValueKind::Object:
      // An object has no text form here; a single space stands in its place.
      out.push_back(' ');
      break;
  }
}
}  // namespace

Status str_fmt(std::uint8_t argc, Value* args, Value* ret, void*) {
  // At least one value must follow the format, so a format without placeholders is refused.
  if (!have(argc, args, 2) || !ret || !args[0].is_string()) return kBad;
  const std::string_view f = args[0].as_string();
  std::size_t placeholders = 0;
  for (std::size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == '{' && f[i + 1] == '}') {
      ++placeholders;
      // Steps over the '}' so that this count finds the same places as the search below: "{{}}"
      // holds one placeholder and formats 5 as "{5}".
      ++i;
    }
  if (placeholders != static_cast<std::size_t>(argc - 1)) return kBad;
  // The output is at most the format and the arguments' texts (a number's text is short).
  std::size_t bound = f.size();
  // 400 covers the longest non-text argument: a double near the type's maximum has 309 digits
  // before the point, and sign, point and six decimals bring it to 317.
  for (std::uint8_t i = 1; i < argc; ++i) bound += args[i].is_string() ? args[i].as_string().size() : 400;
  if (!charge_work(f.size() + bound)) return kBudget;
  const std::size_t cap = current_limits().text_cap;
  std::string out;
  out.reserve(std::min(bound, cap));
  std::size_t k = 1;
  for (std::size_t i = 0; i < f.size();) {
    const std::size_t at = find_text(f, "{}", i);
    const std::size_t run = (at == std::string_view::npos ? f.size() : at) - i;
    // `out` is within the cap at the top of each round, so the subtraction cannot wrap.
    if (run > cap - out.size()) return status::kSizeCap;
    out.append(f.substr(i, run));
    if (at == std::string_view::npos) break;
    // `k` stays below `argc` because the placeholders were matched to the arguments above.
    append_value_text(out, args[k++]);
    if (out.size() > cap) return status::kSizeCap;
    // Only the format is searched, so a "{}" inside an inserted text is left as it is.
    i = at + 2;
  }
  *ret = Value::from_string(out);
  return kOk;
}

namespace {
// Restores the type behind the untyped pointer that `Any` holds, so that the iterator's destructor
// runs.
void destroy_split(void* p) noexcept { delete static_cast<SplitIterator*>(p); }
}  // namespace

Status str_split(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 2) || !ret || !args[0].is_string() || !args[1].is_string()) return kBad;
  // An empty separator would yield empty parts forever.
  if (args[1].as_string().empty()) return kBad;
  if (!charge_work(args[0].as_string().size() + args[1].as_string().size())) return kBudget;
  // `Any::make` takes over the iterator, and destroys it through `destroy_split` if it cannot make
  // the object.
  auto* it = new SplitIterator{ObjectText(args[0].as_string()), ObjectText(args[1].as_string()), 0, false};
  *ret = Value::adopt_object(Any::make(AnyUnderlyingType::SplitIterator, it, &destroy_split));
  return kOk;
}

Status str_split_has_next(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  const SplitIterator* it = args[0].split_iterator();
  if (!it) return kBad;
  // `done` is set only when the last part is handed out, so even an empty text has one part, an
  // empty one.
  ret->set_bool(!it->done);
  return kOk;
}

Status str_split_next(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  SplitIterator* it = args[0].split_iterator();
  if (!it) return kBad;
  // Past the end the result is an empty text with success, the same as an empty part; only
  // `str_split_has_next` tells them apart.
  if (it->done) {
    *ret = Value::from_string({});
    return kOk;
  }
  const std::string_view text = it->text;
  const std::size_t at = find_text(text, it->separator, it->position);
  // The bytes this step passed over: up to and including the separator, or to the end of the text.
  const std::size_t scanned = (at == std::string_view::npos ? text.size() : at + it->separator.size()) - it->position;
  // Charged after the search, when its length is known, with one unit per byte on top of the
  // search weight. On failure the position has not moved.
  if (!charge_work((kSearchWeight + 1) * scanned)) return kBudget;
  if (at == std::string_view::npos) {
    *ret = Value::from_string(text.substr(it->position));
    it->done = true;
  } else {
    *ret = Value::from_string(text.substr(it->position, at - it->position));
    // After a trailing separator this equals the text's size, and the next call yields a final
    // empty part: "a,b," splits into "a", "b" and "".
    it->position = at + it->separator.size();
  }
  return kOk;
}

}  // namespace natives
}  // namespace halang::core
