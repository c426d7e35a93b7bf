/*
 * Turns the text of one WebSocket message into a WsMessage and describes the JSON keys of the
 * records it carries. read_ws_message picks the object or the array form by the first character;
 * both find the kind, then let read_payload fill the variant alternative of the same number.
 * Register and configuration entries are tried first by read_compact, a strict scan of the raw
 * text that changes nothing when it gives up, so that the described record can still be read from
 * the same place. The caller's message is refilled in place, which saves list storage but can
 * leave it half-filled after a failure.
 */
#include "commons/modules/model.hpp"

namespace commons::modules::model {

namespace json = commons::json;

// Built on the first call and kept, like the record descriptions below, so the returned reference
// stays good for later callers.
const json::EnumDesc& json_enum(json::Tag<WsKind>) {
  static const json::EnumDesc d = json::enumeration<WsKind>("WsKind")
                                      .variant(WsKind::Module, "h", "Module")
                                      .variant(WsKind::Event, "e", "Event")
                                      .variant(WsKind::RegistryUpdate, "r", "RegistryUpdate")
                                      .variant(WsKind::ConfigUpdate, "c", "ConfigUpdate")
                                      .variant(WsKind::RegisterName, "a", "RegisterName")
                                      // The long names some hubs send; written, a kind is its letter.
                                      .variant(WsKind::Module, "MbedModule", "Module")
                                      .variant(WsKind::Event, "Event", "Event")
                                      .variant(WsKind::RegistryUpdate, "MbedRegistryUpdate", "RegistryUpdate")
                                      .variant(WsKind::ConfigUpdate, "MbedConfigUpdate", "ConfigUpdate")
                                      .variant(WsKind::RegisterName, "MbedRegisterNameUpdate", "RegisterName");
  return d;
}

// Goes by the error text alone, so the prefix has to stay in step with the wording of the JSON
// layer. The list of expected names is looked for too, so that an unknown variant of another enum,
// with a different list, does not count as an unknown message kind.
bool is_unknown_kind(std::string_view error) {
  return error.starts_with("unknown variant `") &&
         error.find(json_enum(json::Tag<WsKind>{}).expected) != std::string_view::npos;
}

const json::RecordDesc& json_record(json::Tag<MbedModuleRegister>) {
  using R = MbedModuleRegister;
  static const json::RecordDesc d = json::record<R>("MbedModuleRegister").field("i", &R::i).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedModuleConfig>) {
  using R = MbedModuleConfig;
  static const json::RecordDesc d = json::record<R>("MbedModuleConfig").field("k", &R::k).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegistryAlias>) {
  using R = MbedRegistryAlias;
  static const json::RecordDesc d = json::record<R>("MbedRegistryAlias").field("i", &R::i).field("n", &R::n);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedModule>) {
  using R = MbedModule;
  static const json::RecordDesc d = json::record<R>("MbedModule")
                                        .field("i", &R::i)
                                        .field("n", &R::n)
                                        .field("ra", &R::ra)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("fw", &R::fw)
                                        .field("fwt", &R::fwt)
                                        .field("hw", &R::hw)
                                        .field("pd", &R::pd)
                                        .field("r", &R::r, json::Default)
                                        .field("c", &R::c, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegistryUpdate>) {
  using R = MbedRegistryUpdate;
  static const json::RecordDesc d = json::record<R>("MbedRegistryUpdate")
                                        .field("i", &R::i)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("r", &R::r, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedConfigUpdate>) {
  using R = MbedConfigUpdate;
  static const json::RecordDesc d = json::record<R>("MbedConfigUpdate")
                                        .field("i", &R::i)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("c", &R::c, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegisterNameUpdate>) {
  using R = MbedRegisterNameUpdate;
  static const json::RecordDesc d =
      json::record<R>("MbedRegisterNameUpdate").field("m", &R::m).field("i", &R::i).field("n", &R::n);
  return d;
}

namespace {

// The digits of a JSON integer in its plain form ("0", or no leading zero) at p, at most
// `max_digits` of them, so that the value cannot overflow; the end of the digits, or null for
// anything else.
const char* plain_digits(const char* p, const char* end, std::size_t max_digits, std::uint64_t& value) {
  if (p == end || *p < '0' || *p > '9') return nullptr;
  if (*p == '0') {
    value = 0;
    ++p;
    // A zero must stand alone: "0}" gives 0 and stops at the brace, "07" is refused.
    return p < end && *p >= '0' && *p <= '9' ? nullptr : p;
  }
  const char* start = p;
  std::uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Tested before the next digit is added, so with a limit of 10 the eleventh digit ends the
    // attempt. The largest limit used here is 18, and eighteen nines are still below 2^63.
    if (static_cast<std::size_t>(p - start) == max_digits) return nullptr;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  value = v;
  return p;
}

// Compared a character at a time: the texts are a few characters long, shorter than a call to
// memcmp would be.
bool starts(const char*& p, const char* end, std::string_view what) {
  // The length is tested first, so the loop below cannot run past the end of the text.
  if (static_cast<std::size_t>(end - p) < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k) {
    if (p[k] != what[k]) return false;
  }
  // p moves only on a full match. read_entry relies on this: after a failed try for "}" it tries
  // ",\"v\":" at the same place.
  p += what.size();
  return true;
}

// {"<key>":<u32>}, {"<key>":<u32>,"v":null} or {"<key>":<u32>,"v":<i64>}, without white space;
// every value in range, at most 18 digits. Nothing is taken when the text has any other form.
template <class Entry>
bool read_entry(json::Reader& r, std::string_view opening, std::uint32_t Entry::*index, Entry& out) {
  if (r.depth() >= json::kMaxDepth) return false;  // the reader's own error
  const std::string_view text = r.ahead();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  std::uint64_t i = 0;
  // Ten digits can still exceed 32 bits: 4294967296 passes plain_digits and is refused by the
  // range test. On failure p becomes null, so it must not be used after this line.
  if (!starts(p, end, opening) || !(p = plain_digits(p, end, 10, i)) || i > UINT32_MAX) return false;
  // Stays empty both when the entry closes right after the index and when "v" is null.
  std::optional<std::int64_t> v;
  if (!starts(p, end, "}")) {
    if (!starts(p, end, ",\"v\":")) return false;
    if (!starts(p, end, "null")) {
      const bool negative = starts(p, end, "-");
      std::uint64_t magnitude = 0;
      if (!(p = plain_digits(p, end, 18, magnitude))) return false;
      // At most 18 digits fit a signed 64-bit number, so neither the cast nor the negation can
      // overflow. Longer values, which may still be valid, go to the record reader.
      v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    }
    // Also turns away numbers in another form: in 1.5 or 1e3 the digits end at the '.' or 'e',
    // which is no closing brace.
    if (!starts(p, end, "}")) return false;
  }
  // From here nothing can fail. Writing `out` and taking the text only now is what lets
  // ValueEntryCodec::read fall back to read_record with the reader and the entry as they were.
  out.*index = static_cast<std::uint32_t>(i);
  out.v = v;
  r.take(static_cast<std::size_t>(p - begin));
  return true;
}

}  // namespace

// The opening holds the brace, the quoted key and the colon in one piece, so a space between them
// or "v" standing first already means false, which is no error but a sign to use the record's
// description.
bool read_compact(json::Reader& r, MbedModuleRegister& out) {
  return read_entry(r, "{\"i\":", &MbedModuleRegister::i, out);
}

bool read_compact(json::Reader& r, MbedModuleConfig& out) {
  return read_entry(r, "{\"k\":", &MbedModuleConfig::k, out);
}

namespace {

constexpr std::string_view kEnvelope = "adjacently tagged enum WsMessage";

// A record read again in place: every member as a new record holds it, the lists emptied but
// keeping their storage.
template <class T>
void renew(T& record) {
  // Used for the payloads without an overload of their own below; for the others the plain
  // functions are preferred to this template.
  record = T{};
}
void renew(MbedRegistryUpdate& u) {
  // The list is moved out before the record is reset, since the assignment would otherwise give up
  // its storage; clear() then drops the entries but not the capacity.
  auto r = std::move(u.r);
  u = MbedRegistryUpdate{};
  r.clear();
  u.r = std::move(r);
}
void renew(MbedConfigUpdate& u) {
  auto c = std::move(u.c);
  u = MbedConfigUpdate{};
  c.clear();
  u.c = std::move(c);
}
// Only the register and configuration lists keep their storage; the label and the aliases start
// again as none.
void renew(MbedModule& m) {
  auto r = std::move(m.r);
  auto c = std::move(m.c);
  m = MbedModule{};
  r.clear();
  c.clear();
  m.r = std::move(r);
  m.c = std::move(c);
}

template <std::size_t I>
bool read_alternative(json::Reader& r, WsMessage& out) {
  // With the same kind as last time the payload is reset in place, so no field of the previous
  // message is left when reading starts. With another kind, emplace destroys the old payload and
  // the list storage with it.
  if (out.payload.index() == I)
    renew(std::get<I>(out.payload));
  else
    out.payload.emplace<I>();
  return json::read(r, std::get<I>(out.payload));
}

bool read_payload(json::Reader& r, WsKind kind, WsMessage& out) {
  // The numbers must follow the order of both WsKind and the variant, because WsMessage::kind()
  // casts the index straight back to a kind. A new kind needs its place in all three.
  switch (kind) {
    case WsKind::Module:
      return read_alternative<0>(r, out);
    case WsKind::Event:
      return read_alternative<1>(r, out);
    case WsKind::RegistryUpdate:
      return read_alternative<2>(r, out);
    case WsKind::ConfigUpdate:
      return read_alternative<3>(r, out);
    case WsKind::RegisterName:
      return read_alternative<4>(r, out);
  }
  // Reached only by a value that is none of the enumerators.
  return r.fail("unknown message kind");
}

bool read_object_form(json::Reader& r, WsMessage& out) {
  if (!r.begin_object()) return false;
  std::optional<WsKind> kind;
  bool have_payload = false;
  // A payload that comes before its kind: checked where it stands, read once the kind is known.
  std::optional<json::Reader::Mark> held;
  std::string_view key;
  for (;;) {
    // Negative means the reader has failed, zero that the object has ended, anything else that
    // `key` holds the next key.
    const int k = r.next_key(key);
    if (k < 0) return false;
    if (k == 0) break;
    if (key == "t") {
      if (kind) return r.fail_at_key("duplicate field `t`");
      if (!json::read(r, kind.emplace())) return false;
      if (held) {
        // For {"v":{...},"t":"r"} the main reader is already past the payload, so a second reader
        // goes back to the mark while the first stays behind the kind. Its error has to be handed
        // over, since read_ws_message asks only the main reader for one.
        json::Reader again = r.resume(*held);
        if (!read_payload(again, *kind, out)) return r.adopt_error(again);
        held.reset();
      }
    } else if (key == "v") {
      if (have_payload) return r.fail_at_key("duplicate field `v`");
      // Set for a held payload as well, so a second "v" is refused whether or not the kind is
      // known yet.
      have_payload = true;
      if (kind) {
        if (!read_payload(r, *kind, out)) return false;
      } else {
        // The mark has to be taken before the skip, which moves the reader past the value.
        held = r.mark();
        if (!r.skip_value()) return false;
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
  // The kind is checked first, so an empty object is reported as lacking `t`, not `v`.
  if (!kind) return r.fail("missing field `t`");
  if (!have_payload) return r.fail("missing field `v`");
  return true;
}

// The form ["r",{...}]: the kind has to come first here, so no payload is ever held.
bool read_array_form(json::Reader& r, WsMessage& out) {
  if (!r.begin_array()) return false;
  int e = r.next_element();
  if (e < 0) return false;
  if (e == 0) return r.fail("invalid length 0, expected " + std::string(kEnvelope));
  // Checked ahead of the enum reader, so that a first element that is no string is reported as a
  // wrong type.
  if (r.peek() != '"') return r.invalid_type("variant identifier");
  WsKind kind{};
  if (!json::read(r, kind)) return false;
  e = r.next_element();
  if (e < 0) return false;
  if (e == 0) return r.fail("invalid length 1, expected " + std::string(kEnvelope));
  if (!read_payload(r, kind, out)) return false;
  return r.end_array_exact();
}

}  // namespace

bool read_ws_message(std::string_view text, WsMessage& into, std::string& error) {
  json::Reader r(text);
  const int c = r.peek();
  bool ok = false;
  if (c == '{') {
    ok = read_object_form(r, into);
  } else if (c == '[') {
    ok = read_array_form(r, into);
  } else {
    ok = r.invalid_type(kEnvelope);
  }
  // A message that reads well must also pass finish() before it counts. `error` is written only on
  // failure; after a success it still holds whatever the caller had in it.
  if (ok && r.finish()) return true;
  error = r.error();
  return false;
}

// Starts from a new message each time, so no list storage is reused; a caller reading many
// messages keeps one and calls the other overload.
Result<WsMessage> read_ws_message(std::string_view text) {
  WsMessage out;
  std::string error;
  if (!read_ws_message(text, out, error)) return err(std::move(error));
  return out;
}

}  // namespace commons::modules::model
