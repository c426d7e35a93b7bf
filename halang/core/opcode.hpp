#pragma once
// The instruction set of the block-script machine: the one opcode list that the code generator,
// the interpreter and the tests share.
//
// An instruction is one opcode byte followed by 0 to 3 operand bytes; multi-byte operands are
// big-endian. There is no alignment and no end marker. Jump targets are absolute byte offsets
// into the running function's code. Numbers 26..31 and 38..255 are not instructions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halang::core {

// X(name, number, operand bytes, stack effect): every instruction, in number order. The enum,
// the opcode table and the machine's dispatch labels are all made from this list.
#define HALANG_OPCODES(X)                                                                     \
  X(NOP, 0, 0, "( -- )")                                                                      \
  X(PUSH_CONST, 1, 2, "( -- c )          u16 pool index; pushes a copy of constant c")        \
  X(ADD, 2, 0, "( l r -- l+r )")                                                              \
  X(SUB, 3, 0, "( l r -- l-r )")                                                              \
  X(MUL, 4, 0, "( l r -- l*r )")                                                              \
  X(DIV, 5, 0, "( l r -- l/r )")                                                              \
  X(MOD, 6, 0, "( l r -- l%r )")                                                              \
  X(EQ, 7, 0, "( l r -- l==r )")                                                              \
  X(NE, 8, 0, "( l r -- l!=r )")                                                              \
  X(LE, 9, 0, "( l r -- l<=r )")                                                              \
  X(LT, 10, 0, "( l r -- l<r )")                                                              \
  X(GE, 11, 0, "( l r -- l>=r )")                                                             \
  X(GT, 12, 0, "( l r -- l>r )")                                                              \
  X(AND, 13, 0, "( l r -- l and r )  both Bools")                                             \
  X(OR, 14, 0, "( l r -- l or r )   both Bools")                                              \
  X(JUMP, 15, 2, "( -- )             u16 target; pc := target")                               \
  X(JUMP_IF_FALSE, 16, 2, "( b -- )   u16 target; pc := target when b is false")              \
  X(RETURN, 17, 0, "( [v] -- )        pops 0 or 1; ends the running function")                \
  X(POP, 18, 0, "( [v] -- )           drops the top value if there is one")                   \
  X(STORE, 19, 2, "( v -- )           u8 depth byte, then u8 register; register := v")        \
  X(LOAD, 20, 1, "( -- v )            u8 register; pushes a copy of the register's value")    \
  X(CALL_NATIVE, 21, 3, "( a1..an -- r ) u16 pool index of the name hash, then u8 argc")      \
  X(CALL, 22, 3, "( a1..an -- )       u16 function id, then u8 argc; callee's RETURN pushes") \
  X(NEG, 23, 0, "( v -- -v )          Int/Double negation, Bool not")                         \
  X(DUP, 24, 0, "( v -- v v )")                                                               \
  X(CLEAR, 25, 1, "( -- )             u8 register; makes the register unset")                 \
  X(BAND, 32, 0, "( l r -- l&r )      Ints")                                                  \
  X(BOR, 33, 0, "( l r -- l|r )       Ints")                                                  \
  X(SHL, 34, 0, "( l r -- l<<r )      Ints, count >= 0, taken modulo 64")                     \
  X(SHR, 35, 0, "( l r -- l>>r )      Ints, arithmetic, count >= 0, taken modulo 64")         \
  X(XOR, 36, 0, "( l r -- l^r )       Ints")                                                  \
  X(BNOT, 37, 0, "( v -- ~v )         Int")

enum class Opcode : std::uint8_t {
#define HALANG_OPCODE_ENUM(name, number, operands, effect) name = number,
  HALANG_OPCODES(HALANG_OPCODE_ENUM)
#undef HALANG_OPCODE_ENUM
};

struct OpcodeInfo {
  std::string_view name;  // empty: the byte is not an instruction
  std::uint8_t operand_bytes;
  std::string_view stack_effect;
};

namespace detail {
constexpr std::array<OpcodeInfo, 256> make_opcode_table() {
  std::array<OpcodeInfo, 256> t{};
#define HALANG_OPCODE_ROW(name, number, operands, effect) t[number] = OpcodeInfo{#name, operands, effect};
  HALANG_OPCODES(HALANG_OPCODE_ROW)
#undef HALANG_OPCODE_ROW
  return t;
}
}  // namespace detail

inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = detail::make_opcode_table();

// The number of instructions in the set.
inline constexpr std::size_t kOpcodeCount = 0
#define HALANG_OPCODE_COUNT(name, number, operands, effect) +1
    HALANG_OPCODES(HALANG_OPCODE_COUNT)
#undef HALANG_OPCODE_COUNT
    ;

constexpr bool is_instruction(std::uint8_t byte) { return !kOpcodeTable[byte].name.empty(); }
constexpr std::uint8_t operand_bytes(Opcode op) { return kOpcodeTable[static_cast<std::uint8_t>(op)].operand_bytes; }
constexpr std::uint8_t op_byte(Opcode op) { return static_cast<std::uint8_t>(op); }

}  // namespace halang::core
