// The script compiler on any text: it compiles or gives its one-line error, and an image it
// writes always loads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halang/core/vm.hpp"
#include "halang/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  halang::Compiler compiler;
  auto image = compiler.compile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  halang::core::Vm vm;
  if (vm.load(image.value()) != halang::core::status::kOk) std::abort();  // the compiler's images load
  return 0;
}
