// The hub's WebSocket message reader on any text: it reads a message or fails saying where,
// and a payload sent before its kind reads as one sent after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commons/modules/model.hpp"

using commons::modules::model::read_ws_message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto m = read_ws_message(text);
  if (!m.ok() && m.error().find(" at line ") == std::string::npos) std::abort();
  // The input as the payload of each kind, once before and once after the kind.
  for (const char* kind : {"h", "e", "r", "c", "a"}) {
    auto first = read_ws_message(std::string(R"({"t":")") + kind + R"(","v":)" + text + "}");
    auto held = read_ws_message(R"({"v":)" + text + R"(,"t":")" + kind + R"("})");
    if (first.ok() != held.ok()) std::abort();
    if (first.ok() && !(first.value() == held.value())) std::abort();
  }
  return 0;
}
