#pragma once
// The dispatch codes of the machine's translated form (internal to the language core): one code
// per instruction, in the order of the opcode list, then the code of a byte that is no
// instruction, the end marker that follows every function, the codes of instructions that fail
// a check of their operands whatever the run (so that the handlers of the others need not make
// it), and the fused handlers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "halang/core/opcode.hpp"
#include "halang/core/value.hpp"

namespace halang::core::dispatch {

enum Code : std::uint8_t {
#define HALANG_DISPATCH_CODE(name, number, operands, effect) name,
  HALANG_OPCODES(HALANG_DISPATCH_CODE)
#undef HALANG_DISPATCH_CODE
      kBad,                     // a byte that is no instruction
  kEnd,                         // just past a function's code
  kTruncatedOp,                 // an instruction whose operands run past the end of the code (301)
  kConstOut,                    // PUSH_CONST or CALL_NATIVE of a pool index past the pool
  kRegisterOut,                 // LOAD or CLEAR of a register past the function's count
  kStoreOut,                    // STORE into a register past the function's count
  kJumpOut,                     // JUMP to a target past the end of the code
  kJumpIfFalseOut,              // JUMP_IF_FALSE to a target past the end of the code (fails when taken)
  kLoadConstCmpJump,            // LOAD r; PUSH_CONST k; cmp; JUMP_IF_FALSE t
  kLoadConstArithStore,         // LOAD r; PUSH_CONST k; arith; STORE d r2
  kLoadConstArith,              // LOAD r; PUSH_CONST k; arith
  kConstArithStore,             // PUSH_CONST k; arith; STORE d r
  kJumpCmpJump,                 // JUMP to a load-constant-compare-jump (the back edge of a while loop)
  kLoadLoad,                    // LOAD r; LOAD r2 (operands, call arguments)
  kLoadLoadCmpJump,             // LOAD r; LOAD r2; cmp; JUMP_IF_FALSE t (a loop on a variable bound)
  kJumpLoadLoadCmpJump,         // JUMP to a load-load-compare-jump (its back edge)
  kLoadLoadArithStore,          // LOAD r; LOAD r2; arith; STORE d r3 (a variable step)
  kLoadLoadArith,               // LOAD r; LOAD r2; arith
  kLoadArith,                   // LOAD r; arith (the right operand a variable)
  kConstArith,                  // PUSH_CONST k; arith (the right operand a constant)
  kLoadJump,                    // LOAD r; JUMP_IF_FALSE t (a loop or test on a Bool variable)
  kCmpJump,                     // cmp; JUMP_IF_FALSE t
  kConstCmpJump,                // PUSH_CONST k; cmp; JUMP_IF_FALSE t
  kGetAt,                       // CALL_NATIVE of array::get_at with 2 arguments
  kLoadLoadGetAt,               // LOAD r; LOAD r2; CALL_NATIVE of array::get_at with 2 arguments
  kPutAt,                       // CALL_NATIVE of array::put_at with 3 arguments
  kPutAtPop,                    // CALL_NATIVE of array::put_at with 3 arguments; POP
  kMapGet,                      // CALL_NATIVE of map::get with 2 arguments
  kBorrowLoad,                  // LOAD r of an array or map that one of the three accesses above takes as its
                                // first argument after a straight run of loads, constants and operators
  kLoadBorrowLoad,              // LOAD r; LOAD r2, the second borrowed as above
  kGetAtMapGet,                 // array::get_at, then map::get of the element (a map walked by its keys)
  kArithStore,                  // arith; STORE d r
  kClearJump,                   // CLEAR r; JUMP t (the end of a loop body)
  kLoadConst,                   // LOAD r; PUSH_CONST k (operands, call arguments)
  kLoadLoadGetAtStore,          // LOAD r; LOAD r2; CALL_NATIVE of array::get_at with 2 arguments; STORE d r3
  kJumpClearJump,               // JUMP to a CLEAR r; JUMP t (leaving a branch at the end of a loop body)
  kLoadConstArithArith,         // LOAD r; PUSH_CONST k; arith; arith (a term added to what the stack holds)
  kTermTerm,                    // LOAD r; PUSH_CONST k; arith; LOAD r2; PUSH_CONST k2; arith; arith (two terms joined)
  kTermTermStore,               // the same, then STORE d r3
  kPutAtLoads,                  // LOAD a; LOAD i; LOAD v or PUSH_CONST v; CALL_NATIVE of array::put_at with 3
                                // arguments; POP (an element set from variables or a constant)
  kPutAtOffset,                 // LOAD a; LOAD i; PUSH_CONST k; ADD or SUB; LOAD v or PUSH_CONST v; CALL_NATIVE of
                                // array::put_at with 3 arguments; POP (an element next to a variable's index)
  kLoadLoadArithReturn,         // LOAD r; LOAD r2; arith; RETURN (a function that returns an operation)
  kMapGetElement,               // LOAD m; LOAD a; LOAD i; [PUSH_CONST k; arith;] CALL_NATIVE of array::get_at with 2
                                // arguments; CALL_NATIVE of map::get with 2 arguments (a map read by an array's key)
  kMapGetElementInto,           // LOAD r; the same; arith; STORE d r2 (that value joined to a variable)
  kLoadConstArithConstCmpJump,  // LOAD r; PUSH_CONST k; arith; PUSH_CONST k2; cmp; JUMP_IF_FALSE t (x % 2 == 0)
  kConstLoadArithConstArithStore,  // PUSH_CONST k; LOAD r; arith; PUSH_CONST k2; arith; STORE d r2 (x = 3 * x + 1)
  kStepJump,                       // LOAD r; PUSH_CONST k; arith; STORE d r2; JUMP t (a branch's last statement)
  kStepJumpClearJump,              // the same, t a CLEAR r3; JUMP t2 (the branch of a loop body)
  kLoadJumpCmpJump,          // LOAD r; JUMP_IF_FALSE t; LOAD r2; PUSH_CONST k; cmp; JUMP_IF_FALSE t2 (a test on a Bool
                             // variable, then one on a variable and a constant)
  kGetAtStoreCmpJump,        // LOAD r; LOAD r2; CALL_NATIVE of array::get_at with 2 arguments; STORE d r3; LOAD r4;
                             // LOAD r5; cmp; JUMP_IF_FALSE t (an element read and tested)
  kLinear,                   // LOAD r; PUSH_CONST k; MUL; LOAD r2; PUSH_CONST k2; MUL; ADD, k and k2 Doubles
                             // (x * 0.5 + y * 0.25)
  kLinearStore,              // the same, then STORE d r3
  kLinearConstStore,         // the same, then PUSH_CONST k3; ADD; STORE d r3, k3 a Double (x * 0.5 + y * 0.25 + 1.0)
  kGetAtTerms,               // LOAD a; LOAD i; LOAD n; arith; LOAD k; arith; CALL_NATIVE of array::get_at with 2
                             // arguments (an element of a flat array by row and column: a[i * n + k])
  kStepJumpCmpJump,          // LOAD r; PUSH_CONST k; arith; STORE d r2; JUMP t, t a load-constant-compare-jump (a
                             // loop's step and back edge: i = i + 1, then while i < 10)
  kStepJumpLoadLoadCmpJump,  // the same, t a load-load-compare-jump (i = i + 1, then while i < n)
  kVarStepJumpCmpJump,       // LOAD r; LOAD r2; arith; STORE d r3; JUMP t, t a load-constant-compare-jump
  kVarStepJumpLoadLoadCmpJump,  // the same, t a load-load-compare-jump (j = j + i, then while j <= n)
  kLoadTermStore,               // LOAD r; LOAD r2; PUSH_CONST k; arith; arith; STORE d r3 (total = total + j % 7)
  kConstCall,                   // PUSH_CONST k; CALL f n (a call whose last argument is a constant)
  kLoadCall,                    // LOAD r; CALL f n (a call whose last argument is a variable)
  kAppendPop,                   // CALL_NATIVE of array::append with 2 arguments; POP
  kMapContains,                 // CALL_NATIVE of map::contains with 2 arguments
  kMapContainsJump,             // the same; JUMP_IF_FALSE t
  kLength,                      // CALL_NATIVE of array::len or map::len with 1 argument
  kLoadLength,                  // LOAD r; CALL_NATIVE of array::len or map::len with 1 argument
  kLoadConstGetAt,              // LOAD a; PUSH_CONST k; CALL_NATIVE of array::get_at with 2 arguments (a field)
  kLoadConstGetAtStore,         // the same; STORE d r
  kLoadLoadMapGet,              // LOAD m; LOAD k; CALL_NATIVE of map::get with 2 arguments
  kLoadLoadContains,            // LOAD m; LOAD k; CALL_NATIVE of map::contains with 2 arguments
  kLoadLoadContainsJump,        // the same; JUMP_IF_FALSE t
  kElementStep,          // LOAD a; LOAD i or PUSH_CONST k; the same two again; CALL_NATIVE of array::get_at with 2
                         // arguments; LOAD v or PUSH_CONST v; arith; CALL_NATIVE of array::put_at with 3
                         // arguments; POP (an element changed in place: a[i] = a[i] + 1)
  kGetAtOffsetStore,     // LOAD a; LOAD i; PUSH_CONST k; arith; CALL_NATIVE of array::get_at with 2 arguments;
                         // STORE d r (w = a[i % k])
  kLoadFieldArithStore,  // LOAD r; LOAD a; PUSH_CONST k; CALL_NATIVE of array::get_at with 2 arguments; arith;
                         // STORE d r2 (total = total + a[0])
  kLoadLengthCmpJump,    // LOAD r; CALL_NATIVE of array::len or map::len with 1 argument; PUSH_CONST k; cmp;
                         // JUMP_IF_FALSE t (if array::len(a) > 0)
  kClearClearJump,       // CLEAR r; CLEAR r2; JUMP t (the end of a loop body with two variables of its own)
  kLoadLoadMapGetStore,  // LOAD m; LOAD k; CALL_NATIVE of map::get with 2 arguments; STORE d r
  kLoadConstArithConstArithStore,  // LOAD r; PUSH_CONST k; arith; PUSH_CONST k2; arith; STORE d r2 (x = x * a % m)
  kPutAtOffsetField,  // LOAD a; LOAD i; PUSH_CONST k; ADD or SUB; LOAD b; PUSH_CONST k2; CALL_NATIVE of array::get_at
                      // with 2 arguments; CALL_NATIVE of array::put_at with 3 arguments; POP (a[i + 1] = b[2])
  kCount
};

namespace detail {
constexpr std::array<std::uint8_t, 256> make_code_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kBad);
#define HALANG_DISPATCH_ROW(name, number, operands, effect) t[number] = name;
  HALANG_OPCODES(HALANG_DISPATCH_ROW)
#undef HALANG_DISPATCH_ROW
  return t;
}
constexpr std::array<std::uint8_t, kCount> make_opcode_table() {
  std::array<std::uint8_t, kCount> t{};
#define HALANG_DISPATCH_OPCODE(name, number, operands, effect) t[name] = number;
  HALANG_OPCODES(HALANG_DISPATCH_OPCODE)
#undef HALANG_DISPATCH_OPCODE
  return t;
}
}  // namespace detail

// The dispatch code of each byte, and the opcode byte of each instruction's dispatch code.
inline constexpr std::array<std::uint8_t, 256> kCodeOf = detail::make_code_table();
inline constexpr std::array<std::uint8_t, kCount> kOpcodeOf = detail::make_opcode_table();

// The bytes of a register in the machine's register file (a Value and its two bytes, padded).
inline constexpr std::size_t kRegisterBytes = 24;

// One byte offset of a function as the machine runs it: its dispatch code, its code byte, and
// that byte and the next decoded once, so that a step reads each operand through one load at a
// fixed distance from its own entry, whatever the operand's width: the byte taken as a register
// (its distance in bytes from the running function's first register) and the two bytes taken as
// one number, high first (a constant's pool index, a jump target, a function id; past the end of
// the code the missing byte counts as 0).
struct Entry {
  std::uint8_t code;
  std::uint8_t byte;
  std::uint16_t reg;
  std::uint32_t wide;
};
static_assert(sizeof(Entry) == 8);

// Writes the entries of one function: every byte offset decoded as if an instruction started
// there (a jump may land anywhere), the starts of common sequences marked with their fused
// handler, an instruction that fails a check of its operands marked with the code of that check,
// and kEnd at the end. `out` has room for len + 1 entries. `registers` is the function's
// register count; `native_rows` holds the native table row of each pool index that a CALL_NATIVE
// names (negative: none), one per index of `pool`, the constants. A fused handler is only marked
// where every register and constant it names exists.
void translate(const std::uint8_t* code, std::uint32_t len, std::uint8_t registers,
               std::span<const std::int16_t> native_rows, std::span<const Value> pool, Entry* out) noexcept;

}  // namespace halang::core::dispatch
