#pragma once
// The block-script virtual machine. It is handed a program image for every run: it loads and
// checks the whole image, then runs main or calls one function by its name hash, and reports a
// status (0 for success) and, for a call, the returned value.
//
// A machine is used by one thread at a time. Objects made during its runs are tracked by the
// machine; those no outside value keeps alive (cycles included) are freed with the machine.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "halang/core/builtins.hpp"
#include "halang/core/image.hpp"
#include "halang/core/limits.hpp"
#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::core {

inline constexpr std::size_t kMaxSavedFrames = 20;

struct Register {
  Value value;
  std::uint8_t depth = 0;  // high operand byte of the last STORE into the register
  bool set = false;
};

class Vm {
 public:
  // A new machine with the native table of the core natives and 25 unbound host slots.
  Vm();
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // Resets the native table: the core natives, then the 25 host slots, all unbound.
  void register_natives() noexcept { natives_ = default_native_table(); }

  // Binds a host slot (0 to 24) to a function and its user data; a later binding replaces an
  // earlier one. A slot above 24 or a null function changes nothing.
  void bind_host(std::uint32_t slot, NativeFn fn, void* user);

  // Loads the image and runs main; the result is discarded.
  Status run(std::span<const std::uint8_t> image);
  // Loads the image and runs the function whose name hash is `hash` with the arguments in
  // registers 0, 1, ...; on success `result` (when given) is assigned the returned value.
  Status call(std::span<const std::uint8_t> image, std::uint64_t hash, std::span<Value> args, Value* result);
  // Fresh start, then loads the image: constants, functions, native call resolution.
  Status load(std::span<const std::uint8_t> image);

  const RunLimits& limits() const noexcept { return limits_; }
  void set_limits(const RunLimits& limits) noexcept { limits_ = limits; }

  std::span<const NativeEntry> natives() const noexcept { return natives_; }
  std::span<const Value> constants() const noexcept { return pool_; }
  const LoadedImage& image() const noexcept { return image_; }
  // Registers of the outermost function after the last run (for inspection by tests).
  std::span<const Register> registers() const noexcept { return {regs_.data(), outer_regs_}; }

 private:
  struct SavedFrame {
    const std::uint8_t* ops;
    const std::uint8_t* code;
    std::uint32_t pc;
    std::uint32_t len;
    std::size_t stack_base;
    std::size_t reg_base;
    std::uint32_t nregs;
  };

  void fresh_start() noexcept;
  Status start(const FunctionEntry& fn, std::span<Value> args, Value& result);
  Status execute(const FunctionEntry& fn, Value& result);
  bool grow_stack() noexcept;
  void ensure_registers(std::size_t count);

  std::array<NativeEntry, kNativeCount> natives_;
  RunLimits limits_;
  LoadedImage image_;
  std::vector<Value> pool_;
  std::vector<std::int16_t> native_of_const_;
  // Dispatch bytes of every function, back to back: the code bytes with every byte that is no
  // instruction mapped to one that is none, and the starts of common instruction sequences
  // marked with fused handlers. Operands are always read from the image's own bytes.
  std::vector<std::uint8_t> ops_;
  std::vector<std::size_t> ops_at_;  // per pool index: row, -1 none, -2 not an Int
  std::vector<Register> regs_;
  std::size_t outer_regs_ = 0;
  std::vector<Value> stack_;  // slots at and above the top always hold Int 0
  std::size_t sp_ = 0;
  std::array<SavedFrame, kMaxSavedFrames + 1> frames_{};
  bool running_ = false;
  Heap heap_;
};

}  // namespace halang::core
