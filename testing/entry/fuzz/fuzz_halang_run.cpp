// The image loader and the machine on any bytes: the image loads or is refused with a status,
// and a loaded image runs main, then calls one of its functions, to an end under the default
// limits, whatever it does. The input's last four bytes are replaced by the CRC-32 of the bytes
// before them, so that a mutation reaches the fields behind the seal instead of failing it.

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
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= 8) {
    const std::size_t body = bytes.size() - 4;
    const std::uint32_t seal = halang::core::crc32(std::span<const std::uint8_t>(bytes.data(), body));
    for (std::size_t i = 0; i < 4; ++i) bytes[body + i] = static_cast<std::uint8_t>(seal >> (24 - 8 * i));
  }
  const std::span<const std::uint8_t> image(bytes);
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
