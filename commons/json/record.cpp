// The two drivers of a record description (over JSON text, over a parsed value), the writers,
// the diagnostic text, and the scalar readers they share.

#include <charconv>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"

namespace commons::json {

namespace {

// The prefix stays outside the quotes: "duplicate field " and "id" give "duplicate field `id`",
// and an empty prefix gives the quoted name alone.
std::string backquoted(std::string_view prefix, std::string_view name) {
  std::string s(prefix);
  s.push_back('`');
  s.append(name);
  s.push_back('`');
  return s;
}

// `expected` is appended as it stands and ends the text, so a caller may pass "" and go on writing
// after ", expected ", as in_sequence() does.
std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  append_u64(s, n);
  s.append(", expected ");
  s.append(expected);
  return s;
}

// Surplus elements of held content: "invalid length 13, expected 12 elements in sequence".
std::string in_sequence(std::size_t size, std::size_t n) {
  std::string e = invalid_length(size, "");
  append_u64(e, n);
  e += n == 1 ? " element in sequence" : " elements in sequence";
  return e;
}

// Which fields a read has met so far.
class SeenSet {
 public:
  // Up to 128 fields fit in the two words of small_, so a usual record needs no allocation. Above
  // that, big_ is sized here once, and its being non-empty is what test() and set() go by. Both
  // need an index below n.
  explicit SeenSet(std::size_t n) {
    if (n > 128) big_.assign(n, false);
  }
  // In the small form the index splits into word and bit: field 70 is word 1, bit 6.
  bool test(std::size_t i) const { return big_.empty() ? (small_[i >> 6] >> (i & 63)) & 1 : big_[i]; }
  void set(std::size_t i) {
    if (big_.empty()) {
      small_[i >> 6] |= std::uint64_t{1} << (i & 63);
    } else {
      big_[i] = true;
    }
  }

 private:
  std::uint64_t small_[2] = {0, 0};
  std::vector<bool> big_;
};

using Members = std::vector<std::pair<const std::string, Value>>;

// The cast relies on the object type being derived from this vector of pairs, which keeps members
// in insertion order and reachable by index. get_ref() throws for a value that is no object, so
// check is_object() first.
const Members& members(const Value& v) { return static_cast<const Members&>(v.get_ref<const Value::object_t&>()); }

// The value as the text reader reads a number; false for a value that is no number.
bool as_number(const Value& v, Number& n) {
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      n.kind = Number::Kind::Unsigned;
      n.u = v.get<std::uint64_t>();
      return true;
    case Value::value_t::number_integer:
      // The stored type decides the kind, not the sign: a value set from a signed 5 comes out as
      // Signed with i = 5. read_int() sorts by sign itself.
      n.kind = Number::Kind::Signed;
      n.i = v.get<std::int64_t>();
      return true;
    case Value::value_t::number_float:
      n.kind = Number::Kind::Float;
      n.f = v.get<double>();
      return true;
    default:
      // A wide integer is not stored as one of the number types above, so it needs its own test.
      // Only `digits` is filled for it; `f` is left untouched.
      if (!is_wide_integer(v)) return false;
      n.kind = Number::Kind::Wide;
      n.digits = wide_integer_digits(v);
      return true;
  }
}

// "string \"abc\"", "integer `5`", ...; masked: the kind alone ("a string", "an integer").
std::string describe_value(const Value& v, bool masked = false) {
  // Numbers go first so that a wide integer is described as an integer and does not fall into the
  // switch, which would name it after the type it is stored as.
  if (Number n; as_number(v, n)) return describe(n, masked);
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      if (masked) return "a boolean";
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::string: {
      if (masked) return "a string";
      std::string s = "string ";
      append_debug_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case Value::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Applies what an absent field gets once the fields that were given are read; fails for an
// absent required field. In the positional form an optional field must be there too (as null).
template <class Fail>
bool fill_absent(const RecordDesc& d, char* base, std::size_t i, bool positional, Fail&& fail) {
  // `fail` gets the index of the field, builds the caller's message and returns false, which
  // becomes the result here. This lets the text and value drivers share the rules while reporting
  // errors in their own ways.
  const FieldDesc& f = d.fields[i];
  switch (f.presence) {
    case Presence::Required:
      return fail(i);
    case Presence::Optional:
      if (positional) return fail(i);
      f.ops->reset(base + f.offset);
      return true;
    case Presence::Default:
      // Without a make_default the field keeps whatever the object already holds.
      if (f.make_default) f.make_default(base + f.offset);
      return true;
  }
  return true;
}

}  // namespace

namespace {

// Keys are short: compared in place, without a call to memcmp for each field tried.
bool same_key(const std::string& field, std::string_view key) noexcept {
  const std::size_t n = key.size();
  if (field.size() != n) return false;
  const char* a = field.data();
  const char* b = key.data();
  if (n >= 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    // For 11 bytes the loop compares bytes 0 to 7 and the tail bytes 3 to 10, so no byte-wise rest
    // is needed. The bound keeps both loads inside the strings, and memcpy makes them valid at any
    // alignment.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    // The last eight bytes, overlapping what was compared.
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  // Below eight bytes there is no full word to load, so the bytes are compared singly; two empty
  // keys are equal.
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Tries the hinted field first, then all fields from the start. A hint equal to the field count,
// as left after the last field, is allowed and merely skips the first try. Gives -1 for an unknown
// key.
int RecordDesc::find(std::string_view key, std::size_t hint) const noexcept {
  const std::size_t n = fields.size();
  if (hint < n && same_key(fields[hint].key, key)) return static_cast<int>(hint);
  for (std::size_t i = 0; i < n; ++i) {
    if (same_key(fields[i].key, key)) return static_cast<int>(i);
  }
  return -1;
}

// Has to run after the name and all fields are set, as the count goes into the text: a name
// "Point" with two fields gives "struct Point" for type errors and "struct Point with 2 elements"
// for length errors.
void RecordDesc::finish() {
  expecting = "struct " + name;
  positional = expecting + " with ";
  append_u64(positional, fields.size());
  positional += fields.size() == 1 ? " element" : " elements";
}

// The result points into `variants`; the first match wins, and null means that no variant has this
// value.
const EnumDesc::Variant* EnumDesc::by_value(std::int64_t v) const noexcept {
  for (const auto& x : variants)
    if (x.value == v) return &x;
  return nullptr;
}

const EnumDesc::Variant* EnumDesc::by_json(std::string_view j) const noexcept {
  for (const auto& x : variants)
    if (x.json == j) return &x;
  return nullptr;
}

// Needs the full list of variants. One gives "`a`", two give "`a` or `b`", three give "one of `a`,
// `b`, `c`"; the text ends up in unknown_variant().
void EnumDesc::finish() {
  expected.clear();
  if (variants.size() == 1) {
    expected = backquoted("", variants[0].json);
  } else if (variants.size() == 2) {
    expected = backquoted("", variants[0].json) + " or " + backquoted("", variants[1].json);
  } else if (variants.empty()) {
    expected = "no variants";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += backquoted("", variants[i].json);
    }
  }
}

namespace detail {
namespace {

// A secret field is read masked: an error about it never shows what stood in its place.
bool read_field(Reader& r, const FieldDesc& f, void* p) {
  if (!f.secret) return f.ops->read_text(r, p);
  // The old setting is kept and put back, not simply cleared: inside an outer secret the mask must
  // stay on for the fields that follow. It is put back on failure too; the error text has been
  // built by then.
  const bool was = r.set_masked(true);
  const bool ok = f.ops->read_text(r, p);
  r.set_masked(was);
  return ok;
}

bool read_field(const Value& v, const FieldDesc& f, void* p, ValueCtx& ctx) {
  if (!f.secret) return f.ops->read_value(v, p, ctx);
  // The same masking as over text, with the flag held in the context instead of the reader.
  const bool was = std::exchange(ctx.masked, true);
  const bool ok = f.ops->read_value(v, p, ctx);
  ctx.masked = was;
  return ok;
}

}  // namespace

// ---- records over JSON text -------------------------------------------------------------------

bool read_record(Reader& r, const RecordDesc& d, void* obj) {
  // The next byte chooses the form: '{' reads by key, '[' by position if the record allows it, and
  // all else is a type error. Fields are written straight into the object, so a failed read may
  // leave it partly filled.
  char* base = static_cast<char*>(obj);
  const std::size_t n = d.fields.size();
  const int c = r.peek();
  if (c == '{') {
    if (!r.begin_object()) return false;
    SeenSet seen(n);
    std::size_t hint = 0;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(key);
      if (k < 0) return false;
      if (k == 0) break;
      const int i = d.find(key, hint);
      if (i < 0) {
        // An unknown key is passed over, but its value must still be valid JSON. The hint stays,
        // so the next known key is still tried at the right field.
        if (!r.skip_value()) return false;
        continue;
      }
      const auto idx = static_cast<std::size_t>(i);
      // Tested before the value is read: the key view is still valid then, and the error can stand
      // at the key itself.
      if (seen.test(idx)) return r.fail_at_key(backquoted("duplicate field ", key));
      seen.set(idx);
      // Text that lists its keys in field order thus finds each one at the first comparison.
      hint = idx + 1;
      const FieldDesc& f = d.fields[idx];
      if (!read_field(r, f, base + f.offset)) return false;
    }
    // Absent fields are handled only once the '}' is taken. Of several missing required fields,
    // the first in declared order is reported, at the closing brace.
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.test(i)) continue;
      if (!fill_absent(d, base, i, false,
                       [&](std::size_t j) { return r.fail(backquoted("missing field ", d.fields[j].key)); }))
        return false;
    }
    return true;
  }
  if (c == '[' && d.array_form) {
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const int e = r.next_element();
      if (e < 0) return false;
      if (e == 0) {
        // The array ended before field i, so the rest are filled or refused in order. With three
        // required fields and two elements, field 2 fails as "invalid length 2, expected struct
        // ... with 3 elements"; the number is the index of the failing field.
        for (std::size_t j = i; j < n; ++j) {
          if (!fill_absent(d, base, j, true, [&](std::size_t at) { return r.fail(invalid_length(at, d.positional)); }))
            return false;
        }
        return true;
      }
      const FieldDesc& f = d.fields[i];
      if (!read_field(r, f, base + f.offset)) return false;
    }
    // A held reader reports the full length, so the surplus elements are skipped and counted up to
    // the ']'. A syntax error among them comes before the length error.
    if (r.held() && r.peek() != ']') {
      std::size_t total = n;
      for (;;) {
        const int e = r.next_element();
        if (e < 0) return false;
        if (e == 0) break;
        if (!r.skip_value()) return false;
        ++total;
      }
      return r.fail(in_sequence(total, n));
    }
    return r.end_array_exact();
  }
  // A value of the wrong type may itself be the secret, such as a string given where the record
  // belongs, so a record with a secret field masks its own type error. An outer mask stays on.
  const bool was = r.set_masked(r.masked() || d.holds_secret);
  const bool ok = r.invalid_type(d.expecting);
  r.set_masked(was);
  return ok;
}

// ---- records over a parsed value ------------------------------------------------------------

bool read_record(const Value& v, const RecordDesc& d, void* obj, ValueCtx& ctx) {
  char* base = static_cast<char*>(obj);
  const std::size_t n = d.fields.size();
  if (v.is_object()) {
    SeenSet seen(n);
    std::size_t hint = 0;
    for (const auto& [key, member] : members(v)) {
      const int i = d.find(key, hint);
      // Unknown members need no check here, since the value is already parsed.
      if (i < 0) continue;
      const auto idx = static_cast<std::size_t>(i);
      // A parsed value holds each key once; a second one can only come from a value built in
      // code, and the last one wins there as it does for a parsed one.
      seen.set(idx);
      hint = idx + 1;
      const FieldDesc& f = d.fields[idx];
      if (!read_field(member, f, base + f.offset, ctx)) return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (seen.test(i)) continue;
      if (!fill_absent(d, base, i, false,
                       [&](std::size_t j) { return ctx.fail(backquoted("missing field ", d.fields[j].key)); }))
        return false;
    }
    return true;
  }
  if (v.is_array() && d.array_form) {
    const std::size_t size = v.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Goes on past the end of the array, as the fields left over may all have defaults; the
      // first that may not be absent ends the read.
      if (i >= size) {
        if (!fill_absent(d, base, i, true, [&](std::size_t at) { return ctx.fail(invalid_length(at, d.positional)); }))
          return false;
        continue;
      }
      const FieldDesc& f = d.fields[i];
      if (!read_field(v[i], f, base + f.offset, ctx)) return false;
    }
    // Looked at only after the wanted elements, so a fault in one of them is reported first.
    // Thirteen elements for twelve fields give "expected 12 elements in sequence" for buffered
    // content, else "expected fewer elements in array".
    if (size > n) {
      if (ctx.buffered) return ctx.fail(in_sequence(size, n));
      return ctx.fail(invalid_length(size, "fewer elements in array"));
    }
    return true;
  }
  // Masks for the same reason as the text driver: the misplaced value could hold the secret.
  const bool was = std::exchange(ctx.masked, ctx.masked || d.holds_secret);
  const bool ok = invalid_type(v, d.expecting, ctx);
  ctx.masked = was;
  return ok;
}

// ---- writing ----------------------------------------------------------------------------------

void write_record(Writer& w, const RecordDesc& d, const void* obj) {
  const char* base = static_cast<const char*>(obj);
  w.begin_object();
  for (const FieldDesc& f : d.fields) {
    const void* p = base + f.offset;
    // The none test comes first, so `write` is never called on a field without a value. Such a
    // field becomes null or is left out, depending on null_when_none.
    if (f.ops->is_none(p)) {
      if (f.null_when_none) {
        w.key(f.key);
        w.null();
      }
      continue;
    }
    if (f.omit_empty && f.ops->is_empty(p)) continue;
    w.key(f.key);
    f.ops->write(w, p);
  }
  w.end_object();
}

void record_to_value(Value& out, const RecordDesc& d, const void* obj) {
  const char* base = static_cast<const char*>(obj);
  // Whatever `out` held is dropped. The fields follow in declared order by the same rules for none
  // and empty as in write_record().
  out = Value::object();
  for (const FieldDesc& f : d.fields) {
    const void* p = base + f.offset;
    if (f.ops->is_none(p)) {
      if (f.null_when_none) add(out, f.key) = nullptr;
      continue;
    }
    if (f.omit_empty && f.ops->is_empty(p)) continue;
    // The reference from add() is used at once, because a later add() may move the members.
    f.ops->to_value(add(out, f.key), p);
  }
}

void debug_record(std::string& out, const RecordDesc& d, const void* obj) {
  const char* base = static_cast<const char*>(obj);
  out.append(d.name);
  // A record without fields prints as its bare name, without braces.
  if (d.fields.empty()) return;
  out.append(" { ");
  bool first = true;
  for (const FieldDesc& f : d.fields) {
    if (!first) out.append(", ");
    first = false;
    // The debug text shows the field's `name`, whereas JSON uses its `key`.
    out.append(f.name);
    out.append(": ");
    const void* p = base + f.offset;
    if (!f.secret) {
      // Only fields not marked secret reach their own debug function. For a secret one the text
      // tells whether an optional value is there, but nothing of its content.
      f.ops->debug(out, p);
    } else if (f.ops->is_none(p)) {
      out.append("None");
    } else if (f.presence == Presence::Optional) {
      out.append("Some(");
      out.append(DebugStruct::kMask);
      out.push_back(')');
    } else {
      out.append(DebugStruct::kMask);
    }
  }
  out.append(" }");
}

// ---- enumerations -----------------------------------------------------------------------------

namespace {
std::string unknown_variant(std::string_view name, const EnumDesc& d) {
  // Gives, for example, "unknown variant `x`, expected `a` or `b`".
  return backquoted("unknown variant ", name) + ", expected " + d.expected;
}
}  // namespace

// Takes a variant as "name" or as {"name": null}. In the object form `out` is set before the
// closing brace is checked, so its content counts only if the result is true.
bool read_enum(Reader& r, const EnumDesc& d, std::int64_t& out) {
  const int c = r.peek();
  std::string_view name;
  if (c == '"') {
    if (!r.read_string_view(name)) return false;
    const auto* var = d.by_json(name);
    if (var == nullptr) return r.fail(unknown_variant(name, d));
    out = var->value;
    return true;
  }
  if (c == '{') {
    if (!r.begin_object()) return false;
    const int k = r.next_key(name);
    if (k < 0) return false;
    // An empty object names no variant.
    if (k == 0) return r.fail("expected value");
    const auto* var = d.by_json(name);
    // Looked up before the value is touched, as the name is a view that the next read may
    // overwrite.
    if (var == nullptr) return r.fail_at_key(unknown_variant(name, d));
    const int v = r.peek();
    if (v == 'n') {
      if (!r.read_null()) return false;
    } else if (v < 0) {
      return r.fail_at_next("EOF while parsing a value");
    } else {
      return r.invalid_type("unit");
    }
    out = var->value;
    const int e = r.peek();
    if (e == '}') {
      std::string_view none;
      // next_key() is called just to take the '}' and close the object; it gives 0 there.
      return r.next_key(none) == 0;
    }
    // A second member ends here too: the comma before it is reported as "expected value".
    return r.fail_at_next(e < 0 ? "EOF while parsing an object" : "expected value");
  }
  if (c < 0) return r.fail_at_next("EOF while parsing a value");
  // Anything but a string or object fails as a syntax error here, while the reader over a parsed
  // value gives a type error.
  return r.fail_at_next("expected value");
}

bool read_enum(const Value& v, const EnumDesc& d, std::int64_t& out, ValueCtx& ctx) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    const auto* var = d.by_json(name);
    if (var == nullptr) return ctx.fail(unknown_variant(name, d));
    out = var->value;
    return true;
  }
  if (v.is_object()) {
    if (v.size() != 1) return ctx.fail("invalid value: map, expected map with a single key");
    const auto it = v.begin();
    const auto* var = d.by_json(it.key());
    if (var == nullptr) return ctx.fail(unknown_variant(it.key(), d));
    const Value& unit = it.value();
    // In buffered content an empty object stands for the unit as well as null; elsewhere only null
    // does.
    if (!unit.is_null() && !(ctx.buffered && unit.is_object() && unit.empty())) return invalid_type(unit, "unit", ctx);
    out = var->value;
    return true;
  }
  return invalid_type(v, "string or map", ctx);
}

std::string_view enum_json(const EnumDesc& d, std::int64_t v) {
  // A number that matches no variant gives an empty text here, and "?" in enum_debug().
  const auto* var = d.by_value(v);
  return var != nullptr ? std::string_view(var->json) : std::string_view();
}

std::string_view enum_debug(const EnumDesc& d, std::int64_t v) {
  const auto* var = d.by_value(v);
  return var != nullptr ? std::string_view(var->debug) : std::string_view("?");
}

// ---- scalars ------------------------------------------------------------------------------------

namespace {
// Expects Unsigned or Signed only; callers turn away Float and Wide first. Each kind is checked
// against one bound: for -128 to 127, an unsigned 200 fails on max and -129 fails on min. As an
// unsigned number is never compared with min, min has to be 0 or below.
bool in_range(const Number& n, std::int64_t min, std::uint64_t max) {
  if (n.kind == Number::Kind::Unsigned) return n.u <= max;
  return n.i >= min;
}

std::string float_for_int(const std::string& found, std::string_view name) {
  return "invalid type: " + found + ", expected " + std::string(name);
}
}  // namespace

bool read_int(Reader& r, std::int64_t min, std::uint64_t max, std::string_view name, Number& out) {
  const int c = r.peek();
  // A number can start only with '-' or a digit, so anything else goes to invalid_type(), which
  // reads and describes it.
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type(name);
  if (!r.read_number(out)) return false;
  // The number has been taken already, so the type error is put together here; invalid_type()
  // would describe the value after it. `7.0` for an integer is refused even though it is whole.
  if (out.kind == Number::Kind::Float) return r.fail(float_for_int(describe(out, r.masked()), name));
  // An integer beyond 64 bits lies outside any range that min and max can express.
  if (out.kind == Number::Kind::Wide) return r.invalid_value(out, name);
  if (!in_range(out, min, max)) return r.invalid_value(out, name);
  return true;
}

bool read_int(const Value& v, std::int64_t min, std::uint64_t max, std::string_view name, Number& out, ValueCtx& ctx) {
  // This test must come before is_number_integer(), which is true for unsigned values too; a value
  // above the signed maximum would be misread there.
  if (v.is_number_unsigned()) {
    out.kind = Number::Kind::Unsigned;
    out.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // A signed value of 0 and up is turned into Unsigned, so that in_range() checks it against max
    // and callers get the same kind as from text.
    if (i >= 0) {
      out.kind = Number::Kind::Unsigned;
      out.u = static_cast<std::uint64_t>(i);
    } else {
      out.kind = Number::Kind::Signed;
      out.i = i;
    }
  } else if (v.is_number_float()) {
    return ctx.fail(float_for_int(describe_value(v, ctx.masked), name));
  } else if (is_wide_integer(v)) {
    return ctx.fail("invalid value: " + describe_value(v, ctx.masked) + ", expected " + std::string(name));
  } else {
    return invalid_type(v, name, ctx);
  }
  if (!in_range(out, min, max))
    return ctx.fail("invalid value: " + describe(out, ctx.masked) + ", expected " + std::string(name));
  return true;
}

bool read_f64(Reader& r, double& out) {
  const int c = r.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      // Integers are accepted as floating point: `7` gives 7.0. Above 2^53 not every integer has
      // an exact double, so the result may be rounded.
      out = static_cast<double>(n.u);
      break;
    case Number::Kind::Signed:
      out = static_cast<double>(n.i);
      break;
    case Number::Kind::Float:
    case Number::Kind::Wide:
      out = n.f;
      break;
  }
  return true;
}

bool read_f64(const Value& v, double& out, ValueCtx& ctx) {
  // Tested before is_number(), which is false for a wide integer because of how it is stored.
  if (is_wide_integer(v)) {
    // The reader that made it has checked that it is within the range of a double.
    const auto digits = wide_integer_digits(v);
    std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return true;
  }
  if (!v.is_number()) return invalid_type(v, "f64", ctx);
  out = v.get<double>();
  return true;
}

bool read_bool(const Value& v, bool& out, ValueCtx& ctx) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", ctx);
  out = v.get<bool>();
  return true;
}

bool read_string(const Value& v, std::string& out, ValueCtx& ctx) {
  if (!v.is_string()) return invalid_type(v, "a string", ctx);
  out = v.get_ref<const std::string&>();
  return true;
}

bool invalid_type(const Value& v, std::string_view expected, ValueCtx& ctx) {
  // Builds, for example, "invalid type: string \"abc\", expected f64"; under a mask the found part
  // shrinks to "a string".
  return ctx.fail("invalid type: " + describe_value(v, ctx.masked) + ", expected " + std::string(expected));
}

bool is_null(const Value& v) { return v.is_null(); }

bool as_array(const Value& v, std::size_t& size, ValueCtx& ctx) {
  if (!v.is_array()) return invalid_type(v, "a sequence", ctx);
  // Set only on success; the count is the bound for the indexes given to element().
  size = v.size();
  return true;
}

// The index is not checked, so it must be below the size from as_array().
const Value& element(const Value& v, std::size_t i) { return v[i]; }

bool as_object(const Value& v, std::size_t& size, ValueCtx& ctx) {
  if (!v.is_object()) return invalid_type(v, "a map", ctx);
  size = v.size();
  return true;
}

// Members are reached by position in insertion order, without a search. The value must have passed
// as_object() and the index be below its size.
const std::string& member_key(const Value& v, std::size_t i) { return members(v)[i].first; }
const Value& member_value(const Value& v, std::size_t i) { return members(v)[i].second; }

void set_null(Value& v) { v = nullptr; }
void set_bool(Value& v, bool b) { v = b; }
// Stored as a signed number even when it is 0 or more; read_int() evens that out when reading it
// back.
void set_i64(Value& v, std::int64_t i) { v = i; }
void set_u64(Value& v, std::uint64_t u) { v = u; }
void set_f64(Value& v, double f) { v = f; }
void set_string(Value& v, std::string_view s) { v = std::string(s); }
void set_array(Value& v) { v = Value::array(); }
// The reference holds only until the next push, which may move the elements.
Value& push(Value& array) { return array.emplace_back(); }
void set_object(Value& v) { v = Value::object(); }
// Callers add each key once (record fields, map entries), so no search is needed.
Value& add(Value& object, std::string_view key) {
  auto& m = static_cast<Members&>(object.get_ref<Value::object_t&>());
  // A key added twice would stand in the object twice. The new member starts as null, and the
  // reference is good until the next add() to the same object.
  return m.emplace_back(std::string(key), Value()).second;
}

}  // namespace detail
}  // namespace commons::json
