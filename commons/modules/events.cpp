/*
 * Converts hub events between JSON and their structs. The record descriptions name the keys and
 * hand two values to special handling: severities go through a codec that checks the number, and
 * data values through one that keeps 64-bit integers as decimal text. Each codec reads from text
 * and from a parsed value, and both routes share the same number check, so they accept the same
 * numbers.
 */
#include "commons/modules/events.hpp"

#include "commons/json/number.hpp"

namespace commons::modules::events {

namespace {

constexpr std::string_view kBadSeverity = "error";

// The data value: a JSON string with a decimal signed 64-bit integer in it; a number is refused.
struct DecimalText {
  // The string is taken first and parsed second: "-12" in quotes gives -12, while a bare -12
  // already fails at the string read. `out` is assigned only on success.
  static bool read(json::Reader& r, std::int64_t& out) {
    std::string_view text;
    if (!r.read_string_view(text)) return false;
    auto n = json::parse_i64(text);
    if (!n) return r.fail(json::message(n.error()));
    out = n.value();
    return true;
  }
  // The same two steps over a parsed value; the parser's message is reported through `ctx` instead
  // of the reader.
  static bool read(const json::Value& v, std::int64_t& out, json::ValueCtx& ctx) {
    std::string text;
    if (!json::detail::read_string(v, text, ctx)) return false;
    auto n = json::parse_i64(text);
    if (!n) return ctx.fail(std::string(json::message(n.error())));
    out = n.value();
    return true;
  }
  static void write(json::Writer& w, std::int64_t v) {
    std::string text;
    json::append_i64(text, v);
    w.string(text);
  }
  static void to_value(json::Value& v, std::int64_t i) {
    std::string text;
    json::append_i64(text, i);
    json::detail::set_string(v, text);
  }
  // Diagnostic text shows the bare number, without the quotes that the JSON form has.
  static void debug(std::string& out, std::int64_t v) { json::append_i64(out, v); }
  static json::Shape shape() { return json::shape::text(); }
};

}  // namespace

// The explicit cases keep unknown numbers out of the enum, where a plain cast would let 3 through.
Result<Severity> severity_try_from(std::int32_t n) {
  switch (n) {
    case 0:
      return Severity::Error;
    case 1:
      return Severity::Warn;
    case 2:
      return Severity::Info;
    default:
      return err(std::string(kBadSeverity));
  }
}

std::string_view display_text(Severity s) noexcept {
  switch (s) {
    case Severity::Error:
      return "error";
    case Severity::Warn:
      return "warn";
    case Severity::Info:
      return "info";
  }
  // Reached only when `s` holds a number that is none of the enumerators, which a cast can
  // produce.
  return "error";
}

const json::RecordDesc& json_record(json::Tag<EventKey>) {
  using R = EventKey;
  static const json::RecordDesc d = json::record<R>("EventKey").field("s", &R::s).field("g", &R::g).field("c", &R::c);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EventData>) {
  using R = EventData;
  // `v` needs the special codec because its C++ type alone would select the ordinary integer form.
  static const json::RecordDesc d = json::record<R>("EventData").field("n", &R::n).field_with<DecimalText>("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Event>) {
  using R = Event;
  // `d` may be left off the end of the positional form, so it is a defaulted field (none).
  static const json::RecordDesc d = json::record<R>("Event")
                                        .field("t", &R::t)
                                        .field("k", &R::k)
                                        .field("c", &R::c)
                                        .field("m", &R::m)
                                        .field("d", &R::d, json::Default);
  return d;
}

}  // namespace commons::modules::events

namespace commons::json {

using commons::modules::events::Severity;

bool Codec<Severity>::read(Reader& r, Severity& out) {
  std::int32_t n = 0;
  // Read as a signed 32-bit number, so -1 gets past this step and is refused below with the
  // severity's own error text. A value that is no such number fails here with the integer reader's
  // error.
  if (!Codec<std::int32_t>::read(r, n)) return false;
  auto s = commons::modules::events::severity_try_from(n);
  if (!s) return r.fail(s.error());
  out = s.value();
  return true;
}

bool Codec<Severity>::read(const Value& v, Severity& out, ValueCtx& ctx) {
  std::int32_t n = 0;
  if (!Codec<std::int32_t>::read(v, n, ctx)) return false;
  auto s = commons::modules::events::severity_try_from(n);
  if (!s) return ctx.fail(std::move(s).error());
  out = s.value();
  return true;
}

// Gives the enumerator names, capitalised unlike `display_text`.
void Codec<Severity>::debug(std::string& out, Severity s) {
  switch (s) {
    case Severity::Error:
      out.append("Error");
      break;
    case Severity::Warn:
      out.append("Warn");
      break;
    case Severity::Info:
      out.append("Info");
      break;
  }
}

}  // namespace commons::json
