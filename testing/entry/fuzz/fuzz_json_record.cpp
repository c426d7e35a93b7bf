// The JSON record layer on any text: both drivers (over text and over a parsed value) agree,
// a record read writes back to text that reads as the same record, and every failure of the
// text driver says where reading stopped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commons/tests/json_fixtures.hpp"

namespace json = commons::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void both_drivers(const std::string& text) {
  auto t = json::from_text<T>(text);
  auto v = json::parse_value(text);
  if (v.ok()) {
    auto r = json::from_value<T>(*v);
    if (t.ok()) check(r.ok() && *r == *t);
    check(json::parse_value(json::write_value(*v)).ok());
  } else {
    check(!t.ok());
  }
  if (t.ok()) {
    auto back = json::from_text<T>(json::to_json(*t));
    check(back.ok() && *back == *t);
    (void)json::debug_text(*t);
  } else {
    check(t.error().find(" at line ") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  both_drivers<jt::Dict>(text);
  both_drivers<jt::Wide>(text);
  both_drivers<jt::DataDesc>(text);
  both_drivers<jt::Cfg>(text);
  json::Reader r(text);
  if (r.skip_value()) (void)r.finish();
  return 0;
}
