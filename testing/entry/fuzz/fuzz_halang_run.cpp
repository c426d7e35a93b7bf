// The image loader and the machine on any bytes: the image loads or is refused with a status,
// and a loaded image runs main, then calls one of its functions, to an end under the default
// limits, whatever it does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "halang/core/hash.hpp"
#include "halang/core/vm.hpp"
#include "halang/value.hpp"
#include "halang/vm.hpp"

namespace {
// Stands in for std::print, so that runs do not flood the output.
halang::core::Status discard(std::uint8_t, halang::core::Value*, halang::core::Value*, void*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  halang::vm::Vm vm;
  vm.register_host(&discard, halang::vm::HostNative::StdPrint, nullptr);
  if (vm.run(image) != halang::core::status::kOk) return 0;
  // The functions after main, by the name hash that their id names.
  std::vector<std::uint64_t> hashes;
  const auto pool = vm.core().constants();
  for (const auto& fn : vm.core().image().functions)
    if (fn.id < pool.size() && pool[fn.id].is_int()) hashes.push_back(static_cast<std::uint64_t>(pool[fn.id].as_int()));
  for (std::size_t i = 1; i < hashes.size() && i <= 2; ++i) {
    std::vector<halang::value::Value> args;
    args.push_back(halang::value::Value::from_str("x").value());
    args.push_back(halang::value::Value::from_number(halang::value::Number::Int(2)));
    (void)vm.call_hash(image, hashes[i], std::move(args));
  }
  return 0;
}
