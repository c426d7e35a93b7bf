/*
 * Carries out the script calls on maps, arrays, numbers, HTTP request objects and base64 text, and
 * builds the function table from which a machine starts. A native first checks its argument count
 * and kinds, then pays for work that grows with its input, and only after that changes a container
 * or stores its result. A failed call therefore leaves containers as they were and the result slot
 * untouched. The tables at the end join these functions, the text natives and the host slots by
 * row number, so they depend on the order of kBuiltins.
 */
#include "halang/core/builtins.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "halang/core/limits.hpp"
#include "halang/core/native_access.hpp"

namespace halang::core {

namespace {

constexpr Status kOk = status::kOk;
constexpr Status kBad = status::kBadArgument;

// The checks every core native makes first: enough arguments and, when it stores a result, a
// result slot.
bool have(std::uint8_t argc, const Value* args, std::uint8_t need) { return argc >= need && (need == 0 || args); }

constexpr Status kBudget = status::kBudget;
// Walking a map's entries chases one pointer per entry: each counts as two elements.
constexpr std::size_t kMapWalkWeight = 2;

// Looks a key (a String) up in a map and charges the walk of its bucket; false when the budget
// ran out.
bool charged_lookup(const MapObject& m, const Value& key, const Value*& found) {
  std::size_t chain = 0;
  found = map_lookup(m, key, chain);
  // The charge follows the lookup because the length of the bucket walk is known only then.
  // `found` is already set when this returns false, so callers must test the result before they
  // use it.
  return charge_work(key.as_string().size(), chain);
}

// ---- maps ------------------------------------------------------------------

using Map = MapObject;

Status map_new(std::uint8_t, Value*, Value* ret, void*) {
  if (!ret) return kBad;
  *ret = Value::new_map();
  return kOk;
}

Status map_len(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  const Map* m = args[0].map();
  if (!m) return kBad;
  ret->set_int(static_cast<std::int64_t>(m->size()));
  return kOk;
}

Status map_contains(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 2) || !ret) return kBad;
  const Map* m = args[0].map();
  if (!m || !args[1].is_string()) return kBad;
  // Stays null when the key is absent, which is an ordinary answer here, whereas map_get treats it
  // as a bad argument.
  const Value* v = nullptr;
  if (!charged_lookup(*m, args[1], v)) return kBudget;
  ret->set_bool(v != nullptr);
  return kOk;
}

Status map_keys(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  const Map* m = args[0].map();
  if (!m) return kBad;
  // Paid before anything is built: a map of 3 entries costs 6 elements. The bytes of the keys are
  // summed during the walk and charged separately below.
  if (!charge_work(0, kMapWalkWeight * m->size())) return kBudget;
  ArrayObject keys;
  keys.reserve(m->size());
  std::size_t bytes = 0;
  for (const MapObject::Entry& e : *m) {
    keys.push_back(Value::from_string(e.key()));
    bytes += e.key().size();
  }
  // A refusal here drops the finished array, and the script sees no partial result.
  if (!charge_work(bytes)) return kBudget;
  *ret = Value::new_array(std::move(keys));
  return kOk;
}

Status map_values(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  const Map* m = args[0].map();
  if (!m) return kBad;
  if (!charge_work(0, kMapWalkWeight * m->size())) return kBudget;
  ArrayObject values;
  values.reserve(m->size());
  // Walks the same range as map_keys, so on an unchanged map the value at index i belongs to the
  // key at index i.
  for (const MapObject::Entry& e : *m) values.push_back(e.value());
  *ret = Value::new_array(std::move(values));
  return kOk;
}

Status map_get(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 2) || !ret) return kBad;
  const Map* m = args[0].map();
  if (!m || !args[1].is_string()) return kBad;
  const Value* v = nullptr;
  if (!charged_lookup(*m, args[1], v)) return kBudget;
  // A missing key fails the call instead of giving a default, so a script that is unsure asks
  // map::contains first.
  if (v == nullptr) return kBad;
  *ret = *v;
  return kOk;
}

Status map_put(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 3)) return kBad;
  Map* m = args[0].map();
  if (!m || !args[1].is_string()) return kBad;
  const Value* present = nullptr;
  if (!charged_lookup(*m, args[1], present)) return kBudget;
  if (present != nullptr) return kOk;  // the first value stored under a key is kept
  // Tested only once the key is known to be new: with a cap of 3 and 3 entries, putting a present
  // key still succeeds, and only a fourth key is refused.
  if (m->size() >= current_limits().element_cap) return status::kSizeCap;
  // Relies on the lookup above having shown that the key is absent. The value is moved out of its
  // argument only here, after the last check that can fail.
  m->insert_absent(args[1].as_string(), args[1].text_hash(), std::move(args[2]));
  return kOk;
}

Status map_clear(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 1)) return kBad;
  Map* m = args[0].map();
  if (!m) return kBad;
  // Pays for the destruction of the entries: clearing 10 of them costs 20 elements. If the budget
  // refuses, none is removed.
  if (!charge_work(0, kMapWalkWeight * m->size())) return kBudget;
  Map drop;
  drop.swap(*m);  // the map is empty before any element's destruction can reach it
  return kOk;
}

// ---- arrays ----------------------------------------------------------------

using Array = ArrayObject;

Status array_new(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!ret || (argc > 0 && !args)) return kBad;
  // The count is checked and charged before the first move, so a refused call still has all its
  // arguments intact.
  if (argc > current_limits().element_cap) return status::kSizeCap;
  if (!charge_work(0, argc)) return kBudget;
  Array elements;
  elements.reserve(argc);
  for (std::uint8_t i = 0; i < argc; ++i) elements.push_back(std::move(args[i]));
  *ret = Value::new_array(std::move(elements));
  return kOk;
}

Status array_len(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  const Array* a = args[0].array();
  if (!a) return kBad;
  ret->set_int(static_cast<std::int64_t>(a->size()));
  return kOk;
}

Status array_append(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 2)) return kBad;
  Array* a = args[0].array();
  if (!a) return kBad;
  // Both the cap and the budget are settled before the value is moved out of its argument.
  if (a->size() >= current_limits().element_cap) return status::kSizeCap;
  if (!charge_work(0, 1)) return kBudget;
  a->push_back(std::move(args[1]));
  return kOk;
}

bool valid_index(const Array& a, const Value& i) {
  // Only an Int counts as an index, and the sign is tested before the cast to unsigned. An array
  // of length 3 accepts 0 to 2, and an empty one accepts nothing.
  return i.is_int() && i.as_int() >= 0 && static_cast<std::uint64_t>(i.as_int()) < a.size();
}

Status array_get_at(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 2) || !ret) return kBad;
  const Array* a = args[0].array();
  if (!a || !valid_index(*a, args[1])) return kBad;
  *ret = (*a)[static_cast<std::size_t>(args[1].as_int())];
  return kOk;
}

Status array_put_at(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 3)) return kBad;
  Array* a = args[0].array();
  // An index equal to the length is refused, so this call never grows the array; array_append does
  // that. The check also has to come before the new value is moved out of its argument.
  if (!a || !valid_index(*a, args[1])) return kBad;
  // Swap first so that destroying the old element cannot see the array mid-change.
  Value old = std::move(args[2]);
  (*a)[static_cast<std::size_t>(args[1].as_int())].swap(old);
  return kOk;
}

Status array_clear(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 1)) return kBad;
  Array* a = args[0].array();
  if (!a) return kBad;
  if (!charge_work(0, a->size())) return kBudget;
  // As in map_clear, the old elements die with `drop` at the return, when the script's array is
  // already empty.
  Array drop;
  drop.swap(*a);
  return kOk;
}

// ---- numbers and kinds -----------------------------------------------------

Status math_round(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  if (args[0].is_int()) {
    ret->set_int(args[0].as_int());
  } else if (args[0].is_double()) {
    // Halves go away from zero, and the result stays a Double: 2.5 gives 3.0 and -2.5 gives -3.0.
    ret->set_double(std::round(args[0].as_double()));
  } else {
    return kBad;
  }
  return kOk;
}

Status math_abs(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  if (args[0].is_int()) {
    // The negation below is done in unsigned arithmetic because negating the smallest integer as a
    // signed number would overflow, which is undefined.
    const std::int64_t v = args[0].as_int();
    // Two's-complement negation: the most negative integer comes back unchanged.
    ret->set_int(v < 0 ? static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v)) : v);
  } else if (args[0].is_double()) {
    const double d = args[0].as_double();
    ret->set_double(d >= 0 ? d : -d);
  } else {
    return kBad;
  }
  return kOk;
}

Status var_is_bool(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  // A value of another kind is an answer of false, not an error. The two tests after this one work
  // the same way.
  ret->set_bool(args[0].is_bool());
  return kOk;
}

Status var_is_number(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  ret->set_bool(args[0].is_number());
  return kOk;
}

Status var_is_string(std::uint8_t argc, Value* args, Value* ret, void*) {
  if (!have(argc, args, 1) || !ret) return kBad;
  ret->set_bool(args[0].is_string());
  return kOk;
}

Status time_now(std::uint8_t, Value*, Value* ret, void*) {
  if (!ret) return kBad;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds since the Unix epoch; the cast drops the fraction.
  ret->set_int(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return kOk;
}

// ---- HTTP requests ---------------------------------------------------------

Status http_client(std::uint8_t, Value*, Value* ret, void*) {
  if (!ret) return kBad;
  *ret = Value::new_http_client();
  return kOk;
}

Status http_set_header(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 3)) return kBad;
  HttpClient* c = args[0].http_client();
  if (!c || !args[1].is_string() || !args[2].is_string()) return kBad;
  // Covers the bytes of both texts plus one element for the header entry, before either is copied:
  // a name of 6 bytes and a value of 9 cost 15 bytes and 1 element.
  if (!charge_work(args[1].as_string().size() + args[2].as_string().size(), 1)) return kBudget;
  // Setting a name again replaces its value, unlike map_put, which keeps the first.
  c->headers[ObjectText(args[1].as_string())] = ObjectText(args[2].as_string());
  return kOk;
}

Status http_set_body(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 2)) return kBad;
  HttpClient* c = args[0].http_client();
  if (!c || !args[1].is_string()) return kBad;
  // Charged by length before the copy is made, so a large body cannot be stored without budget for
  // it.
  if (!charge_work(args[1].as_string().size())) return kBudget;
  c->body = ObjectText(args[1].as_string());
  return kOk;
}

Status http_set_method(std::uint8_t argc, Value* args, Value*, void*) {
  if (!have(argc, args, 2)) return kBad;
  HttpClient* c = args[0].http_client();
  if (!c || !args[1].is_string()) return kBad;
  if (!charge_work(args[1].as_string().size())) return kBudget;
  c->method = ObjectText(args[1].as_string());
  return kOk;
}

// ---- base64 ----------------------------------------------------------------

Status base64(std::uint8_t argc, Value* args, Value* ret, const char* alphabet, bool pad) {
  // Shared by both encoders. `alphabet` must hold 64 characters, since the six-bit groups index it
  // from 0 to 63.
  if (!have(argc, args, 1) || !ret || !args[0].is_string()) return kBad;
  const std::string_view in = args[0].as_string();
  const std::size_t full = in.size() / 3;
  const std::size_t rest = in.size() % 3;
  // Each full group of 3 bytes gives 4 characters, and a remainder gives 4 with padding or one
  // more than its bytes without. For 5 bytes that is 8 or 7, for 4 bytes 8 or 6, and for empty
  // input 0.
  const std::size_t out_size = full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
  if (out_size > current_limits().text_cap) return status::kSizeCap;
  if (!charge_work(in.size() + out_size)) return kBudget;
  // The buffer starts uninitialized, so the loop and the remainder branches must write exactly
  // out_size characters. A change to either has to be matched in the size computed above.
  TextRep* rep = TextRep::make_uninitialized(out_size);
  char* o = rep->data;
  // The step through unsigned char matters where char is signed: a byte of 0xFF would otherwise
  // widen to 0xFFFFFFFF and spoil the neighbouring bits.
  auto byte = [&in](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])); };
  std::size_t i = 0;
  for (std::size_t g = 0; g < full; ++g, i += 3) {
    // Three bytes make a 24-bit number, so the top group needs no mask. "Man" gives 0x4D616E,
    // whose groups 19, 22, 5 and 46 spell "TWFu".
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *o++ = alphabet[n >> 18];
    *o++ = alphabet[(n >> 12) & 63];
    *o++ = alphabet[(n >> 6) & 63];
    *o++ = alphabet[n & 63];
  }
  // After the loop, `i` stands at the first leftover byte. "M" gives 0x4D0000, groups 19 and 16,
  // hence "TQ" and, when padded, "TQ==".
  if (rest == 1) {
    const std::uint32_t n = byte(i) << 16;
    *o++ = alphabet[n >> 18];
    *o++ = alphabet[(n >> 12) & 63];
    if (pad) {
      *o++ = '=';
      *o++ = '=';
    }
  } else if (rest == 2) {
    // The missing third byte counts as zero bits: "Ma" gives 0x4D6100, groups 19, 22 and 4, hence
    // "TWE" or "TWE=".
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    *o++ = alphabet[n >> 18];
    *o++ = alphabet[(n >> 12) & 63];
    *o++ = alphabet[(n >> 6) & 63];
    if (pad) *o++ = '=';
  }
  *ret = Value::adopt_text(rep);
  return kOk;
}

Status base64_encode(std::uint8_t argc, Value* args, Value* ret, void*) {
  return base64(argc, args, ret, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

Status base64_url_encode(std::uint8_t argc, Value* args, Value* ret, void*) {
  // Uses - and _ in place of + and /, and no padding, so the result can stand in a URL without
  // escaping.
  return base64(argc, args, ret, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// The order must match rows 0 to 36 of kBuiltins, because the table below pairs name hash and
// function by index alone. Swapping two entries would still compile but run the wrong function for
// both names, and leaving one out would shift those after it and end the array with a null
// pointer.
constexpr std::array<NativeFn, kCoreNativeCount> kCoreFns = {
    map_new,
    map_len,
    map_contains,
    map_keys,
    map_values,
    map_get,
    map_put,
    map_clear,
    array_new,
    array_len,
    array_append,
    array_get_at,
    array_put_at,
    array_clear,
    natives::str_len,
    natives::str_concat,
    natives::str_count,
    natives::str_is_number,
    natives::str_replace,
    natives::str_number,
    natives::str_fmt,
    natives::str_trim,
    natives::str_split,
    natives::str_split_has_next,
    natives::str_split_next,
    math_round,
    math_abs,
    var_is_bool,
    var_is_number,
    var_is_string,
    time_now,
    http_client,
    http_set_header,
    http_set_body,
    http_set_method,
    base64_encode,
    base64_url_encode,
};

constexpr std::array<NativeEntry, kNativeCount> make_default_table() {
  std::array<NativeEntry, kNativeCount> t{};
  for (std::size_t i = 0; i < kNativeCount; ++i) {
    t[i].hash = kBuiltins[i].hash;
    // Host rows get a function that reports a status, so calling an unbound slot fails cleanly
    // instead of going through a null pointer. The condition also keeps the index inside kCoreFns.
    t[i].fn = i < kCoreNativeCount ? kCoreFns[i] : &unbound_host_slot;
    t[i].user = nullptr;
  }
  return t;
}

constexpr std::array<NativeEntry, kNativeCount> kDefaultTable = make_default_table();

// Turns the table from row order into slot order: config::get sits in row 38 but has slot 11, so
// its hash lands at index 11. The host rows name each slot from 0 to 24 once, which leaves no
// entry at zero.
constexpr std::array<std::uint64_t, kHostSlotCount> make_slot_hashes() {
  std::array<std::uint64_t, kHostSlotCount> h{};
  for (std::size_t i = kCoreNativeCount; i < kNativeCount; ++i)
    h[static_cast<std::size_t>(kBuiltins[i].host_slot)] = kBuiltins[i].hash;
  return h;
}

constexpr std::array<std::uint64_t, kHostSlotCount> kSlotHashes = make_slot_hashes();

// The native table's row of each host slot, so that binding is one store.
constexpr std::array<std::uint8_t, kHostSlotCount> make_slot_rows() {
  // A row fits in one byte, as the last is 61. Row 37 has slot 20, so entry 20 holds 37.
  std::array<std::uint8_t, kHostSlotCount> r{};
  for (std::size_t i = kCoreNativeCount; i < kNativeCount; ++i)
    r[static_cast<std::size_t>(kBuiltins[i].host_slot)] = static_cast<std::uint8_t>(i);
  return r;
}

constexpr std::array<std::uint8_t, kHostSlotCount> kSlotRows = make_slot_rows();

}  // namespace

Status unbound_host_slot(std::uint8_t, Value*, Value*, void*) { return status::kUnboundHost; }

std::optional<std::uint64_t> host_slot_hash(std::uint32_t slot) noexcept {
  // The slot number is the caller's, so it is checked before it indexes the array; 24 is the last
  // accepted.
  if (slot >= kHostSlotCount) return std::nullopt;
  return kSlotHashes[slot];
}

std::optional<std::size_t> host_slot_row(std::uint32_t slot) noexcept {
  if (slot >= kHostSlotCount) return std::nullopt;
  return kSlotRows[slot];
}

// Hands out one shared constant table, so functions must be bound in a copy of it.
const std::array<NativeEntry, kNativeCount>& default_native_table() noexcept { return kDefaultTable; }

}  // namespace halang::core
