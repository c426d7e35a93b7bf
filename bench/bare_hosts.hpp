#pragma once
// The host functions of the benchmarks' floor of one block run: `output::set` adding its value to a
// double, `input::value` answering a kept value; minimal bodies, so that only the machine and the
// binding are timed.

#include <cstdint>

#include "halang/value.hpp"
#include "halang/vm.hpp"

namespace halvane::bench {

// output::set(name, v): adds v to the double that `usr` points to.
inline halang::core::Status bare_set(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) {
  auto v = halang::value::arg(argc, args, 1).as_number();
  if (!v) return 313;
  *static_cast<double*>(usr) += v->to_double();
  return 0;
}

// input::value(): the value that `usr` points to.
inline halang::core::Status bare_value(std::uint8_t, halang::core::Value*, halang::core::Value* ret, void* usr) {
  halang::value::ValueRef(ret).assign(*static_cast<const halang::value::Value*>(usr));
  return 0;
}

// The two functions bound to a machine, with what they write and read.
struct BareHosts {
  double sink = 0;
  halang::value::Value value = halang::value::Value::from_number(halang::value::Number::Int(1));

  void bind(halang::vm::Vm& vm) {
    vm.register_host(&bare_set, halang::vm::HostNative::OutputSet, &sink);
    vm.register_host(&bare_value, halang::vm::HostNative::InputValue, &value);
  }
};

}  // namespace halvane::bench
