#pragma once
// The instruction set of the block-script machine: the single table that the code generator
// and the interpreter share.
//
// An instruction is one opcode byte followed by 0 to 3 operand bytes; multi-byte operands are
// big-endian. There is no alignment and no end marker. Jump targets are absolute byte offsets
// into the running function's code. Numbers 26..31 and 38..255 are not instructions.

#include <array>
#include <cstdint>
#include <string_view>

namespace halang::core {

enum class Opcode : std::uint8_t {
  NOP = 0,            // ( -- )                 no operands
  PUSH_CONST = 1,     // ( -- c )               u16 pool index; pushes a copy of constant c
  ADD = 2,            // ( l r -- l+r )
  SUB = 3,            // ( l r -- l-r )
  MUL = 4,            // ( l r -- l*r )
  DIV = 5,            // ( l r -- l/r )
  MOD = 6,            // ( l r -- l%r )
  EQ = 7,             // ( l r -- l==r )
  NE = 8,             // ( l r -- l!=r )
  LE = 9,             // ( l r -- l<=r )
  LT = 10,            // ( l r -- l<r )
  GE = 11,            // ( l r -- l>=r )
  GT = 12,            // ( l r -- l>r )
  AND = 13,           // ( l r -- l and r )     both Bools
  OR = 14,            // ( l r -- l or r )      both Bools
  JUMP = 15,          // ( -- )                 u16 target; pc := target
  JUMP_IF_FALSE = 16, // ( b -- )               u16 target; pc := target when b is false
  RETURN = 17,        // ( [v] -- )             pops 0 or 1; ends the running function
  POP = 18,           // ( [v] -- )             drops the top value if there is one
  STORE = 19,         // ( v -- )               u8 depth byte, then u8 register; register := v
  LOAD = 20,          // ( -- v )               u8 register; pushes a copy of the register's value
  CALL_NATIVE = 21,   // ( a1..an -- r )        u16 pool index of the name hash, then u8 argc
  CALL = 22,          // ( a1..an -- )          u16 function id, then u8 argc; callee's RETURN pushes
  NEG = 23,           // ( v -- -v )            Int/Double negation, Bool not
  DUP = 24,           // ( v -- v v )
  CLEAR = 25,         // ( -- )                 u8 register; makes the register unset
  BAND = 32,          // ( l r -- l&r )         Ints
  BOR = 33,           // ( l r -- l|r )         Ints
  SHL = 34,           // ( l r -- l<<r )        Ints, count >= 0, taken modulo 64
  SHR = 35,           // ( l r -- l>>r )        Ints, arithmetic, count >= 0, taken modulo 64
  XOR = 36,           // ( l r -- l^r )         Ints
  BNOT = 37,          // ( v -- ~v )            Int
};

struct OpcodeInfo {
  std::string_view name;   // empty: the byte is not an instruction
  std::uint8_t operand_bytes;
};

namespace detail {
constexpr std::array<OpcodeInfo, 256> make_opcode_table() {
  std::array<OpcodeInfo, 256> t{};
  auto set = [&t](Opcode op, std::string_view name, std::uint8_t operands) {
    t[static_cast<std::uint8_t>(op)] = OpcodeInfo{name, operands};
  };
  set(Opcode::NOP, "NOP", 0);
  set(Opcode::PUSH_CONST, "PUSH_CONST", 2);
  set(Opcode::ADD, "ADD", 0);
  set(Opcode::SUB, "SUB", 0);
  set(Opcode::MUL, "MUL", 0);
  set(Opcode::DIV, "DIV", 0);
  set(Opcode::MOD, "MOD", 0);
  set(Opcode::EQ, "EQ", 0);
  set(Opcode::NE, "NE", 0);
  set(Opcode::LE, "LE", 0);
  set(Opcode::LT, "LT", 0);
  set(Opcode::GE, "GE", 0);
  set(Opcode::GT, "GT", 0);
  set(Opcode::AND, "AND", 0);
  set(Opcode::OR, "OR", 0);
  set(Opcode::JUMP, "JUMP", 2);
  set(Opcode::JUMP_IF_FALSE, "JUMP_IF_FALSE", 2);
  set(Opcode::RETURN, "RETURN", 0);
  set(Opcode::POP, "POP", 0);
  set(Opcode::STORE, "STORE", 2);
  set(Opcode::LOAD, "LOAD", 1);
  set(Opcode::CALL_NATIVE, "CALL_NATIVE", 3);
  set(Opcode::CALL, "CALL", 3);
  set(Opcode::NEG, "NEG", 0);
  set(Opcode::DUP, "DUP", 0);
  set(Opcode::CLEAR, "CLEAR", 1);
  set(Opcode::BAND, "BAND", 0);
  set(Opcode::BOR, "BOR", 0);
  set(Opcode::SHL, "SHL", 0);
  set(Opcode::SHR, "SHR", 0);
  set(Opcode::XOR, "XOR", 0);
  set(Opcode::BNOT, "BNOT", 0);
  return t;
}
}  // namespace detail

inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = detail::make_opcode_table();

constexpr bool is_instruction(std::uint8_t byte) { return !kOpcodeTable[byte].name.empty(); }
constexpr std::uint8_t operand_bytes(Opcode op) { return kOpcodeTable[static_cast<std::uint8_t>(op)].operand_bytes; }
constexpr std::uint8_t op_byte(Opcode op) { return static_cast<std::uint8_t>(op); }

}  // namespace halang::core
