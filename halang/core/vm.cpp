#include "halang/core/vm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "halang/core/dispatch.hpp"
#include "halang/core/native_access.hpp"
#include "halang/core/opcode.hpp"

namespace halang::core {

#define HLVN_LIKELY(x) __builtin_expect(!!(x), 1)
#define HLVN_UNLIKELY(x) __builtin_expect(!!(x), 0)

static_assert(sizeof(Register) == dispatch::kRegisterBytes);

namespace {
// A machine starts small (a block's script rarely holds more), and kept machines stay small.
constexpr std::size_t kInitialStack = 32;

// The arithmetic of two numbers without failure, as kind and bits, written into a slot that
// holds no text or object; false when the operands need the general path (which reports any
// failure).
struct RawNumber {
  ValueKind kind;
  std::uint64_t bits;
};

// Whether both kinds are Int (the kind 0): one test of both.
constexpr bool both_int(ValueKind a, ValueKind b) noexcept {
  static_assert(static_cast<unsigned>(ValueKind::Int) == 0);
  return (static_cast<unsigned>(a) | static_cast<unsigned>(b)) == 0;
}

[[gnu::always_inline]] inline bool fast_arith(std::uint8_t op, RawNumber a, RawNumber b, RawNumber& out) noexcept {
  if (HLVN_LIKELY(both_int(a.kind, b.kind))) {
    const auto x = static_cast<std::int64_t>(a.bits);
    const auto y = static_cast<std::int64_t>(b.bits);
    std::int64_t r = 0;
    bool ok;
    // Tested in order of how often scripts use them (a switch tests them in number order).
    if (HLVN_LIKELY(op == op_byte(Opcode::ADD))) {
      ok = !__builtin_add_overflow(x, y, &r);
    } else if (op == op_byte(Opcode::SUB)) {
      ok = !__builtin_sub_overflow(x, y, &r);
    } else if (op == op_byte(Opcode::MUL)) {
      ok = !__builtin_mul_overflow(x, y, &r);
    } else {  // DIV, MOD
      ok = y != 0 && !(x == INT64_MIN && y == -1);
      if (ok) r = op == op_byte(Opcode::DIV) ? x / y : x % y;
    }
    out = {ValueKind::Int, static_cast<std::uint64_t>(r)};
    return ok;
  }
  auto number = [](RawNumber n) {
    return n.kind == ValueKind::Int ? static_cast<double>(static_cast<std::int64_t>(n.bits))
                                    : std::bit_cast<double>(n.bits);
  };
  double x;
  double y;
  if (HLVN_LIKELY(a.kind == ValueKind::Double && b.kind == ValueKind::Double)) {
    x = std::bit_cast<double>(a.bits);
    y = std::bit_cast<double>(b.bits);
  } else if ((a.kind == ValueKind::Int || a.kind == ValueKind::Double) &&
             (b.kind == ValueKind::Int || b.kind == ValueKind::Double)) {
    x = number(a);
    y = number(b);
  } else {
    return false;
  }
  double r;
  if (HLVN_LIKELY(op == op_byte(Opcode::ADD))) {
    r = x + y;
  } else if (op == op_byte(Opcode::MUL)) {
    r = x * y;
  } else if (op == op_byte(Opcode::SUB)) {
    r = x - y;
  } else {
    // DIV, MOD: the Int 0 and the Double +0.0 (both all bits clear) are no divisors.
    if (b.bits == 0) return false;
    r = op == op_byte(Opcode::DIV) ? x / y : std::fmod(x, y);
  }
  out = {ValueKind::Double, std::bit_cast<std::uint64_t>(r)};
  return true;
}

constexpr bool is_arith_byte(std::uint8_t b) { return b >= op_byte(Opcode::ADD) && b <= op_byte(Opcode::MOD); }
constexpr bool is_cmp_byte(std::uint8_t b) { return b >= op_byte(Opcode::EQ) && b <= op_byte(Opcode::GT); }

[[gnu::always_inline]] inline bool fast_cmp(std::uint8_t op, const Value& a, const Value& b, bool& out) noexcept {
  if (both_int(a.kind(), b.kind())) {
    const std::int64_t x = a.as_int();
    const std::int64_t y = b.as_int();
    // The loop test first.
    if (HLVN_LIKELY(op == op_byte(Opcode::LT)))
      out = x < y;
    else if (op == op_byte(Opcode::LE))
      out = x <= y;
    else if (op == op_byte(Opcode::GT))
      out = x > y;
    else if (op == op_byte(Opcode::GE))
      out = x >= y;
    else if (op == op_byte(Opcode::EQ))
      out = x == y;
    else
      out = x != y;
    return true;
  }
  if (!a.is_number() || !b.is_number()) return false;
  const double x = a.to_double();
  const double y = b.to_double();
  switch (op) {
    case op_byte(Opcode::EQ):
    case op_byte(Opcode::NE):
      out = script_equal(a, b) == (op == op_byte(Opcode::EQ));
      return true;
    case op_byte(Opcode::LE):
      out = x <= y;
      return true;
    case op_byte(Opcode::LT):
      out = x < y;
      return true;
    case op_byte(Opcode::GE):
      out = x >= y;
      return true;
    default:
      out = x > y;
      return true;
  }
}

}  // namespace

Vm::Vm() : natives_(default_native_table()) {
  stack_.resize(kInitialStack);
  regs_.reserve(16);
}

Vm::~Vm() {
  fresh_start();
  stack_.clear();
  regs_.clear();
  heap_.release_all();
}

void Vm::bind_host(std::uint32_t slot, NativeFn fn, void* user) {
  if (fn == nullptr) return;
  const auto row = host_slot_row(slot);
  if (!row) return;
  natives_[*row].fn = fn;
  natives_[*row].user = user;
  bound_ |= std::uint32_t{1} << slot;
}

void Vm::restore_hosts(const std::array<NativeEntry, kNativeCount>& table) noexcept {
  for (std::uint32_t left = bound_; left != 0; left &= left - 1) {
    const auto row = *host_slot_row(static_cast<std::uint32_t>(std::countr_zero(left)));
    natives_[row] = table[row];
  }
  bound_ = 0;
}

void Vm::reset() noexcept {
  if (running_) return;  // a native may not reset its own machine
  fresh_start();
  heap_.release_all();
}

void Vm::fresh_start() noexcept {
  for (std::size_t i = 0; i < sp_; ++i) stack_[i] = Value();
  sp_ = 0;
  for (Register& r : regs_) {
    r.value = Value();
    r.set = false;
    r.depth = 0;
  }
  regs_.clear();
  outer_regs_ = 0;
}

Status Vm::load(std::span<const std::uint8_t> image) {
  fresh_start();
  program_ = &own_;
  return own_.assign(image);
}

void Vm::ensure_registers(std::size_t count) {
  if (regs_.size() < count) regs_.resize(count);
}

Status Vm::grow_stack(std::size_t frames) noexcept {
  const std::size_t cap = limits_.stack_cap;
  if (stack_.size() >= cap) return status::kStackCap;
  std::size_t next = stack_.size() * 2;
  if (next > cap) next = cap;
  std::array<std::size_t, kMaxSavedFrames + 1> at;
  for (std::size_t i = 0; i < frames; ++i) at[i] = static_cast<std::size_t>(frames_[i].stack_base - stack_.data());
  try {
    stack_.resize(next);
  } catch (const std::bad_alloc&) {
    return status::kSizeCap;
  }
  for (std::size_t i = 0; i < frames; ++i) frames_[i].stack_base = stack_.data() + at[i];
  return status::kOk;
}

namespace {
// A native that cannot allocate (past the run's memory budget, or the system is out of memory)
// ends the run with 323; no exception leaves the machine for it.
Status call_native(const NativeEntry& native, std::uint8_t argc, Value* args, Value* ret) {
  try {
    return native.fn(argc, args, ret, native.user);
  } catch (const std::bad_alloc&) {
    return status::kSizeCap;
  } catch (const std::length_error&) {
    return status::kSizeCap;
  }
}
}  // namespace

Status Vm::run(std::span<const std::uint8_t> image) {
  if (running_) return status::kBadArgument;  // a native may not start a run on its own machine
  if (image.empty()) return status::kTruncated;
  const Status st = load(image);
  if (st != status::kOk) return st;
  Value result;
  return start(own_.main(), {}, result);
}

Status Vm::run(const Program& program) {
  if (running_) return status::kBadArgument;
  fresh_start();
  program_ = &program;
  Value result;
  return start(program.main(), {}, result);
}

Status Vm::call(std::span<const std::uint8_t> image, std::uint64_t hash, std::span<Value> args, Value* result) {
  if (running_) return status::kBadArgument;
  std::vector<Value> own = take_arguments(args);
  const Status st = load(image);
  if (st != status::kOk) return st;
  return call_function(hash, own, result);
}

Status Vm::call(const Program& program, std::uint64_t hash, std::span<Value> args, Value* result) {
  if (running_) return status::kBadArgument;
  std::vector<Value> own = take_arguments(args);
  fresh_start();
  program_ = &program;
  return call_function(hash, own, result);
}

std::vector<Value> Vm::take_arguments(std::span<Value> args) {
  // Arguments handed to a call belong to the machine from here on, whatever the outcome.
  std::vector<Value> own(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  for (Value& v : own)
    if (v.is_object()) heap_.adopt(v.as_object());
  return own;
}

Status Vm::call_function(std::uint64_t hash, std::span<Value> args, Value* result) {
  auto fn = program_->find(hash);
  if (!fn) return fn.error();
  Value out;
  const Status rs = start(*fn.value(), args, out);
  if (rs == status::kOk && result != nullptr) *result = out;
  return rs;
}

Status Vm::start(const ProgramFunction& fn, std::span<Value> args, Value& result) {
  ensure_registers(fn.registers);
  outer_regs_ = fn.registers;
  if (args.size() > fn.registers) return status::kRegister;
  for (std::size_t i = 0; i < args.size(); ++i) {
    regs_[i].value = std::move(args[i]);
    regs_[i].depth = 0;
    regs_[i].set = true;
  }
  running_ = true;
  meter_.memory = 0;
  meter_.memory_budget = static_cast<std::int64_t>(std::min<std::size_t>(limits_.memory_budget, INT64_MAX));
  Status st;
  {
    Heap::Scope heap(&heap_);
    LimitsScope limits(&limits_, &meter_);
    st = execute(fn, result);
  }
  running_ = false;
  return st;
}

// ---- the interpreter loop ----------------------------------------------------

Status Vm::execute(const ProgramFunction& entry, Value& result) {
  const Program& program = *program_;
  // The running function's entries: dispatch code, code byte and decoded operands of each offset.
  const dispatch::Entry* ops = entry.ops;
  struct CodeBytes {
    const dispatch::Entry* const& ops;
    // Taken as a size_t, so that the operands of one step are read at fixed distances from one
    // address (a 32-bit sum could wrap, which keeps the compiler from folding the offsets).
    std::uint8_t operator[](std::size_t at) const noexcept { return ops[at].byte; }
    // A two-byte operand (a constant's index or a jump target), high byte first.
    std::uint32_t u16(std::size_t at) const noexcept { return ops[at].wide; }
    // The distance in bytes of the register that the byte at `at` names from the first register.
    std::size_t reg(std::size_t at) const noexcept { return ops[at].reg; }
  } code{ops};
  std::uint32_t pc = 0;
  // The running function's register count (only calls and returns need it: the translation
  // gives every instruction that names a register past it a code of its own).
  std::uint32_t nregs = entry.registers;
  std::size_t nframes = 0;
  std::uint64_t budget = limits_.instruction_budget;

  Value* stack = stack_.data();
  Value* sp = stack + sp_;
  Value* stack_end = stack + std::min(stack_.size(), limits_.stack_cap);
  // The running function's first stack slot, and its index while the stack may move.
  Value* base = stack;
  std::size_t base_at = 0;
  // The running function's registers (a call grows the register vector).
  Register* regs = regs_.data();
  const Value* const pool = program.pool_.data();
  // The register that the byte at `at` names, in the running function's registers. A register
  // that is not set holds the Int 0 (a clear, a return and a fresh start leave it so), so a test
  // for any other kind also tells that it is set: the array or map that a step takes from a
  // register, and a Bool or a Double it tests for, need no test of their own.
  auto reg_at = [&](std::size_t at) noexcept -> Register& {
    return *reinterpret_cast<Register*>(reinterpret_cast<char*>(regs) + code.reg(at));
  };
  Status st = status::kOk;
  // Stack slots holding an array or map pushed without a reference of its own, innermost last:
  // each is taken by an access that does not release it, or gets its reference when the run
  // ends before that.
  constexpr unsigned kMaxBorrows = 4;
  std::size_t borrows[kMaxBorrows];
  // Their count lives in the machine: a local would take one of the loop's registers, which the
  // slots and pointers every handler uses need more.
  unsigned& nborrows = nborrows_;
  nborrows = 0;

  // Slots at and above sp always hold a trivial Int, so a push writes raw bits into it.
  auto raw_put = [](Value* slot, const Value& v) noexcept {
    slot->kind_ = v.kind_;
    slot->bits_ = v.bits_;
    v.retain();
  };
  auto raw_move = [](Value* slot, Value& v) noexcept {
    slot->kind_ = v.kind_;
    slot->bits_ = v.bits_;
    v.kind_ = ValueKind::Int;
    v.bits_ = 0;
  };
  auto raw = [](const Value& v) noexcept { return RawNumber{v.kind_, v.bits_}; };
  // The kind and bits of a value about to be overwritten, without a reference of their own, and
  // their release once it is: only a text or object is released, so a number costs one test.
  struct Taken {
    ValueKind kind;
    std::uint64_t bits;
  };
  auto raw_take = [](const Value& v) noexcept { return Taken{v.kind_, v.bits_}; };
  auto drop_taken = [](const Taken& t) noexcept {
    if (HLVN_UNLIKELY(t.kind == ValueKind::String || t.kind == ValueKind::Object)) {
      Value old;
      old.kind_ = t.kind;
      old.bits_ = t.bits;
    }
  };
  // The element of the array in `a` at the Int in `i`, or null where the native must run (no
  // array, no Int index, an index out of range).
  auto element = [](const Value& a, RawNumber i) noexcept -> Value* {
    if (a.kind_ != ValueKind::Object || a.o_->type() != AnyUnderlyingType::Array || i.kind != ValueKind::Int)
      return nullptr;
    ArrayObject& arr = *static_cast<ArrayObject*>(a.o_->underlying());
    const std::uint64_t n = i.bits;
    return HLVN_LIKELY(n < arr.size()) ? &arr[static_cast<std::size_t>(n)] : nullptr;
  };
  // A number result into a slot, or into a register (set, with its depth byte), over a number or
  // an unset register's Int 0: nothing to release.
  auto put_number = [](Value* slot, const RawNumber& n) noexcept {
    slot->kind_ = n.kind;
    slot->bits_ = n.bits;
  };
  auto store_number = [](Register& reg, const RawNumber& n, std::uint8_t depth) noexcept {
    reg.value.kind_ = n.kind;
    reg.value.bits_ = n.bits;
    reg.depth = depth;
    reg.set = true;
  };
  // Makes a register unset, releasing what it held; a number or Bool needs no release.
  auto clear_register = [](Register& reg) noexcept {
    if (HLVN_UNLIKELY(reg.value.owns_heap())) {
      reg.value = Value();
    } else {
      reg.value.kind_ = ValueKind::Int;
      reg.value.bits_ = 0;
    }
    reg.set = false;
  };
  // Empties the top `n` slots, which hold numbers or Bools: nothing to release.
  auto drop_plain = [](Value*& top, int n) noexcept {
    for (; n > 0; --n) {
      --top;
      top->kind_ = ValueKind::Int;
      top->bits_ = 0;
    }
  };
  // Whether the slot is the innermost borrowed one; if so it is no longer borrowed, and the
  // caller either drops it without releasing or (`keep`) gives it its reference.
  auto take_borrow = [&](Value* slot, bool keep) noexcept {
    if (nborrows == 0 || borrows[nborrows - 1] != static_cast<std::size_t>(slot - stack)) return false;
    --nborrows;
    if (keep) slot->retain();
    return true;
  };
  auto sync_out = [&]() noexcept {
    sp_ = static_cast<std::size_t>(sp - stack);
    base_at = static_cast<std::size_t>(base - stack);
  };
  auto sync_in = [&]() noexcept {
    stack = stack_.data();
    sp = stack + sp_;
    base = stack + base_at;
    stack_end = stack + std::min(stack_.size(), limits_.stack_cap);
  };

#define ENSURE_PUSH()                                           \
  do {                                                          \
    if (HLVN_UNLIKELY(sp == stack_end)) {                       \
      sync_out();                                               \
      if ((st = grow_stack(nframes)) != status::kOk) goto done; \
      sync_in();                                                \
    }                                                           \
  } while (0)
#define FAIL(code_) \
  do {              \
    st = (code_);   \
    goto done;      \
  } while (0)
#define DEPTH() static_cast<std::size_t>(sp - base)
// A fused sequence off its fast path: its first instruction runs alone.
#define ALONE(name)      \
  do {                   \
    op = dispatch::name; \
    goto op_##name;      \
  } while (0)

  // One label per dispatch code: the instructions in the order of the opcode list, then the
  // codes of the translated form.
  static const void* const labels[] = {
#define HALANG_LABEL(name, number, operands, effect) &&op_##name,
      HALANG_OPCODES(HALANG_LABEL)
#undef HALANG_LABEL
          && op_bad,
      &&op_end,
      &&op_truncated,
      &&op_const_out,
      &&op_register_out,
      &&op_store_out,
      &&op_jump_out,
      &&op_JUMP_IF_FALSE,
      &&fuse_load_const_cmp_jump,
      &&fuse_load_const_arith_store,
      &&fuse_load_const_arith,
      &&fuse_const_arith_store,
      &&fuse_jump_cmp_jump,
      &&fuse_load_load,
      &&fuse_load_load_cmp_jump,
      &&fuse_jump_load_load_cmp_jump,
      &&fuse_load_load_arith_store,
      &&fuse_load_load_arith,
      &&fuse_load_arith,
      &&fuse_const_arith,
      &&fuse_load_jump,
      &&fuse_cmp_jump,
      &&fuse_const_cmp_jump,
      &&native_get_at,
      &&fuse_load_load_get_at,
      &&native_put_at,
      &&native_put_at_pop,
      &&native_map_get,
      &&borrow_load,
      &&fuse_load_borrow_load,
      &&native_get_at_map_get,
      &&fuse_arith_store,
      &&fuse_clear_jump,
      &&fuse_load_const,
      &&fuse_load_load_get_at_store,
      &&fuse_jump_clear_jump,
      &&fuse_load_const_arith_arith,
      &&fuse_term_term,
      &&fuse_term_term_store,
      &&fuse_put_at_loads,
      &&fuse_put_at_offset,
      &&fuse_load_load_arith,
      &&fuse_map_get_element,
      &&fuse_map_get_element,
      &&fuse_load_const_arith_const_cmp_jump,
      &&fuse_const_load_arith_const_arith_store,
      &&fuse_step_jump,
      &&fuse_step_jump,
      &&fuse_load_jump_cmp_jump,
      &&fuse_get_at_store_cmp_jump,
      &&fuse_linear,
      &&fuse_linear,
      &&fuse_linear,
      &&fuse_get_at_terms,
      &&fuse_step_jump_cmp_jump,
      &&fuse_step_jump_load_load_cmp_jump,
      &&fuse_var_step_jump_cmp_jump,
      &&fuse_var_step_jump_load_load_cmp_jump,
      &&fuse_load_term_store,
      &&fuse_const_call,
      &&fuse_load_call,
      &&native_append_pop,
      &&native_map_contains,
      &&native_map_contains_jump,
      &&native_length,
      &&fuse_load_length,
      &&fuse_load_const_get_at,
      &&fuse_load_const_get_at_store,
      &&fuse_load_load_map_get,
      &&fuse_load_load_contains,
      &&fuse_load_load_contains_jump,
      &&fuse_element_step,
      &&fuse_get_at_offset_store,
      &&fuse_load_field_arith_store,
      &&fuse_load_length_cmp_jump,
      &&fuse_clear_clear_jump,
      &&fuse_load_load_map_get,
      &&fuse_load_const_arith_const_arith_store,
      &&fuse_put_at_offset_field,
  };
  static_assert(sizeof(labels) / sizeof(labels[0]) == dispatch::kCount, "one label per dispatch code");

  // The dispatch code of the running step, as wide as a register so that it indexes the labels
  // as it was loaded.
  std::size_t op;

  // The budget is charged by one subtraction, whose borrow tells that it was spent (the budget
  // is set back to 0 there).
#define DISPATCH()                                                                     \
  do {                                                                                 \
    op = ops[pc++].code;                                                               \
    if (HLVN_UNLIKELY(__builtin_sub_overflow(budget, 1, &budget))) goto out_of_budget; \
    goto* labels[op];                                                                  \
  } while (0)

  DISPATCH();

op_NOP:
  DISPATCH();

  // The instructions that read operands: the translation has marked each whose operands run
  // past the code, name a constant or register that does not exist or jump past the code with
  // a code of its own (below), so these handlers need not check.
op_PUSH_CONST : {
  const std::uint32_t idx = code.u16(pc);
  pc += 2;
  ENSURE_PUSH();
  raw_put(sp++, pool[idx]);
  DISPATCH();
}

op_ADD:
op_SUB:
op_MUL:
op_DIV:
op_MOD:
op_EQ:
op_NE:
op_LE:
op_LT:
op_GE:
op_GT:
op_AND:
op_OR:
op_BAND:
op_BOR:
op_SHL:
op_SHR:
op_XOR : {
  if (HLVN_UNLIKELY(DEPTH() < 2)) FAIL(status::kStackEmpty);
  Value* r = sp - 1;
  Value* l = sp - 2;
  if (HLVN_LIKELY(l->kind_ == ValueKind::Int && r->kind_ == ValueKind::Int)) {
    const std::int64_t a = l->i_;
    const std::int64_t b = r->i_;
    std::int64_t out;
    switch (op) {
      case dispatch::ADD:
        if (__builtin_add_overflow(a, b, &out)) FAIL(status::kOperator);
        l->i_ = out;
        break;
      case dispatch::SUB:
        if (__builtin_sub_overflow(a, b, &out)) FAIL(status::kOperator);
        l->i_ = out;
        break;
      case dispatch::MUL:
        if (__builtin_mul_overflow(a, b, &out)) FAIL(status::kOperator);
        l->i_ = out;
        break;
      case dispatch::DIV:
      case dispatch::MOD:
        if (b == 0 || (a == INT64_MIN && b == -1)) FAIL(status::kOperator);
        l->i_ = op == dispatch::DIV ? a / b : a % b;
        break;
      case dispatch::LE:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a <= b;
        break;
      case dispatch::LT:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a < b;
        break;
      case dispatch::GE:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a >= b;
        break;
      case dispatch::GT:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a > b;
        break;
      case dispatch::EQ:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a == b;
        break;
      case dispatch::NE:
        l->kind_ = ValueKind::Bool;
        l->bits_ = 0;
        l->b_ = a != b;
        break;
      default:
        goto binary_slow;
    }
    r->i_ = 0;
    --sp;
    DISPATCH();
  }
  if (l->is_number() && r->is_number()) {
    // Doubles, or an Int with a Double.
    const std::uint8_t opcode = dispatch::kOpcodeOf[op];
    if (is_arith_byte(opcode)) {
      RawNumber out;
      if (!fast_arith(opcode, raw(*l), raw(*r), out)) goto binary_slow;
      l->kind_ = out.kind;
      l->bits_ = out.bits;
    } else if (is_cmp_byte(opcode)) {
      bool out;
      fast_cmp(opcode, *l, *r, out);
      l->kind_ = ValueKind::Bool;
      l->bits_ = 0;
      l->b_ = out;
    } else {
      goto binary_slow;
    }
    r->kind_ = ValueKind::Int;
    r->i_ = 0;
    --sp;
    DISPATCH();
  }
binary_slow : {
  // Locals with destructors live in inner blocks that close before the next dispatch: a
  // computed goto does not run destructors of the scope it leaves.
  bool ok;
  {
    Value right(std::move(*(sp - 1)));
    Value left(std::move(*(sp - 2)));
    sp -= 2;
    std::optional<Value> out = binary_operation(dispatch::kOpcodeOf[op], left, right);
    ok = out.has_value();
    if (ok) raw_move(sp++, *out);
  }
  if (!ok) FAIL(status::kOperator);
  DISPATCH();
}
}

op_NEG:
op_BNOT : {
  if (HLVN_UNLIKELY(DEPTH() < 1)) FAIL(status::kStackEmpty);
  Value* v = sp - 1;
  if (op == dispatch::NEG && v->kind_ == ValueKind::Int) {
    v->i_ = static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v->i_));
    DISPATCH();
  }
  bool ok;
  {
    Value operand(std::move(*v));
    --sp;
    std::optional<Value> out = unary_operation(dispatch::kOpcodeOf[op], operand);
    ok = out.has_value();
    if (ok) raw_move(sp++, *out);
  }
  if (!ok) FAIL(status::kOperator);
  DISPATCH();
}

op_JUMP:
  pc = code.u16(pc);
  DISPATCH();

op_JUMP_IF_FALSE : {
  // Also a target past the code (kJumpIfFalseOut), which fails only when the jump is taken.
  const std::uint32_t target = code.u16(pc);
  pc += 2;
  if (HLVN_UNLIKELY(DEPTH() < 1)) FAIL(status::kStackEmpty);
  Value* v = --sp;
  if (HLVN_UNLIKELY(v->kind_ != ValueKind::Bool)) {
    Value drop(std::move(*v));
    FAIL(status::kCondition);
  }
  const bool cond = v->b_;
  v->kind_ = ValueKind::Int;
  v->bits_ = 0;
  if (!cond) {
    if (HLVN_UNLIKELY(op == dispatch::kJumpIfFalseOut)) FAIL(status::kJumpTarget);
    pc = target;
  }
  DISPATCH();
}

op_RETURN : {
  // The value returned: the top of the stack, or (for a caller) the Int 0 when it is empty.
  if (nframes == 0) {
    if (DEPTH() > 0) result = std::move(*--sp);
    goto done;
  }
  {
    // Taken raw: the slot it leaves holds Int 0 again, as every slot above the top must.
    ValueKind ret_kind = ValueKind::Int;
    std::uint64_t ret_bits = 0;
    if (sp > base) {
      --sp;
      ret_kind = sp->kind_;
      ret_bits = sp->bits_;
      sp->kind_ = ValueKind::Int;
      sp->bits_ = 0;
    }
    // Discard what the callee left on its stack and its registers, then resume the caller.
    // Registers above the running function are kept unset, holding the Int 0, so that the
    // next CALL need not clear them (it writes each argument's depth byte).
    while (sp > base) {
      --sp;
      if (HLVN_UNLIKELY(sp->owns_heap())) sp->release();
      sp->kind_ = ValueKind::Int;
      sp->bits_ = 0;
    }
    for (Register *reg = regs, *end = regs + nregs; reg < end; ++reg) {
      if (HLVN_UNLIKELY(reg->value.owns_heap())) reg->value.release();
      reg->value.kind_ = ValueKind::Int;
      reg->value.bits_ = 0;
      reg->set = false;
    }
    const SavedFrame& f = frames_[--nframes];
    ops = f.ops;
    pc = f.pc;
    base = f.stack_base;
    nregs = f.nregs;
    regs -= nregs;
    // The callee's slots were freed, so there is room unless the caller's stack was full at
    // the call.
    if (HLVN_UNLIKELY(sp == stack_end)) {
      sync_out();
      if (const Status gs = grow_stack(nframes); gs != status::kOk) {
        Value lost;  // the returned value goes with the run
        lost.kind_ = ret_kind;
        lost.bits_ = ret_bits;
        FAIL(gs);
      }
      sync_in();
    }
    sp->kind_ = ret_kind;
    sp->bits_ = ret_bits;
    ++sp;
  }
  DISPATCH();
}

op_POP:
  if (DEPTH() > 0) *--sp = Value();
  DISPATCH();

op_STORE : {
  const std::uint8_t depth = code[pc];
  Register& reg = reg_at(pc + 1);
  pc += 2;
  if (HLVN_UNLIKELY(DEPTH() < 1)) FAIL(status::kStackEmpty);
  Value* v = --sp;
  if (reg.set && !kinds_compatible(reg.value, *v)) {
    Value drop(std::move(*v));
    FAIL(status::kKindChange);
  }
  if (!reg.value.owns_heap()) {
    raw_move(&reg.value, *v);
  } else {
    reg.value = std::move(*v);
  }
  reg.depth = depth;
  reg.set = true;
  DISPATCH();
}

op_LOAD : {
  const Register& reg = reg_at(pc++);
  if (HLVN_UNLIKELY(!reg.set)) FAIL(status::kRegister);
  ENSURE_PUSH();
  raw_put(sp++, reg.value);
  DISPATCH();
}

op_DUP:
  if (HLVN_UNLIKELY(DEPTH() < 1)) FAIL(status::kDupEmpty);
  ENSURE_PUSH();
  raw_put(sp, *(sp - 1));
  ++sp;
  DISPATCH();

op_CLEAR : {
  clear_register(reg_at(pc++));
  DISPATCH();
}

op_CALL_NATIVE : {
  const std::uint32_t idx = code.u16(pc);
  const std::uint8_t argc = code[pc + 2];
  pc += 3;
  const std::int16_t row = program.native_row(idx);
  if (HLVN_UNLIKELY(row == Program::kNativeNotInt)) FAIL(status::kBadArgument);
  if (HLVN_UNLIKELY(row == Program::kNativeNone)) FAIL(status::kNoNative);
  if (HLVN_UNLIKELY(DEPTH() < argc)) FAIL(status::kStackEmpty);
  const NativeEntry& native = natives_[static_cast<std::size_t>(row)];
  Status ns;
  {
    // The arguments are the top argc stack slots, first argument lowest.
    Value* args = sp - argc;
    Value ret;
    sync_out();
    // The native charges its work against what is left of the budget.
    meter_.budget_left = budget;
    ns = call_native(native, argc, argc == 0 ? nullptr : args, &ret);
    budget = meter_.budget_left;
    for (Value* a = args; a < sp; ++a) *a = Value();
    sp = args;
    if (ns == status::kOk) {
      if (HLVN_UNLIKELY(sp == stack_end)) {
        sync_out();
        if (const Status gs = grow_stack(nframes); gs != status::kOk) FAIL(gs);
        sync_in();
      }
      raw_move(sp++, ret);
    }
  }
  if (ns != status::kOk) FAIL(ns);
  DISPATCH();
}

op_CALL:
  // A callee that returns an operation of two of its arguments may run in place (below).
  if (const ProgramFunction* f = program.function_by_id(static_cast<std::uint16_t>(code.u16(pc)));
      f != nullptr && f->ops[0].code == dispatch::kLoadLoadArithReturn)
    goto call_in_place;
call_with_frame : {
  const auto id = static_cast<std::uint16_t>(code.u16(pc));
  const std::uint8_t argc = code[pc + 2];
  pc += 3;
  const ProgramFunction* callee = program.function_by_id(id);
  if (HLVN_UNLIKELY(callee == nullptr)) FAIL(status::kNoFunction);
  // The callee's registers follow the caller's.
  Register* callee_regs = regs + nregs;
  if (HLVN_UNLIKELY(callee_regs + callee->registers > regs_.data() + regs_.size())) {
    const std::size_t at = static_cast<std::size_t>(regs - regs_.data());
    regs_.resize(at + nregs + callee->registers);
    regs = regs_.data() + at;
    callee_regs = regs + nregs;
  }
  // Registers above the running function are unset and hold Int 0 (RETURN leaves them so,
  // a load clears them all), so the callee's set needs no clearing and the arguments move in
  // raw. The arguments are popped last first: an empty stack at the first pop is 308, an
  // argument beyond the callee's registers then 304, an empty stack at a later pop 308.
  {
    if (HLVN_UNLIKELY(DEPTH() < argc || argc > callee->registers)) {
      if (DEPTH() < 1) FAIL(status::kStackEmpty);
      if (argc > callee->registers) FAIL(status::kRegister);
      FAIL(status::kStackEmpty);
    }
    Value* const args = sp - argc;
    for (std::uint32_t i = 0; i < argc; ++i) {
      Register& reg = callee_regs[i];
      reg.value.kind_ = args[i].kind_;
      reg.value.bits_ = args[i].bits_;
      reg.depth = 0;
      reg.set = true;
      args[i].kind_ = ValueKind::Int;
      args[i].bits_ = 0;
    }
    sp = args;
  }
  if (HLVN_UNLIKELY(nframes == kMaxSavedFrames)) FAIL(status::kCallDepth);
  frames_[nframes++] = SavedFrame{ops, base, pc, nregs};
  ops = callee->ops;
  pc = 0;
  base = sp;
  nregs = callee->registers;
  regs = callee_regs;
  DISPATCH();
}

  // Fused sequences. Each takes its fast path only when none of its instructions could fail,
  // grow the stack or run out of budget; otherwise it runs its first instruction alone, and
  // the dispatch goes on instruction by instruction. The registers and constants a fused
  // sequence names exist: the translation marks no sequence that names others.
fuse_load_const_cmp_jump : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  const std::uint32_t k = code.u16(at + 3);
  bool cond;
  if (HLVN_LIKELY(budget >= 3 && r.set && stack_end - sp >= 2 && fast_cmp(code[at + 5], r.value, pool[k], cond))) {
    budget -= 3;
    pc = cond ? at + 9 : code.u16(at + 7);
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_jump_cmp_jump : {
  const std::size_t at = pc - 1;
  const std::size_t t = code.u16(at + 1);
  Register& r = reg_at(t + 1);
  const std::uint32_t k = code.u16(t + 3);
  bool cond;
  if (HLVN_LIKELY(budget >= 4 && r.set && stack_end - sp >= 2 && fast_cmp(code[t + 5], r.value, pool[k], cond))) {
    budget -= 4;
    pc = cond ? t + 9 : code.u16(t + 7);
    DISPATCH();
  }
  ALONE(JUMP);
}

fuse_load_const_arith_store : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 8);
  const std::uint32_t k = code.u16(at + 3);
  if (HLVN_LIKELY(budget >= 3 && r.set && stack_end - sp >= 2 && (!r2.set || r2.value.is_number()))) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(r.value), raw(pool[k]), out))) {
      budget -= 3;
      store_number(r2, out, code[at + 7]);
      pc = at + 9;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_load_load : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  if (HLVN_LIKELY(budget >= 1 && r.set && r2.set && stack_end - sp >= 2)) {
    budget -= 1;
    raw_put(sp, r.value);
    raw_put(sp + 1, r2.value);
    sp += 2;
    pc = at + 4;
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_load_load_cmp_jump : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  bool cond;
  if (HLVN_LIKELY(budget >= 3 && r.set && r2.set && stack_end - sp >= 2 &&
                  fast_cmp(code[at + 4], r.value, r2.value, cond))) {
    budget -= 3;
    pc = cond ? at + 8 : code.u16(at + 6);
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_jump_load_load_cmp_jump : {
  const std::size_t at = pc - 1;
  const std::size_t t = code.u16(at + 1);
  Register& r = reg_at(t + 1);
  Register& r2 = reg_at(t + 3);
  bool cond;
  if (HLVN_LIKELY(budget >= 4 && r.set && r2.set && stack_end - sp >= 2 &&
                  fast_cmp(code[t + 4], r.value, r2.value, cond))) {
    budget -= 4;
    pc = cond ? t + 8 : code.u16(t + 6);
    DISPATCH();
  }
  ALONE(JUMP);
}

fuse_load_load_arith_store : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  Register& r3 = reg_at(at + 7);
  if (HLVN_LIKELY(budget >= 3 && r.set && r2.set && stack_end - sp >= 2 && (!r3.set || r3.value.is_number()))) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 4], raw(r.value), raw(r2.value), out))) {
      budget -= 3;
      store_number(r3, out, code[at + 6]);
      pc = at + 8;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_load_const_arith : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  const std::uint32_t k = code.u16(at + 3);
  if (HLVN_LIKELY(budget >= 2 && r.set && stack_end - sp >= 2)) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(r.value), raw(pool[k]), out))) {
      budget -= 2;
      put_number(sp++, out);
      pc = at + 6;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_const_arith_store : {
  const std::size_t at = pc - 1;
  const std::uint32_t k = code.u16(at + 1);
  Register& r = reg_at(at + 6);
  if (HLVN_LIKELY(budget >= 2 && DEPTH() >= 1 && stack_end - sp >= 1 && (!r.set || r.value.is_number()))) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 3], raw(*(sp - 1)), raw(pool[k]), out))) {
      budget -= 2;
      drop_plain(sp, 1);  // the left operand was a number
      store_number(r, out, code[at + 5]);
      pc = at + 7;
      DISPATCH();
    }
  }
  ALONE(PUSH_CONST);
}

fuse_load_load_arith : {
  // Also the same followed by RETURN, which then runs at once.
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  const bool returns = op == dispatch::kLoadLoadArithReturn;
  const std::uint32_t more = returns ? 3 : 2;  // instructions after the first
  // The budget of the longer shape for both: with less left the instructions run one by one,
  // which spends it exactly as well (so in the other steps that serve several shapes).
  if (HLVN_LIKELY(budget >= 3 && r.set && r2.set && stack_end - sp >= 2)) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 4], raw(r.value), raw(r2.value), out))) {
      budget -= more;
      put_number(sp++, out);
      pc = at + 5;
      if (returns) {
        pc = at + 6;
        goto op_RETURN;
      }
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_load_arith : {
  // The left operand is on the stack, the right one in the register.
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  if (HLVN_LIKELY(budget >= 1 && r.set && DEPTH() >= 1 && stack_end - sp >= 1)) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 2], raw(*(sp - 1)), raw(r.value), out))) {
      budget -= 1;
      put_number(sp - 1, out);  // the left operand was a number: nothing to release
      pc = at + 3;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_const_arith : {
  const std::size_t at = pc - 1;
  const std::uint32_t k = code.u16(at + 1);
  if (HLVN_LIKELY(budget >= 1 && DEPTH() >= 1 && stack_end - sp >= 1)) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 3], raw(*(sp - 1)), raw(pool[k]), out))) {
      budget -= 1;
      put_number(sp - 1, out);
      pc = at + 4;
      DISPATCH();
    }
  }
  ALONE(PUSH_CONST);
}

fuse_load_jump:
fuse_load_jump_cmp_jump : {
  // (tests) where the Bool holds, the test that follows (LOAD r2; PUSH_CONST k; cmp;
  // JUMP_IF_FALSE) in the same step; off its fast path it runs from its LOAD.
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  if (HLVN_LIKELY(budget >= 1 && r.value.kind_ == ValueKind::Bool && stack_end - sp >= 1)) {
    budget -= 1;
    pc = r.value.b_ ? at + 5 : code.u16(at + 3);
    if (op == dispatch::kLoadJumpCmpJump && r.value.b_ && budget >= 4) {
      const Register& x = reg_at(at + 6);
      bool cond;
      if (HLVN_LIKELY(x.set && stack_end - sp >= 2 && fast_cmp(code[at + 10], x.value, pool[code.u16(at + 8)], cond))) {
        budget -= 4;
        pc = cond ? at + 14 : code.u16(at + 12);
      }
    }
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_cmp_jump : {
  const std::size_t at = pc - 1;
  bool cond;
  if (HLVN_LIKELY(budget >= 1 && DEPTH() >= 2 && fast_cmp(code[at], *(sp - 2), *(sp - 1), cond))) {
    budget -= 1;
    // Both operands were numbers: nothing to release.
    drop_plain(sp, 2);
    pc = cond ? at + 4 : code.u16(at + 2);
    DISPATCH();
  }
  op = dispatch::kCodeOf[code[at]];
  goto op_EQ;
}

fuse_const_cmp_jump : {
  const std::size_t at = pc - 1;
  const std::uint32_t k = code.u16(at + 1);
  bool cond;
  if (HLVN_LIKELY(budget >= 2 && DEPTH() >= 1 && stack_end - sp >= 1 &&
                  fast_cmp(code[at + 3], *(sp - 1), pool[k], cond))) {
    budget -= 2;
    drop_plain(sp, 1);  // a number
    pc = cond ? at + 7 : code.u16(at + 5);
    DISPATCH();
  }
  ALONE(PUSH_CONST);
}

  // The natives below charge nothing beyond their call instruction but map::get, which pays for
  // its key and bucket as the native does; anything the fast path does not cover (a wrong
  // argument, the budget running out in the look-up) goes to the native itself.
native_get_at : {
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 2 ? sp - 2 : nullptr;
  if (const Value* e = a != nullptr ? element(*a, raw(*(sp - 1))) : nullptr; HLVN_LIKELY(e != nullptr)) {
    Any* held = a->o_;
    const bool borrowed = take_borrow(a, false);
    raw_put(a, *e);
    if (!borrowed) held->release();  // the argument's reference; the element was copied first
    (sp - 1)->i_ = 0;
    --sp;
    pc = at + 4;
    DISPATCH();
  }
  if (a != nullptr) take_borrow(a, true);
  ALONE(CALL_NATIVE);
}

fuse_load_load_get_at : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  if (HLVN_LIKELY(budget >= 2 && r2.set && stack_end - sp >= 2)) {
    if (const Value* e = element(r.value, raw(r2.value)); HLVN_LIKELY(e != nullptr)) {
      budget -= 2;
      raw_put(sp++, *e);
      pc = at + 8;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_get_at_terms : {
  // array::get_at(a, i op n op2 k), the element pushed: read where it lies, nothing else passes
  // through the stack.
  const std::size_t at = pc - 1;
  const Register& ra = reg_at(at + 1);
  const Register& ri = reg_at(at + 3);
  const Register& rn = reg_at(at + 5);
  const Register& rk = reg_at(at + 8);
  if (HLVN_LIKELY(budget >= 6 && ri.set && rn.set && rk.set && stack_end - sp >= 3)) {
    RawNumber term;
    RawNumber index;
    if (HLVN_LIKELY(fast_arith(code[at + 6], raw(ri.value), raw(rn.value), term) &&
                    fast_arith(code[at + 9], term, raw(rk.value), index))) {
      if (const Value* e = element(ra.value, index); HLVN_LIKELY(e != nullptr)) {
        budget -= 6;
        raw_put(sp++, *e);
        pc = at + 14;
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

native_put_at:
native_put_at_pop : {
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 3 ? sp - 3 : nullptr;
  if (Value* e = a != nullptr ? element(*a, raw(*(sp - 2))) : nullptr; HLVN_LIKELY(e != nullptr)) {
    {
      // As the native: the element takes the value, then the old element goes, then the
      // argument's reference to the array.
      const Taken old = raw_take(*e);
      raw_move(e, *(sp - 1));
      drop_taken(old);
    }
    Any* held = a->o_;
    const bool borrowed = take_borrow(a, false);
    a->kind_ = ValueKind::Int;  // the native's result, the Int 0
    a->bits_ = 0;
    if (!borrowed) held->release();
    (sp - 2)->i_ = 0;
    sp = a + 1;
    pc = at + 4;
    if (op == dispatch::kPutAtPop && budget >= 1) {
      --budget;  // the POP of the result
      sp = a;
      pc = at + 5;
    }
    DISPATCH();
  }
  if (a != nullptr) take_borrow(a, true);
  ALONE(CALL_NATIVE);
}

native_map_get : {
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 2 ? sp - 2 : nullptr;
  if (HLVN_LIKELY(a != nullptr && a->kind_ == ValueKind::Object && a->o_->type() == AnyUnderlyingType::Map &&
                  (sp - 1)->kind_ == ValueKind::String)) {
    const std::string_view key = (sp - 1)->as_string();
    std::size_t chain = 0;
    const Value* found = map_lookup(*static_cast<const MapObject*>(a->o_->underlying()), *(sp - 1), chain);
    const std::uint64_t cost = work_cost(key.size(), chain);
    if (HLVN_LIKELY(found != nullptr && cost <= budget)) {
      budget -= cost;
      Any* held = a->o_;
      const bool borrowed = take_borrow(a, false);
      {
        Value got(*found);
        Value text(std::move(*(sp - 1)));
        raw_move(a, got);
      }
      if (!borrowed) held->release();
      --sp;
      pc = at + 4;
      DISPATCH();
    }
  }
  if (a != nullptr) take_borrow(a, true);
  ALONE(CALL_NATIVE);
}

native_append_pop : {
  // array::append(a, v), its result dropped, where the array holds fewer elements than its cap
  // and has room for one more without growing: nothing is allocated, so nothing can fail or
  // charge the memory budget; the element costs its instruction as the native charges it.
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 2 ? sp - 2 : nullptr;
  if (HLVN_LIKELY(a != nullptr && budget >= 2 && a->kind_ == ValueKind::Object &&
                  a->o_->type() == AnyUnderlyingType::Array)) {
    ArrayObject& arr = *static_cast<ArrayObject*>(a->o_->underlying());
    if (HLVN_LIKELY(arr.size() < arr.capacity() && arr.size() < limits_.element_cap)) {
      budget -= 2;  // the element, then the POP of the result
      arr.emplace_back();
      raw_move(&arr.back(), *(sp - 1));
      Any* held = a->o_;
      const bool borrowed = take_borrow(a, false);
      a->kind_ = ValueKind::Int;
      a->bits_ = 0;
      if (!borrowed) held->release();
      sp = a;
      pc = at + 5;
      DISPATCH();
    }
  }
  ALONE(CALL_NATIVE);
}

native_map_contains:
native_map_contains_jump : {
  // map::contains(m, k): the Bool pushed, or (jump) taken by the JUMP_IF_FALSE behind it; the
  // look-up pays for its key and bucket as the native does.
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 2 ? sp - 2 : nullptr;
  if (HLVN_LIKELY(a != nullptr && a->kind_ == ValueKind::Object && a->o_->type() == AnyUnderlyingType::Map &&
                  (sp - 1)->kind_ == ValueKind::String)) {
    std::size_t chain = 0;
    const bool found = map_lookup(*static_cast<const MapObject*>(a->o_->underlying()), *(sp - 1), chain) != nullptr;
    const std::uint64_t cost = work_cost((sp - 1)->as_string().size(), chain);
    if (HLVN_LIKELY(cost <= budget)) {
      budget -= cost;
      Any* held = a->o_;
      const bool borrowed = take_borrow(a, false);
      { Value text(std::move(*(sp - 1))); }
      a->kind_ = ValueKind::Bool;
      a->bits_ = found ? 1 : 0;
      if (!borrowed) held->release();
      --sp;
      pc = at + 4;
      if (op == dispatch::kMapContainsJump && budget >= 1) {
        --budget;  // the JUMP_IF_FALSE, whose target lies inside the code
        drop_plain(sp, 1);
        pc = found ? at + 7 : code.u16(at + 5);
      }
      DISPATCH();
    }
  }
  if (a != nullptr) take_borrow(a, true);
  ALONE(CALL_NATIVE);
}

fuse_load_load_contains:
fuse_load_load_contains_jump:
fuse_load_load_map_get : {
  // LOAD m; LOAD k; map::contains or map::get: the key is looked up where it lies, in the
  // register, and neither the map nor the key passes through the stack. A key that is absent
  // from map::get, and anything else off this path, runs the instructions one by one.
  const std::size_t at = pc - 1;
  const Register& rm = reg_at(at + 1);
  const Register& rk = reg_at(at + 3);
  if (HLVN_LIKELY(rm.value.kind_ == ValueKind::Object && rm.value.o_->type() == AnyUnderlyingType::Map &&
                  rk.value.kind_ == ValueKind::String && budget >= 2 && stack_end - sp >= 2)) {
    std::size_t chain = 0;
    const Value* found = map_lookup(*static_cast<const MapObject*>(rm.value.o_->underlying()), rk.value, chain);
    const std::uint64_t cost = work_cost(rk.value.as_string().size(), chain);
    const bool get = op == dispatch::kLoadLoadMapGet || op == dispatch::kLoadLoadMapGetStore;
    if (HLVN_LIKELY(cost <= budget - 2 && (found != nullptr || !get))) {
      budget -= 2 + cost;  // the second LOAD and the CALL_NATIVE, then the look-up
      pc = at + 8;
      if (get) {
        // (store) Straight into the register over a value that holds no text or object; else the
        // STORE runs alone.
        Register& dst = reg_at(at + 10);
        if (op == dispatch::kLoadLoadMapGetStore && budget >= 1 && !dst.value.owns_heap() &&
            (!dst.set || kinds_compatible(dst.value, *found))) {
          --budget;
          raw_put(&dst.value, *found);
          dst.depth = code[at + 9];
          dst.set = true;
          pc = at + 11;
        } else {
          raw_put(sp++, *found);
        }
      } else if (op == dispatch::kLoadLoadContainsJump && budget >= 1) {
        --budget;  // the JUMP_IF_FALSE, whose target lies inside the code
        pc = found != nullptr ? at + 11 : code.u16(at + 9);
      } else {
        sp->kind_ = ValueKind::Bool;
        sp->bits_ = found != nullptr ? 1 : 0;
        ++sp;
      }
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

native_length : {
  // array::len(a) or map::len(m), whichever the call names; a value of the other kind goes to
  // the native, which refuses it.
  const std::size_t at = pc - 1;
  Value* a = DEPTH() >= 1 ? sp - 1 : nullptr;
  const AnyUnderlyingType want = program.native_row(code.u16(at + 1)) == static_cast<std::int16_t>(kRowMapLen)
                                     ? AnyUnderlyingType::Map
                                     : AnyUnderlyingType::Array;
  if (HLVN_LIKELY(a != nullptr && a->kind_ == ValueKind::Object && a->o_->type() == want)) {
    const std::uint64_t n = want == AnyUnderlyingType::Array
                                ? static_cast<const ArrayObject*>(a->o_->underlying())->size()
                                : static_cast<const MapObject*>(a->o_->underlying())->size();
    Any* held = a->o_;
    const bool borrowed = take_borrow(a, false);
    a->kind_ = ValueKind::Int;
    a->bits_ = n;
    if (!borrowed) held->release();
    pc = at + 4;
    DISPATCH();
  }
  if (a != nullptr) take_borrow(a, true);
  ALONE(CALL_NATIVE);
}

fuse_load_length : {
  const std::size_t at = pc - 1;
  const Register& r = reg_at(at + 1);
  const AnyUnderlyingType want = program.native_row(code.u16(at + 3)) == static_cast<std::int16_t>(kRowMapLen)
                                     ? AnyUnderlyingType::Map
                                     : AnyUnderlyingType::Array;
  if (HLVN_LIKELY(r.value.kind_ == ValueKind::Object && r.value.o_->type() == want && budget >= 1 && sp != stack_end)) {
    --budget;  // the CALL_NATIVE
    sp->kind_ = ValueKind::Int;
    sp->bits_ = want == AnyUnderlyingType::Array ? static_cast<const ArrayObject*>(r.value.o_->underlying())->size()
                                                 : static_cast<const MapObject*>(r.value.o_->underlying())->size();
    ++sp;
    pc = at + 6;
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_load_const_get_at:
fuse_load_const_get_at_store : {
  // array::get_at(a, k) with k a constant: the element pushed, or (store) put straight into the
  // register over a value that holds no text or object.
  const std::size_t at = pc - 1;
  const Register& ra = reg_at(at + 1);
  const bool store = op == dispatch::kLoadConstGetAtStore;
  if (HLVN_LIKELY(budget >= 3 && stack_end - sp >= 2)) {
    if (const Value* e = element(ra.value, raw(pool[code.u16(at + 3)])); HLVN_LIKELY(e != nullptr)) {
      if (!store) {
        budget -= 2;
        raw_put(sp++, *e);
        pc = at + 9;
        DISPATCH();
      }
      Register& dst = reg_at(at + 11);
      if (HLVN_LIKELY(!dst.value.owns_heap() && (!dst.set || kinds_compatible(dst.value, *e)))) {
        budget -= 3;
        raw_put(&dst.value, *e);
        dst.depth = code[at + 10];
        dst.set = true;
        pc = at + 12;
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

borrow_load : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  if (HLVN_LIKELY(r.value.kind_ == ValueKind::Object && sp != stack_end && nborrows < kMaxBorrows)) {
    borrows[nborrows++] = static_cast<std::size_t>(sp - stack);
    sp->kind_ = ValueKind::Object;  // the register keeps the object alive meanwhile
    sp->bits_ = r.value.bits_;
    ++sp;
    pc = at + 2;
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_load_borrow_load : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  if (HLVN_LIKELY(budget >= 1 && r.set && r2.value.kind_ == ValueKind::Object && stack_end - sp >= 2 &&
                  nborrows < kMaxBorrows)) {
    budget -= 1;
    raw_put(sp, r.value);
    borrows[nborrows++] = static_cast<std::size_t>(sp + 1 - stack);
    (sp + 1)->kind_ = ValueKind::Object;
    (sp + 1)->bits_ = r2.value.bits_;
    sp += 2;
    pc = at + 4;
    DISPATCH();
  }
  ALONE(LOAD);
}

native_get_at_map_get : {
  // The element is looked up in the map where it lies, without a copy of its text.
  const std::size_t at = pc - 1;
  Value* m = DEPTH() >= 3 ? sp - 3 : nullptr;
  const Value* e = m != nullptr ? element(*(sp - 2), raw(*(sp - 1))) : nullptr;
  if (HLVN_LIKELY(e != nullptr && m->kind_ == ValueKind::Object && m->o_->type() == AnyUnderlyingType::Map)) {
    if (HLVN_LIKELY(e->kind_ == ValueKind::String)) {
      const Value& key = *e;
      std::size_t chain = 0;
      const Value* found = map_lookup(*static_cast<const MapObject*>(m->o_->underlying()), key, chain);
      const std::uint64_t cost = work_cost(key.as_string().size(), chain);
      if (HLVN_LIKELY(found != nullptr && budget >= 1 && cost <= budget - 1)) {
        budget -= 1 + cost;  // the second CALL_NATIVE and the look-up
        Any* array = (sp - 2)->o_;
        Any* map = m->o_;
        const bool array_borrowed = take_borrow(sp - 2, false);
        const bool map_borrowed = take_borrow(m, false);
        raw_put(m, *found);
        (sp - 2)->kind_ = ValueKind::Int;
        (sp - 2)->bits_ = 0;
        (sp - 1)->i_ = 0;
        if (!array_borrowed) array->release();
        if (!map_borrowed) map->release();
        sp -= 2;
        pc = at + 8;
        DISPATCH();
      }
    }
  }
  goto native_get_at;
}

fuse_arith_store : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 3);
  if (HLVN_LIKELY(budget >= 1 && DEPTH() >= 2 && (!r.set || r.value.is_number()))) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at], raw(*(sp - 2)), raw(*(sp - 1)), out))) {
      budget -= 1;
      // Both operands were numbers: nothing to release.
      drop_plain(sp, 2);
      store_number(r, out, code[at + 2]);
      pc = at + 4;
      DISPATCH();
    }
  }
  op = dispatch::kCodeOf[code[at]];
  goto op_ADD;
}

fuse_clear_jump : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  if (HLVN_LIKELY(budget >= 1)) {
    budget -= 1;
    clear_register(r);
    pc = code.u16(at + 3);
    DISPATCH();
  }
  ALONE(CLEAR);
}

fuse_jump_clear_jump : {
  const std::size_t at = pc - 1;
  const std::size_t t = code.u16(at + 1);
  Register& r = reg_at(t + 1);
  if (HLVN_LIKELY(budget >= 2)) {
    budget -= 2;
    clear_register(r);
    pc = code.u16(t + 3);
    DISPATCH();
  }
  ALONE(JUMP);
}

// A call's last argument, a constant or a variable, pushed, then the CALL at once (which fails,
// when it does, after the push as it would alone). `skip` is the operand bytes of the push and
// the CALL's opcode byte.
#define PUSH_THEN_CALL(ready, value, skip, alone)                 \
  do {                                                            \
    if (HLVN_LIKELY(budget >= 1 && (ready) && sp != stack_end)) { \
      --budget;                                                   \
      raw_put(sp++, (value));                                     \
      pc += (skip);                                               \
      op = dispatch::CALL;                                        \
      goto op_CALL;                                               \
    }                                                             \
    ALONE(alone);                                                 \
  } while (0)

fuse_const_call:
  PUSH_THEN_CALL(true, pool[code.u16(pc)], 3, PUSH_CONST);
fuse_load_call:
  PUSH_THEN_CALL(reg_at(pc).set, reg_at(pc).value, 2, LOAD);
#undef PUSH_THEN_CALL

fuse_load_term_store : {
  // r3 = r op (r2 op2 k): nothing passes through the stack.
  const std::size_t at = pc - 1;
  const Register& x = reg_at(at + 1);
  const Register& y = reg_at(at + 3);
  Register& dst = reg_at(at + 11);
  if (HLVN_LIKELY(budget >= 5 && x.set && y.set && stack_end - sp >= 3 && (!dst.set || dst.value.is_number()))) {
    RawNumber term;
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 7], raw(y.value), raw(pool[code.u16(at + 5)]), term) &&
                    fast_arith(code[at + 8], raw(x.value), term, out))) {
      budget -= 5;
      store_number(dst, out, code[at + 10]);
      pc = at + 12;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_load_const_arith_arith : {
  // The second operator's left operand is on the stack.
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  const std::uint32_t k = code.u16(at + 3);
  if (HLVN_LIKELY(budget >= 3 && r.set && DEPTH() >= 1 && stack_end - sp >= 2)) {
    RawNumber term;
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(r.value), raw(pool[k]), term) &&
                    fast_arith(code[at + 6], raw(*(sp - 1)), term, out))) {
      budget -= 3;
      put_number(sp - 1, out);  // the left operand was a number
      pc = at + 7;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_load_const : {
  const std::size_t at = pc - 1;
  Register& r = reg_at(at + 1);
  const std::uint32_t k = code.u16(at + 3);
  if (HLVN_LIKELY(budget >= 1 && r.set && stack_end - sp >= 2)) {
    budget -= 1;
    raw_put(sp, r.value);
    raw_put(sp + 1, pool[k]);
    sp += 2;
    pc = at + 5;
    DISPATCH();
  }
  ALONE(LOAD);
}

fuse_load_load_get_at_store:
fuse_get_at_store_cmp_jump : {
  // The element goes straight into the register, over a value that holds no text or object;
  // (tests) then r4 cmp r5, read after the store, and the branch: off its fast path, the test
  // runs from its first LOAD.
  const std::size_t at = pc - 1;
  const bool tests = op == dispatch::kGetAtStoreCmpJump;
  Register& r = reg_at(at + 1);
  Register& r2 = reg_at(at + 3);
  Register& r3 = reg_at(at + 10);
  // The budget of the longer shape for both: with less left the instructions run one by one,
  // which spends it exactly as well.
  if (HLVN_LIKELY(budget >= 7 && r2.set && stack_end - sp >= 2)) {
    const Value* e = element(r.value, raw(r2.value));
    Register& dst = r3;
    if (HLVN_LIKELY(e != nullptr && !dst.value.owns_heap() && (!dst.set || kinds_compatible(dst.value, *e)))) {
      budget -= 3;
      raw_put(&dst.value, *e);
      dst.depth = code[at + 9];
      dst.set = true;
      pc = at + 11;
      if (tests) {
        const Register& x = reg_at(at + 12);
        const Register& y = reg_at(at + 14);
        bool cond;
        if (HLVN_LIKELY(x.set && y.set && fast_cmp(code[at + 15], x.value, y.value, cond))) {
          budget -= 4;
          pc = cond ? at + 19 : code.u16(at + 17);
        }
      }
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_term_term:
fuse_term_term_store : {
  // (r op k) op (r2 op k2), pushed or stored.
  const std::size_t at = pc - 1;
  const bool store = op == dispatch::kTermTermStore;
  const std::uint32_t more = store ? 7 : 6;  // instructions after the first
  Register& r = reg_at(at + 1);
  const std::uint32_t k = code.u16(at + 3);
  Register& r2 = reg_at(at + 7);
  const std::uint32_t k2 = code.u16(at + 9);
  Register* dst = store ? &reg_at(at + 15) : nullptr;
  if (HLVN_LIKELY(budget >= 7 && r.set && r2.set && stack_end - sp >= 3 &&
                  (dst == nullptr || !dst->set || dst->value.is_number()))) {
    RawNumber left;
    RawNumber right;
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(r.value), raw(pool[k]), left) &&
                    fast_arith(code[at + 11], raw(r2.value), raw(pool[k2]), right) &&
                    fast_arith(code[at + 12], left, right, out))) {
      budget -= more;
      if (dst != nullptr) {
        store_number(*dst, out, code[at + 14]);
        pc = at + 16;
      } else {
        put_number(sp++, out);
        pc = at + 13;
      }
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_linear : {
  // r * k + r2 * k2 (then stored, or plus k3 and stored), k, k2 and k3 Doubles: where both
  // registers hold Doubles, without choosing an operator; otherwise as two terms joined, then
  // (plus k3) the constant step.
  const std::size_t at = pc - 1;
  const bool plus = op == dispatch::kLinearConstStore;
  const std::uint32_t more = plus ? 9 : op == dispatch::kLinearStore ? 7 : 6;  // instructions after the first
  const Register& x = reg_at(at + 1);
  const Register& y = reg_at(at + 7);
  Register* dst = plus ? &reg_at(at + 19) : op == dispatch::kLinearStore ? &reg_at(at + 15) : nullptr;
  if (HLVN_LIKELY(budget >= 9 && x.value.kind_ == ValueKind::Double && y.value.kind_ == ValueKind::Double &&
                  stack_end - sp >= 3 && (dst == nullptr || !dst->set || dst->value.is_number()))) {
    double r = x.value.d_ * pool[code.u16(at + 3)].d_ + y.value.d_ * pool[code.u16(at + 9)].d_;
    if (plus) r += pool[code.u16(at + 14)].d_;
    budget -= more;
    const RawNumber out{ValueKind::Double, std::bit_cast<std::uint64_t>(r)};
    if (dst == nullptr) {
      put_number(sp++, out);
      pc = at + 13;
    } else {
      store_number(*dst, out, code[at + (plus ? 18 : 14)]);
      pc = at + (plus ? 20 : 16);
    }
    DISPATCH();
  }
  op = op == dispatch::kLinearStore ? dispatch::kTermTermStore : dispatch::kTermTerm;
  goto fuse_term_term;
}

fuse_put_at_loads:
fuse_put_at_offset : {
  // array::put_at(a, i, v) or array::put_at(a, i + k, v) (or i - k), v a variable or a constant,
  // its result dropped: nothing passes through the stack.
  const std::size_t at = pc - 1;
  const bool offset = op == dispatch::kPutAtOffset;
  const std::size_t v_at = offset ? at + 8 : at + 4;
  const bool v_load = code[v_at] == op_byte(Opcode::LOAD);
  const std::uint32_t more = offset ? 6 : 4;  // instructions after the first
  const Register& ra = reg_at(at + 1);
  const Register& ri = reg_at(at + 3);
  const Value* v = nullptr;
  if (!v_load)
    v = &pool[code.u16(v_at + 1)];
  else if (reg_at(v_at + 1).set)
    v = &reg_at(v_at + 1).value;
  // The budget of the longer shape for both: with less left the instructions run one by one,
  // which spends it exactly as well.
  if (HLVN_LIKELY(budget >= 6 && ri.set && v != nullptr && stack_end - sp >= 3)) {
    RawNumber index = raw(ri.value);
    const bool ok = !offset || fast_arith(code[at + 7], raw(ri.value), raw(pool[code.u16(at + 5)]), index);
    if (Value* e = ok ? element(ra.value, index) : nullptr; HLVN_LIKELY(e != nullptr)) {
      budget -= more;
      {
        // As the native: the element takes a copy of the value, then the old element goes.
        const Taken old = raw_take(*e);
        raw_put(e, *v);
        drop_taken(old);
      }
      pc = v_at + (v_load ? 2 : 3) + 5;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_put_at_offset_field : {
  // array::put_at(a, i + k, array::get_at(b, k2)) (or i - k), its result dropped: the element of b
  // copied where it lies into the element of a.
  const std::size_t at = pc - 1;
  const Register& ra = reg_at(at + 1);
  const Register& ri = reg_at(at + 3);
  const Register& rb = reg_at(at + 9);
  // Nine instructions; at most four values on the stack (a, the index, b, k2).
  if (HLVN_LIKELY(budget >= 8 && ri.set && stack_end - sp >= 4)) {
    RawNumber index;
    const Value* from = element(rb.value, raw(pool[code.u16(at + 11)]));
    const bool ok = from != nullptr && fast_arith(code[at + 7], raw(ri.value), raw(pool[code.u16(at + 5)]), index);
    if (Value* e = ok ? element(ra.value, index) : nullptr; HLVN_LIKELY(e != nullptr)) {
      budget -= 8;
      {
        // As the native: the element takes a copy of the value, then the old element goes.
        const Taken old = raw_take(*e);
        raw_put(e, *from);
        drop_taken(old);
      }
      pc = at + 22;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_map_get_element : {
  // map::get(m, array::get_at(a, i)) or (..., i op k), its value pushed, or (into) joined by an
  // operator to the variable loaded first and stored: read where it lies, nothing passes
  // through the stack. The look-up has no effect, so a value that the join cannot take only
  // sends the whole sequence to the slow path.
  const std::size_t at = pc - 1;
  const bool into = op == dispatch::kMapGetElementInto;
  const std::size_t q = into ? at + 2 : at;  // LOAD m
  const bool offset = code[q + 6] == op_byte(Opcode::PUSH_CONST);
  const std::size_t g = offset ? q + 10 : q + 6;                          // CALL_NATIVE of array::get_at
  const std::uint32_t more = (into ? 3U : 0U) + 4U + (offset ? 2U : 0U);  // instructions after the first
  const Register& rm = reg_at(q + 1);
  const Register& ra = reg_at(q + 3);
  const Register& ri = reg_at(q + 5);
  // The longest shape's budget and stack room for all.
  if (HLVN_LIKELY(budget >= 9 && ri.set && rm.value.kind_ == ValueKind::Object &&
                  rm.value.o_->type() == AnyUnderlyingType::Map && stack_end - sp >= 5)) {
    RawNumber index = raw(ri.value);
    const bool ok = !offset || fast_arith(code[q + 9], raw(ri.value), raw(pool[code.u16(q + 7)]), index);
    if (const Value* e = ok ? element(ra.value, index) : nullptr;
        HLVN_LIKELY(e != nullptr && e->kind_ == ValueKind::String)) {
      std::size_t chain = 0;
      const Value* found = map_lookup(*static_cast<const MapObject*>(rm.value.o_->underlying()), *e, chain);
      const std::uint64_t cost = work_cost(e->as_string().size(), chain);
      if (HLVN_LIKELY(found != nullptr && cost <= budget - more)) {
        if (!into) {
          budget -= more + cost;
          raw_put(sp++, *found);
          pc = g + 8;
          DISPATCH();
        }
        const Register& rt = reg_at(at + 1);
        Register& dst = reg_at(g + 11);
        RawNumber out;
        if (HLVN_LIKELY(rt.set && (!dst.set || dst.value.is_number()) &&
                        fast_arith(code[g + 8], raw(rt.value), raw(*found), out))) {
          budget -= more + cost;
          store_number(dst, out, code[g + 10]);
          pc = g + 12;
          DISPATCH();
        }
      }
    }
  }
  ALONE(LOAD);
}

fuse_load_const_arith_const_cmp_jump : {
  // (r op k) cmp k2, then the branch.
  const std::size_t at = pc - 1;
  const Register& reg = reg_at(at + 1);
  if (HLVN_LIKELY(budget >= 5 && reg.set && stack_end - sp >= 2)) {
    RawNumber term;
    bool cond;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(reg.value), raw(pool[code.u16(at + 3)]), term))) {
      bool compared;
      {
        // Its own scope: the dispatch below must not leave the scope of a value with a destructor.
        Value left;  // a number: nothing to release
        left.kind_ = term.kind;
        left.bits_ = term.bits;
        compared = fast_cmp(code[at + 9], left, pool[code.u16(at + 7)], cond);
      }
      if (HLVN_LIKELY(compared)) {
        budget -= 5;
        pc = cond ? at + 13 : code.u16(at + 11);
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

fuse_const_load_arith_const_arith_store : {
  // r2 = (k op r) op k2.
  const std::size_t at = pc - 1;
  const Register& reg = reg_at(at + 4);
  Register& dst = reg_at(at + 12);
  if (HLVN_LIKELY(budget >= 5 && reg.set && stack_end - sp >= 2 && (!dst.set || dst.value.is_number()))) {
    RawNumber term;
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(pool[code.u16(at + 1)]), raw(reg.value), term) &&
                    fast_arith(code[at + 9], term, raw(pool[code.u16(at + 7)]), out))) {
      budget -= 5;
      store_number(dst, out, code[at + 11]);
      pc = at + 13;
      DISPATCH();
    }
  }
  ALONE(PUSH_CONST);
}

fuse_element_step : {
  // array::put_at(a, x, array::get_at(a, x) op v), its result dropped, x and v each a variable or a
  // constant: a number element changed where it lies, nothing passes through the stack (the
  // element and the result are numbers, so no count changes).
  const std::size_t at = pc - 1;
  const std::size_t xn = code[at + 2] == op_byte(Opcode::LOAD) ? 2 : 3;
  const std::size_t v_at = at + 8 + 2 * xn;
  const std::size_t vn = code[v_at] == op_byte(Opcode::LOAD) ? 2 : 3;
  const std::size_t o = v_at + vn;  // the operator
  const Register& ra = reg_at(at + 1);
  // A constant, or a variable's value where it is set.
  const Value* x = xn == 3 ? &pool[code.u16(at + 3)] : reg_at(at + 3).set ? &reg_at(at + 3).value : nullptr;
  const Value* v = vn == 3 ? &pool[code.u16(v_at + 1)] : reg_at(v_at + 1).set ? &reg_at(v_at + 1).value : nullptr;
  // Nine instructions; at most four values on the stack (a, x, the element, v).
  if (HLVN_LIKELY(budget >= 8 && x != nullptr && v != nullptr && stack_end - sp >= 4)) {
    if (Value* e = element(ra.value, raw(*x)); HLVN_LIKELY(e != nullptr)) {
      RawNumber out;
      if (HLVN_LIKELY(fast_arith(code[o], raw(*e), raw(*v), out))) {
        budget -= 8;
        put_number(e, out);
        pc = o + 6;
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

fuse_get_at_offset_store : {
  // r = array::get_at(a, i op k): the element put straight into the register over a value that
  // holds no text or object.
  const std::size_t at = pc - 1;
  const Register& ra = reg_at(at + 1);
  const Register& ri = reg_at(at + 3);
  Register& dst = reg_at(at + 14);
  if (HLVN_LIKELY(budget >= 5 && ri.set && stack_end - sp >= 3)) {
    RawNumber index;
    if (HLVN_LIKELY(fast_arith(code[at + 7], raw(ri.value), raw(pool[code.u16(at + 5)]), index))) {
      const Value* e = element(ra.value, index);
      if (HLVN_LIKELY(e != nullptr && !dst.value.owns_heap() && (!dst.set || kinds_compatible(dst.value, *e)))) {
        budget -= 5;
        raw_put(&dst.value, *e);
        dst.depth = code[at + 13];
        dst.set = true;
        pc = at + 15;
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

fuse_load_field_arith_store : {
  // r2 = r op array::get_at(a, k), the element a number.
  const std::size_t at = pc - 1;
  const Register& r = reg_at(at + 1);
  const Register& ra = reg_at(at + 3);
  Register& dst = reg_at(at + 14);
  if (HLVN_LIKELY(budget >= 5 && r.set && stack_end - sp >= 3 && (!dst.set || dst.value.is_number()))) {
    if (const Value* e = element(ra.value, raw(pool[code.u16(at + 5)])); HLVN_LIKELY(e != nullptr)) {
      RawNumber out;
      if (HLVN_LIKELY(fast_arith(code[at + 11], raw(r.value), raw(*e), out))) {
        budget -= 5;
        store_number(dst, out, code[at + 13]);
        pc = at + 15;
        DISPATCH();
      }
    }
  }
  ALONE(LOAD);
}

fuse_load_length_cmp_jump : {
  // array::len(a) or map::len(m) compared with a constant, and the branch.
  const std::size_t at = pc - 1;
  const Register& r = reg_at(at + 1);
  const AnyUnderlyingType want = program.native_row(code.u16(at + 3)) == static_cast<std::int16_t>(kRowMapLen)
                                     ? AnyUnderlyingType::Map
                                     : AnyUnderlyingType::Array;
  if (HLVN_LIKELY(r.value.kind_ == ValueKind::Object && r.value.o_->type() == want && budget >= 4 &&
                  stack_end - sp >= 2)) {
    const std::uint64_t n = want == AnyUnderlyingType::Array
                                ? static_cast<const ArrayObject*>(r.value.o_->underlying())->size()
                                : static_cast<const MapObject*>(r.value.o_->underlying())->size();
    bool cond;
    if (HLVN_LIKELY(
            fast_cmp(code[at + 9], Value::from_int(static_cast<std::int64_t>(n)), pool[code.u16(at + 7)], cond))) {
      budget -= 4;
      pc = cond ? at + 13 : code.u16(at + 11);
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_clear_clear_jump : {
  const std::size_t at = pc - 1;
  if (HLVN_LIKELY(budget >= 2)) {
    budget -= 2;
    clear_register(reg_at(at + 1));
    clear_register(reg_at(at + 3));
    pc = code.u16(at + 5);
    DISPATCH();
  }
  ALONE(CLEAR);
}

fuse_load_const_arith_const_arith_store : {
  // r2 = (r op k) op k2.
  const std::size_t at = pc - 1;
  const Register& reg = reg_at(at + 1);
  Register& dst = reg_at(at + 12);
  if (HLVN_LIKELY(budget >= 5 && reg.set && stack_end - sp >= 2 && (!dst.set || dst.value.is_number()))) {
    RawNumber term;
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(reg.value), raw(pool[code.u16(at + 3)]), term) &&
                    fast_arith(code[at + 9], term, raw(pool[code.u16(at + 7)]), out))) {
      budget -= 5;
      store_number(dst, out, code[at + 11]);
      pc = at + 13;
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

fuse_step_jump : {
  // r2 = r op k, then the JUMP (and a CLEAR r3; JUMP t2 where it lands).
  const std::size_t at = pc - 1;
  const bool clears = op == dispatch::kStepJumpClearJump;
  const Register& reg = reg_at(at + 1);
  Register& dst = reg_at(at + 8);
  // The budget of the longer shape (6 instructions after the first) for both: with less left the
  // instructions run one by one, which spends it exactly as well.
  if (HLVN_LIKELY(budget >= 6 && reg.set && stack_end - sp >= 2 && (!dst.set || dst.value.is_number()))) {
    RawNumber out;
    if (HLVN_LIKELY(fast_arith(code[at + 5], raw(reg.value), raw(pool[code.u16(at + 3)]), out))) {
      budget -= 4;
      store_number(dst, out, code[at + 7]);
      pc = code.u16(at + 10);
      if (clears) {
        budget -= 2;
        clear_register(reg_at(pc + 1));
        pc = code.u16(pc + 3);
      }
      DISPATCH();
    }
  }
  ALONE(LOAD);
}

// r2 = r op k or r op r3, then the JUMP back to the loop's test (x cmp k or x cmp y) and its
// branch, one label per shape so that each reads its operands at fixed distances. Where the
// step goes through but the test cannot (the budget, an unset variable, an operand the test
// does not take), the test runs from its first LOAD.
#define STEP_LOOP(var_step, var_bound)                                                                             \
  do {                                                                                                             \
    const std::size_t at = pc - 1;                                                                                 \
    const std::size_t j = (var_step) ? at + 8 : at + 9; /* the JUMP */                                             \
    const Register& reg = reg_at(at + 1);                                                                          \
    const Register* by = (var_step) ? &reg_at(at + 3) : nullptr;                                                   \
    Register& dst = reg_at(j - 1);                                                                                 \
    if (HLVN_LIKELY(budget >= 4 && reg.set && (!(var_step) || by->set) && stack_end - sp >= 2 &&                   \
                    (!dst.set || dst.value.is_number()))) {                                                        \
      RawNumber out;                                                                                               \
      if (HLVN_LIKELY(fast_arith(code[j - 4], raw(reg.value),                                                      \
                                 (var_step) ? raw(by->value) : raw(pool[code.u16(at + 3)]), out))) {               \
        budget -= 4;                                                                                               \
        store_number(dst, out, code[j - 2]);                                                                       \
        const std::size_t t = code.u16(j + 1);                                                                     \
        const Register& x = reg_at(t + 1);                                                                         \
        const Register* y = (var_bound) ? &reg_at(t + 3) : nullptr;                                                \
        const std::size_t jif = (var_bound) ? t + 5 : t + 6;                                                       \
        bool cond;                                                                                                 \
        if (HLVN_LIKELY(budget >= 4 && x.set && (!(var_bound) || y->set) &&                                        \
                        fast_cmp(code[jif - 1], x.value, (var_bound) ? y->value : pool[code.u16(t + 3)], cond))) { \
          budget -= 4;                                                                                             \
          pc = cond ? jif + 3 : code.u16(jif + 1);                                                                 \
          DISPATCH();                                                                                              \
        }                                                                                                          \
        pc = t;                                                                                                    \
        DISPATCH();                                                                                                \
      }                                                                                                            \
    }                                                                                                              \
    ALONE(LOAD);                                                                                                   \
  } while (0)

fuse_step_jump_cmp_jump:
  STEP_LOOP(false, false);
fuse_step_jump_load_load_cmp_jump:
  STEP_LOOP(false, true);
fuse_var_step_jump_cmp_jump:
  STEP_LOOP(true, false);
fuse_var_step_jump_load_load_cmp_jump:
  STEP_LOOP(true, true);
#undef STEP_LOOP

call_in_place : {
  const std::uint8_t argc = code[pc + 2];
  const ProgramFunction* callee = program.function_by_id(static_cast<std::uint16_t>(code.u16(pc)));
  // A callee that returns an operation of two of its number arguments runs in place, without a
  // frame: its four instructions are charged as they would run, and anything that could fail,
  // or give another order of effects (a frame too many, too little budget or stack room, an
  // argument not a number, an operation off its fast path), takes the call with its frame.
  if (const dispatch::Entry* body = callee->ops; body[0].code == dispatch::kLoadLoadArithReturn && budget >= 4 &&
                                                 nframes < kMaxSavedFrames && DEPTH() >= argc &&
                                                 argc <= callee->registers && stack_end - (sp - argc) >= 2) {
    Value* const args = sp - argc;
    const std::size_t a = body[1].reg / sizeof(Register);
    const std::size_t b = body[3].reg / sizeof(Register);
    bool numbers = a < argc && b < argc;
    for (std::uint32_t i = 0; numbers && i < argc; ++i) numbers = args[i].is_number();
    RawNumber out;
    if (HLVN_LIKELY(numbers && fast_arith(body[4].byte, raw(args[a]), raw(args[b]), out))) {
      budget -= 4;
      for (std::uint32_t i = 0; i < argc; ++i) {
        args[i].kind_ = ValueKind::Int;
        args[i].bits_ = 0;
      }
      sp = args;
      put_number(sp++, out);
      pc += 3;
      DISPATCH();
    }
  }
  goto call_with_frame;
}

op_bad:
  FAIL(status::kBadOpcode);
op_truncated:
  FAIL(status::kTruncated);
op_const_out:
  FAIL(status::kConstIndex);
op_register_out:
  FAIL(status::kRegister);
op_jump_out:
  FAIL(status::kJumpTarget);
op_store_out:
  // The value goes before the register is found missing.
  if (HLVN_UNLIKELY(DEPTH() < 1)) FAIL(status::kStackEmpty);
  { Value drop(std::move(*--sp)); }
  FAIL(status::kRegister);

out_of_budget:
  budget = 0;
  // Reaching the end of the code is no instruction, so it needs no budget.
  if (op != dispatch::kEnd) FAIL(status::kBudget);
  goto off_end;

op_end:
  ++budget;  // charged by the dispatch, but no instruction ran
off_end:
  // Running off the end of a called function returns to its caller like RETURN; off the end
  // of the outermost function the run is complete and the result stays as it is.
  if (nframes > 0) goto op_RETURN;
  goto done;

done:
  // A run that ends inside a borrowing run of instructions leaves its slots holding references.
  while (nborrows > 0) stack[borrows[--nborrows]].retain();
  sync_out();
  return st;

#undef ENSURE_PUSH
#undef FAIL
#undef DEPTH
#undef ALONE
#undef DISPATCH
}

}  // namespace halang::core
