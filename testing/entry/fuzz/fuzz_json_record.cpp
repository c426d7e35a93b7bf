// The JSON record layer on any text: both drivers (over text and over a parsed value) agree,
// a record read writes back to text that reads as the same record, and every failure of the
// text driver says where reading stopped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commons/tests/json_fixtures.hpp"

namespace json = commons::json;

namespace {

template <class T>
void both_drivers(const std::string& text) {
  const std::string fault = jt::drivers_fault<T>(text);
  if (fault.empty()) return;
  std::fprintf(stderr, "%s\n", fault.c_str());
  std::abort();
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
