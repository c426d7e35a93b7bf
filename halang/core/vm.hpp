#pragma once
// The block-script virtual machine. It runs main of a program, or calls one of its functions by
// name hash, and reports a status (0 for success) and, for a call, the returned value. A program
// is either kept (`Program::load`, checked and translated once, then run any number of times)
// or handed over as image bytes, which the machine then checks and translates for that run.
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
#include "halang/core/program.hpp"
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
  void register_natives() noexcept {
    natives_ = default_native_table();
    bound_ = 0;
  }
  // Returns every host slot bound since the last restore (or since the machine was made) to its
  // entry in `table`; the slots bound in between are tracked, so only they are written.
  void restore_hosts(const std::array<NativeEntry, kNativeCount>& table) noexcept;
  // Ends what the last run left: its value stack and registers are emptied and the objects only
  // they held are freed, cycles included, so that a kept machine holds nothing of a run between
  // runs. The native table and the limits stay.
  void reset() noexcept;

  // Binds a host slot (0 to 24) to a function and its user data; a later binding replaces an
  // earlier one. A slot above 24 or a null function changes nothing.
  void bind_host(std::uint32_t slot, NativeFn fn, void* user);

  // Runs main of the program; the result is discarded. The program must outlive the run.
  Status run(const Program& program);
  // Runs the function whose name hash is `hash` with the arguments in registers 0, 1, ...; on
  // success `result` (when given) is assigned the returned value.
  Status call(const Program& program, std::uint64_t hash, std::span<Value> args, Value* result);
  // The same for image bytes, checked and translated for this run (they must stay alive and
  // unchanged while it runs).
  Status run(std::span<const std::uint8_t> image);
  Status call(std::span<const std::uint8_t> image, std::uint64_t hash, std::span<Value> args, Value* result);
  // Fresh start, then checks and translates the image as a run would.
  Status load(std::span<const std::uint8_t> image);

  const RunLimits& limits() const noexcept { return limits_; }
  void set_limits(const RunLimits& limits) noexcept { limits_ = limits; }

  std::span<const NativeEntry> natives() const noexcept { return natives_; }
  // The image of the last load (image bytes) or run of a program, while that program lives.
  std::span<const Value> constants() const noexcept { return program_->constants(); }
  const LoadedImage& image() const noexcept { return program_->image(); }
  // Registers of the outermost function after the last run (for inspection by tests).
  std::span<const Register> registers() const noexcept { return {regs_.data(), outer_regs_}; }

 private:
  // Where a caller resumes once its callee returns (its registers are found again below the
  // callee's: they end where the callee's begin).
  struct SavedFrame {
    const dispatch::Entry* ops;
    Value* stack_base;  // moved with the stack when it grows
    std::uint32_t pc;   // just past the CALL
    std::uint32_t nregs;
  };

  void fresh_start() noexcept;
  std::vector<Value> take_arguments(std::span<Value> args);
  // Calls the function with the name hash of the program in use.
  Status call_function(std::uint64_t hash, std::span<Value> args, Value* result);
  Status start(const ProgramFunction& fn, std::span<Value> args, Value& result);
  Status execute(const ProgramFunction& fn, Value& result);
  // Grows the value stack; the stack bases of the first `frames` saved frames move with it.
  Status grow_stack(std::size_t frames) noexcept;
  void ensure_registers(std::size_t count);

  std::array<NativeEntry, kNativeCount> natives_;
  std::uint32_t bound_ = 0;  // host slots bound since the last restore, one bit each
  static_assert(kHostSlotCount <= 32);
  RunLimits limits_;
  RunMeter meter_;
  Program own_{Program::Made{}};    // the translation of image bytes handed to a run
  const Program* program_ = &own_;  // the program of the current or last run
  std::vector<Register> regs_;
  std::size_t outer_regs_ = 0;
  std::vector<Value> stack_;  // slots at and above the top always hold Int 0
  std::size_t sp_ = 0;
  std::array<SavedFrame, kMaxSavedFrames + 1> frames_{};
  bool running_ = false;
  unsigned nborrows_ = 0;  // borrowed stack slots of the running loop
  Heap heap_;
};

}  // namespace halang::core
