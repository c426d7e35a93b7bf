#pragma once
// An RFC 3339 date and time as a JSON string: read by the lenient reader of commons/rfc3339.hpp
// into a UTC instant (the reader's text is the error), written in the strict form with "Z".
//
//   .field_with<rfc3339::JsonCodec>("create_date", &LogicGroup::create_date, json::Default)

#include <string>
#include <string_view>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"
#include "commons/rfc3339.hpp"

namespace commons::rfc3339 {

struct JsonCodec {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";

  static bool read(json::Reader& r, UtcTime& out) {
    if (r.peek() != '"') return r.invalid_type(kExpected);
    std::string_view text;
    if (!r.read_string_view(text)) return false;
    auto t = parse(text);
    if (!t) return r.fail(t.error());
    out = t.value();
    return true;
  }
  static bool read(const json::Value& v, UtcTime& out, json::ValueCtx& ctx) {
    if (!v.is_string()) return json::detail::invalid_type(v, kExpected, ctx);
    auto t = parse(v.get_ref<const std::string&>());
    if (!t) return ctx.fail(std::move(t).error());
    out = t.value();
    return true;
  }
  static void write(json::Writer& w, const UtcTime& t) {
    std::string text;
    format_to(text, t);
    w.string(text);
  }
  static void to_value(json::Value& v, const UtcTime& t) { v = format(t); }
  static void debug(std::string& out, const UtcTime& t) { format_to(out, t); }
  static json::Shape shape() { return json::shape::text(); }
};

}  // namespace commons::rfc3339
