#include "halang/core/program.hpp"

#include <algorithm>
#include <new>

#include "halang/core/builtins.hpp"
#include "halang/core/dispatch.hpp"
#include "halang/core/native_access.hpp"

namespace halang::core {

namespace dispatch {

namespace {
constexpr bool is_cmp(std::uint8_t b) { return b >= op_byte(Opcode::EQ) && b <= op_byte(Opcode::GT); }
// The arithmetic of numbers: ADD, SUB, MUL, DIV, MOD.
constexpr bool is_arith(std::uint8_t b) { return b >= op_byte(Opcode::ADD) && b <= op_byte(Opcode::MOD); }
}  // namespace

void translate(const std::uint8_t* code, std::uint32_t len, std::uint8_t registers,
               std::span<const std::int16_t> native_rows, std::span<const Value> pool, Entry* out) noexcept {
  constexpr std::uint8_t LOAD = op_byte(Opcode::LOAD);
  constexpr std::uint8_t PUSH = op_byte(Opcode::PUSH_CONST);
  constexpr std::uint8_t JIF = op_byte(Opcode::JUMP_IF_FALSE);
  constexpr std::uint8_t STORE = op_byte(Opcode::STORE);
  constexpr std::uint8_t NATIVE = op_byte(Opcode::CALL_NATIVE);
  auto u16 = [&](std::uint32_t q) { return static_cast<std::uint32_t>(code[q]) << 8 | code[q + 1]; };
  // Whether the register operand at q, and the constant index at q, name one that exists.
  auto register_at = [&](std::uint32_t q) { return code[q] < registers; };
  auto constant_at = [&](std::uint32_t q) { return u16(q) < pool.size(); };
  // A JUMP_IF_FALSE at q, whole and with a target inside the code.
  auto jif_at = [&](std::uint32_t q) { return q + 3 <= len && code[q] == JIF && u16(q + 1) <= len; };
  auto cmp_jump_at = [&](std::uint32_t q) {
    return q + 9 <= len && code[q] == LOAD && code[q + 2] == PUSH && is_cmp(code[q + 5]) && jif_at(q + 6);
  };
  auto load_cmp_jump_at = [&](std::uint32_t q) {
    return q + 8 <= len && code[q] == LOAD && code[q + 2] == LOAD && is_cmp(code[q + 4]) && jif_at(q + 5);
  };
  // A PUSH_CONST at q of a Double that exists.
  auto double_at = [&](std::uint32_t q) {
    return code[q] == PUSH && constant_at(q + 1) && pool[u16(q + 1)].is_double();
  };
  // A CLEAR at q followed by a whole JUMP with a target inside the code.
  auto clear_jump_at = [&](std::uint32_t q) {
    return q + 5 <= len && code[q] == op_byte(Opcode::CLEAR) && code[q + 2] == op_byte(Opcode::JUMP) &&
           u16(q + 3) <= len;
  };
  // A whole CALL_NATIVE at q of the native in `row` with `argc` arguments.
  auto native_at = [&](std::uint32_t q, std::size_t row, std::uint8_t argc) {
    if (q + 4 > len || code[q] != NATIVE || code[q + 3] != argc) return false;
    const std::uint32_t idx = u16(q + 1);
    return idx < native_rows.size() && native_rows[idx] == static_cast<std::int16_t>(row);
  };
  // The length of a LOAD or PUSH_CONST at q (the value an element is set to), else 0.
  auto operand_at = [&](std::uint32_t q) -> std::uint32_t {
    if (q + 2 <= len && code[q] == LOAD) return 2;
    if (q + 3 <= len && code[q] == PUSH) return 3;
    return 0;
  };
  // A whole CALL_NATIVE of array::put_at with 3 arguments at q, its result dropped by a POP.
  auto put_at_pop_at = [&](std::uint32_t q) {
    return q + 5 <= len && native_at(q, kRowPutAt, 3) && code[q + 4] == op_byte(Opcode::POP);
  };
  // The length of LOAD m; LOAD a; LOAD i; [PUSH_CONST k; arith;] CALL_NATIVE of array::get_at
  // with 2 arguments; CALL_NATIVE of map::get with 2 arguments at q, else 0.
  auto map_element_at = [&](std::uint32_t q) -> std::uint32_t {
    if (q + 6 > len || code[q] != LOAD || code[q + 2] != LOAD || code[q + 4] != LOAD) return 0;
    std::uint32_t g = q + 6;
    if (g + 4 <= len && code[g] == PUSH && is_arith(code[g + 3])) g += 4;
    return native_at(g, kRowGetAt, 2) && native_at(g + 4, kRowMapGet, 2) ? g + 8 - q : 0;
  };
  // A whole CALL_NATIVE at q of array::len or map::len with 1 argument.
  auto length_at = [&](std::uint32_t q) { return native_at(q, kRowArrayLen, 1) || native_at(q, kRowMapLen, 1); };
  // LOAD a; PUSH_CONST k; CALL_NATIVE of array::get_at with 2 arguments at q (an element at a fixed index).
  auto field_at = [&](std::uint32_t q) {
    return q + 9 <= len && code[q] == LOAD && code[q + 2] == PUSH && native_at(q + 5, kRowGetAt, 2);
  };
  // LOAD a; LOAD i; LOAD n; arith; LOAD k; arith; CALL_NATIVE of array::get_at with 2 arguments at q.
  auto element_terms_at = [&](std::uint32_t q) {
    return q + 14 <= len && code[q] == LOAD && code[q + 2] == LOAD && code[q + 4] == LOAD && is_arith(code[q + 6]) &&
           code[q + 7] == LOAD && is_arith(code[q + 9]) && native_at(q + 10, kRowGetAt, 2);
  };
  // LOAD r at q, then the above, then arith; STORE d r2.
  auto map_element_into_at = [&](std::uint32_t q) {
    if (q + 2 > len || code[q] != LOAD) return false;
    const std::uint32_t n = map_element_at(q + 2);
    const std::uint32_t e = q + 2 + n;
    return n != 0 && e + 4 <= len && is_arith(code[e]) && code[e + 1] == STORE;
  };
  // LOAD a; x; LOAD a; x; CALL_NATIVE of array::get_at with 2 arguments; v; arith; CALL_NATIVE of
  // array::put_at with 3 arguments; POP at q, x and v each a LOAD or a PUSH_CONST, both x the same.
  auto element_step_at = [&](std::uint32_t q) {
    if (q + 2 > len || code[q] != LOAD) return false;
    const std::uint32_t xn = operand_at(q + 2);
    const std::uint32_t a2 = q + 2 + xn;
    if (xn == 0 || a2 + 2 + xn > len || code[a2] != LOAD || code[a2 + 1] != code[q + 1] ||
        !std::equal(code + q + 2, code + a2, code + a2 + 2))
      return false;
    const std::uint32_t g = a2 + 2 + xn;
    if (!native_at(g, kRowGetAt, 2)) return false;
    const std::uint32_t vn = operand_at(g + 4);
    const std::uint32_t o = g + 4 + vn;
    return vn != 0 && o + 6 <= len && is_arith(code[o]) && put_at_pop_at(o + 1);
  };
  // LOAD a; LOAD i; PUSH_CONST k; arith; CALL_NATIVE of array::get_at with 2 arguments; STORE d r at q.
  auto offset_element_store_at = [&](std::uint32_t q) {
    return q + 15 <= len && code[q] == LOAD && code[q + 2] == LOAD && code[q + 4] == PUSH && is_arith(code[q + 7]) &&
           native_at(q + 8, kRowGetAt, 2) && code[q + 12] == STORE;
  };
  // Whether the value a LOAD at p pushes is next taken, as first argument, by one of the array
  // and map accesses the machine carries out itself, with only loads, constants, operators and
  // other such accesses in between: nothing there can change a register or leave the run of
  // instructions but a failure, so the pushed value may go without a reference of its own.
  auto borrowed_at = [&](std::uint32_t p) {
    std::uint32_t q = p + 2;
    std::uint32_t above = 0;  // values pushed on top of it
    for (int n = 0; n < 16 && q < len; ++n) {
      const std::uint8_t b = code[q];
      if (!is_instruction(b)) return false;
      const std::uint32_t size = 1U + kOpcodeTable[b].operand_bytes;
      if (q + size > len) return false;
      if (b == LOAD || b == PUSH) {
        ++above;
      } else if (b == NATIVE) {
        const std::uint8_t argc = code[q + 3];
        if (!native_at(q, kRowGetAt, 2) && !native_at(q, kRowMapGet, 2) && !native_at(q, kRowPutAt, 3) &&
            !native_at(q, kRowMapContains, 2) && !length_at(q))
          return false;
        if (above + 1 == argc) return true;
        if (above < argc) return false;
        above = above - argc + 1;
      } else if (b == op_byte(Opcode::NEG) || b == op_byte(Opcode::BNOT)) {
        if (above < 1) return false;
      } else if ((b >= op_byte(Opcode::ADD) && b <= op_byte(Opcode::OR)) ||
                 (b >= op_byte(Opcode::BAND) && b <= op_byte(Opcode::XOR))) {
        if (above < 2) return false;
        --above;
      } else if (b != op_byte(Opcode::NOP)) {
        return false;
      }
      q += size;
    }
    return false;
  };
  // Whether every register and constant that the fused handler `d` at p names exists: the
  // handlers rely on it, so a sequence naming one that does not runs instruction by
  // instruction (and fails where its instruction fails).
  auto operands_in_range = [&](std::uint8_t d, std::uint32_t p) {
    auto r = register_at;
    auto k = constant_at;
    const std::uint32_t t = d == kJumpCmpJump || d == kJumpLoadLoadCmpJump || d == kJumpClearJump ? u16(p + 1) : 0;
    switch (d) {
      case kLoadConstCmpJump:
      case kLoadConstArith:
      case kLoadConstArithArith:
      case kLoadConst:
      case kLoadConstGetAt:
        return r(p + 1) && k(p + 3);
      case kLoadConstGetAtStore:
        return r(p + 1) && k(p + 3) && r(p + 11);
      case kLoadConstArithStore:
        return r(p + 1) && k(p + 3) && r(p + 8);
      case kConstArithStore:
        return k(p + 1) && r(p + 6);
      case kJumpCmpJump:
        return r(t + 1) && k(t + 3);
      case kLoadLoad:
      case kLoadLoadCmpJump:
      case kLoadLoadArith:
      case kLoadLoadArithReturn:
      case kLoadLoadGetAt:
      case kLoadBorrowLoad:
      case kLoadLoadMapGet:
      case kLoadLoadContains:
      case kLoadLoadContainsJump:
      case kClearClearJump:
        return r(p + 1) && r(p + 3);
      case kJumpLoadLoadCmpJump:
        return r(t + 1) && r(t + 3);
      case kLoadLoadArithStore:
        return r(p + 1) && r(p + 3) && r(p + 7);
      case kLoadLoadGetAtStore:
      case kLoadLoadMapGetStore:
        return r(p + 1) && r(p + 3) && r(p + 10);
      case kLoadArith:
      case kLoadJump:
      case kBorrowLoad:
      case kLoadLength:
      case kClearJump:
        return r(p + 1);
      case kConstArith:
      case kConstCmpJump:
        return k(p + 1);
      case kArithStore:
        return r(p + 3);
      case kTermTerm:
      case kLinear:
        return r(p + 1) && k(p + 3) && r(p + 7) && k(p + 9);
      case kTermTermStore:
      case kLinearStore:
        return r(p + 1) && k(p + 3) && r(p + 7) && k(p + 9) && r(p + 15);
      case kGetAtTerms:
        return r(p + 1) && r(p + 3) && r(p + 5) && r(p + 8);
      case kLinearConstStore:
        return r(p + 1) && k(p + 3) && r(p + 7) && k(p + 9) && k(p + 14) && r(p + 19);
      case kPutAtLoads:
        return r(p + 1) && r(p + 3) && (code[p + 4] == LOAD ? r(p + 5) : k(p + 5));
      case kPutAtOffset:
        return r(p + 1) && r(p + 3) && k(p + 5) && (code[p + 8] == LOAD ? r(p + 9) : k(p + 9));
      case kJumpClearJump:
        return r(t + 1);
      case kLoadConstArithConstCmpJump:
        return r(p + 1) && k(p + 3) && k(p + 7);
      case kConstLoadArithConstArithStore:
        return k(p + 1) && r(p + 4) && k(p + 7) && r(p + 12);
      case kStepJump:
        return r(p + 1) && k(p + 3) && r(p + 8);
      case kStepJumpClearJump:
        return r(p + 1) && k(p + 3) && r(p + 8) && r(u16(p + 10) + 1);
      case kConstCall:
        return k(p + 1);
      case kLoadCall:
        return r(p + 1);
      case kLoadTermStore:
        return r(p + 1) && r(p + 3) && k(p + 5) && r(p + 11);
      case kStepJumpCmpJump:
      case kStepJumpLoadLoadCmpJump:
      case kVarStepJumpCmpJump:
      case kVarStepJumpLoadLoadCmpJump: {
        // The step's operands and target, then those of the test at the JUMP's target.
        const bool var_step = d == kVarStepJumpCmpJump || d == kVarStepJumpLoadLoadCmpJump;
        const std::uint32_t j = var_step ? p + 8 : p + 9;
        const std::uint32_t at = u16(j + 1);
        return r(p + 1) && (var_step ? r(p + 3) : k(p + 3)) && r(j - 1) && r(at + 1) &&
               (d == kStepJumpCmpJump || d == kVarStepJumpCmpJump ? k(at + 3) : r(at + 3));
      }
      case kLoadJumpCmpJump:
        return r(p + 1) && r(p + 6) && k(p + 8);
      case kElementStep: {
        // The array, the index and the operand (the second array and index are the same bytes).
        auto operand = [&](std::uint32_t q) { return code[q] == LOAD ? r(q + 1) : k(q + 1); };
        const std::uint32_t xn = code[p + 2] == LOAD ? 2 : 3;
        return r(p + 1) && operand(p + 2) && operand(p + 8 + 2 * xn);
      }
      case kGetAtOffsetStore:
      case kLoadFieldArithStore:
        return r(p + 1) && r(p + 3) && k(p + 5) && r(p + 14);
      case kLoadLengthCmpJump:
        return r(p + 1) && k(p + 7);
      case kPutAtOffsetField:
        return r(p + 1) && r(p + 3) && k(p + 5) && r(p + 9) && k(p + 11);
      case kLoadConstArithConstArithStore:
        return r(p + 1) && k(p + 3) && k(p + 7) && r(p + 12);
      case kGetAtStoreCmpJump:
        return r(p + 1) && r(p + 3) && r(p + 10) && r(p + 12) && r(p + 14);
      case kMapGetElement:
      case kMapGetElementInto: {
        const std::uint32_t q = d == kMapGetElementInto ? p + 2 : p;
        const bool offset = code[q + 6] == PUSH;
        const std::uint32_t g = offset ? q + 10 : q + 6;
        return r(q + 1) && r(q + 3) && r(q + 5) && (!offset || k(q + 7)) &&
               (d == kMapGetElement || (r(p + 1) && r(g + 11)));
      }
      default:
        return true;
    }
  };
  // The code of the single instruction at p: its own, or that of the first check of its
  // operands it fails (each fires first in the instruction's handler, before anything else).
  auto checked_code = [&](std::uint32_t p) -> std::uint8_t {
    const std::uint8_t b = code[p];
    if (!is_instruction(b)) return kBad;
    if (p + 1U + kOpcodeTable[b].operand_bytes > len) return kTruncatedOp;
    switch (b) {
      case PUSH:
      case NATIVE:
        return constant_at(p + 1) ? kCodeOf[b] : std::uint8_t{kConstOut};
      case LOAD:
      case op_byte(Opcode::CLEAR):
        return register_at(p + 1) ? kCodeOf[b] : std::uint8_t{kRegisterOut};
      case STORE:
        return register_at(p + 2) ? kCodeOf[b] : std::uint8_t{kStoreOut};
      case op_byte(Opcode::JUMP):
        return u16(p + 1) <= len ? kCodeOf[b] : std::uint8_t{kJumpOut};
      case JIF:
        return u16(p + 1) <= len ? kCodeOf[b] : std::uint8_t{kJumpIfFalseOut};
      default:
        return kCodeOf[b];
    }
  };
  for (std::uint32_t p = 0; p < len; ++p) {
    const std::uint8_t b = code[p];
    std::uint8_t d = kCodeOf[b];
    const std::uint32_t left = len - p;
    if (element_step_at(p)) {
      d = kElementStep;
    } else if (offset_element_store_at(p)) {
      d = kGetAtOffsetStore;
    } else if (b == LOAD && field_at(p + 2) && left >= 15 && is_arith(code[p + 11]) && code[p + 12] == STORE) {
      d = kLoadFieldArithStore;
    } else if (b == LOAD && left >= 13 && length_at(p + 2) && code[p + 6] == PUSH && is_cmp(code[p + 9]) &&
               jif_at(p + 10)) {
      d = kLoadLengthCmpJump;
    } else if (b == op_byte(Opcode::CLEAR) && left >= 2 && clear_jump_at(p + 2)) {
      d = kClearClearJump;
    } else if (element_terms_at(p)) {
      d = kGetAtTerms;
    } else if (b == LOAD && element_terms_at(p + 2)) {
      d = kCodeOf[LOAD];  // not joined to the LOAD that starts the element's step
    } else if (map_element_into_at(p)) {
      d = kMapGetElementInto;
    } else if (map_element_at(p) != 0) {
      d = kMapGetElement;
    } else if (b == LOAD && field_at(p + 2)) {
      d = kCodeOf[LOAD];  // not joined to the LOAD that starts the element's step
    } else if (field_at(p)) {
      d = left >= 12 && code[p + 9] == STORE ? kLoadConstGetAtStore : kLoadConstGetAt;
    } else if (b == LOAD && left >= 6 && length_at(p + 2)) {
      d = kLoadLength;
    } else if (b == LOAD && left >= 6 && code[p + 2] == PUSH) {
      if (cmp_jump_at(p)) {
        d = kLoadConstCmpJump;
      } else if (left >= 9 && is_arith(code[p + 5]) && code[p + 6] == STORE) {
        d = kLoadConstArithStore;
        // Followed by a JUMP that is not a loop's back edge (which the JUMP's own step takes).
        if (left >= 12 && code[p + 9] == op_byte(Opcode::JUMP)) {
          const std::uint32_t t = u16(p + 10);
          if (clear_jump_at(t))
            d = kStepJumpClearJump;
          else if (cmp_jump_at(t))
            d = kStepJumpCmpJump;
          else if (load_cmp_jump_at(t))
            d = kStepJumpLoadLoadCmpJump;
          else if (t <= len)
            d = kStepJump;
        }
      } else if (left >= 13 && is_arith(code[p + 5]) && code[p + 6] == PUSH && is_cmp(code[p + 9]) && jif_at(p + 10)) {
        d = kLoadConstArithConstCmpJump;
      } else if (left >= 13 && is_arith(code[p + 5]) && code[p + 6] == PUSH && is_arith(code[p + 9]) &&
                 code[p + 10] == STORE) {
        d = kLoadConstArithConstArithStore;
      } else if (left >= 7 && is_arith(code[p + 5]) && is_arith(code[p + 6]) && (left < 8 || code[p + 7] != STORE)) {
        d = kLoadConstArithArith;
      } else if (left >= 13 && is_arith(code[p + 5]) && code[p + 6] == LOAD && code[p + 8] == PUSH &&
                 is_arith(code[p + 11]) && is_arith(code[p + 12])) {
        d = left >= 16 && code[p + 13] == STORE ? kTermTermStore : kTermTerm;
        // A linear combination of two variables by Double constants, also plus a third.
        constexpr std::uint8_t MUL = op_byte(Opcode::MUL);
        constexpr std::uint8_t ADD = op_byte(Opcode::ADD);
        if (code[p + 5] == MUL && code[p + 11] == MUL && code[p + 12] == ADD && double_at(p + 2) && double_at(p + 8)) {
          if (d == kTermTermStore)
            d = kLinearStore;
          else if (left >= 20 && double_at(p + 13) && code[p + 16] == ADD && code[p + 17] == STORE)
            d = kLinearConstStore;
          else
            d = kLinear;
        }
      } else if (is_arith(code[p + 5])) {
        d = kLoadConstArith;
      }
    } else if (b == PUSH && left >= 13 && code[p + 3] == LOAD && is_arith(code[p + 5]) && code[p + 6] == PUSH &&
               is_arith(code[p + 9]) && code[p + 10] == STORE) {
      d = kConstLoadArithConstArithStore;
    } else if (b == LOAD && left >= 4 && code[p + 2] == LOAD) {
      const std::uint32_t v = operand_at(p + 4);
      const bool offset = left >= 8 && code[p + 4] == PUSH &&
                          (code[p + 7] == op_byte(Opcode::ADD) || code[p + 7] == op_byte(Opcode::SUB));
      const std::uint32_t v2 = offset ? operand_at(p + 8) : 0;
      if (offset && field_at(p + 8) && put_at_pop_at(p + 17))
        d = kPutAtOffsetField;
      else if (v != 0 && put_at_pop_at(p + 4 + v))
        d = kPutAtLoads;
      else if (v2 != 0 && put_at_pop_at(p + 8 + v2))
        d = kPutAtOffset;
      else if (load_cmp_jump_at(p))
        d = kLoadLoadCmpJump;
      else if (left >= 12 && code[p + 4] == PUSH && is_arith(code[p + 7]) && is_arith(code[p + 8]) &&
               code[p + 9] == STORE)
        d = kLoadTermStore;
      else if (left >= 8 && is_arith(code[p + 4]) && code[p + 5] == STORE)
        d = left < 11 || code[p + 8] != op_byte(Opcode::JUMP) ? kLoadLoadArithStore
            : cmp_jump_at(u16(p + 9))                         ? kVarStepJumpCmpJump
            : load_cmp_jump_at(u16(p + 9))                    ? kVarStepJumpLoadLoadCmpJump
                                                              : kLoadLoadArithStore;
      else if (left >= 6 && is_arith(code[p + 4]) && code[p + 5] == op_byte(Opcode::RETURN))
        d = kLoadLoadArithReturn;
      else if (left >= 5 && is_arith(code[p + 4]))
        d = kLoadLoadArith;
      else if (native_at(p + 4, kRowMapGet, 2))
        d = left >= 11 && code[p + 8] == STORE ? kLoadLoadMapGetStore : kLoadLoadMapGet;
      else if (native_at(p + 4, kRowMapContains, 2))
        d = left >= 11 && jif_at(p + 8) ? kLoadLoadContainsJump : kLoadLoadContains;
      else if (native_at(p + 4, kRowGetAt, 2))
        d = left < 11 || code[p + 8] != STORE ? kLoadLoadGetAt
            : load_cmp_jump_at(p + 11)        ? kGetAtStoreCmpJump
                                              : kLoadLoadGetAtStore;
      else
        d = kLoadLoad;
    } else if (b == LOAD && left >= 3 && jif_at(p + 2)) {
      d = cmp_jump_at(p + 5) ? kLoadJumpCmpJump : kLoadJump;
    } else if (b == LOAD && left >= 3 && is_arith(code[p + 2])) {
      d = kLoadArith;
    } else if (b == PUSH && left >= 7 && is_arith(code[p + 3]) && code[p + 4] == STORE) {
      d = kConstArithStore;
    } else if (b == PUSH && left >= 7 && is_cmp(code[p + 3]) && jif_at(p + 4)) {
      d = kConstCmpJump;
    } else if (b == PUSH && left >= 4 && is_arith(code[p + 3])) {
      d = kConstArith;
    } else if (b == PUSH && left >= 7 && code[p + 3] == op_byte(Opcode::CALL)) {
      d = kConstCall;
    } else if (b == LOAD && left >= 6 && code[p + 2] == op_byte(Opcode::CALL)) {
      d = kLoadCall;
    } else if (is_cmp(b) && jif_at(p + 1)) {
      d = kCmpJump;
    } else if (is_arith(b) && left >= 4 && code[p + 1] == STORE) {
      d = kArithStore;
    } else if (clear_jump_at(p)) {
      d = kClearJump;
    } else if (native_at(p, kRowGetAt, 2)) {
      d = native_at(p + 4, kRowMapGet, 2) ? kGetAtMapGet : kGetAt;
    } else if (native_at(p, kRowPutAt, 3)) {
      d = left >= 5 && code[p + 4] == op_byte(Opcode::POP) ? kPutAtPop : kPutAt;
    } else if (native_at(p, kRowMapGet, 2)) {
      d = kMapGet;
    } else if (native_at(p, kRowMapContains, 2)) {
      d = left >= 7 && jif_at(p + 4) ? kMapContainsJump : kMapContains;
    } else if (length_at(p)) {
      d = kLength;
    } else if (left >= 5 && native_at(p, kRowAppend, 2) && code[p + 4] == op_byte(Opcode::POP)) {
      d = kAppendPop;
    } else if (b == op_byte(Opcode::JUMP) && left >= 3 && cmp_jump_at(u16(p + 1))) {
      d = kJumpCmpJump;
    } else if (b == op_byte(Opcode::JUMP) && left >= 3 && load_cmp_jump_at(u16(p + 1))) {
      d = kJumpLoadLoadCmpJump;
    } else if (b == op_byte(Opcode::JUMP) && left >= 3 && clear_jump_at(u16(p + 1))) {
      d = kJumpClearJump;
    }
    if ((d == kCodeOf[LOAD] || d == kLoadLoad) && left >= 2 && borrowed_at(p))
      d = kBorrowLoad;
    else if (d == kLoadLoad && borrowed_at(p + 2))
      d = kLoadBorrowLoad;
    else if (d == kCodeOf[LOAD] && left >= 5 && code[p + 2] == PUSH)
      d = kLoadConst;
    if (d != kCodeOf[b] && !operands_in_range(d, p)) d = kCodeOf[b];  // a single instruction: checked below
    if (d == kCodeOf[b]) d = checked_code(p);
    out[p] = Entry{d, b, static_cast<std::uint16_t>(b * kRegisterBytes),
                   static_cast<std::uint32_t>(b) << 8 | (p + 1 < len ? code[p + 1] : 0U)};
  }
  out[len] = Entry{kEnd, 0, 0, 0};
}

}  // namespace dispatch

base::Result<std::shared_ptr<const Program>, Status> Program::load(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return base::err(status::kTruncated);
  std::shared_ptr<Program> p(new (std::nothrow) Program(Made{}));
  if (p == nullptr) return base::err(status::kBadArgument);
  p->owned_.assign(bytes.begin(), bytes.end());
  const Status st = p->assign(p->owned_);
  if (st != status::kOk) return base::err(st);
  return std::shared_ptr<const Program>(std::move(p));
}

void Program::clear() noexcept {
  image_.clear();
  pool_.clear();
  native_rows_.clear();
  ops_.clear();
  functions_.clear();
  by_id_.clear();
  named_.clear();
}

Status Program::assign(std::span<const std::uint8_t> bytes) {
  clear();
  if (const Status st = load_image(bytes, image_); st != status::kOk) return st;
  pool_.reserve(image_.constants.size());
  for (const ConstantView& c : image_.constants) {
    switch (c.tag) {
      case ConstantTag::Int:
        pool_.push_back(Value::from_int(c.i));
        break;
      case ConstantTag::Double:
        pool_.push_back(Value::from_double(c.d));
        break;
      case ConstantTag::Bool:
        pool_.push_back(Value::from_bool(c.b));
        break;
      case ConstantTag::String:
        pool_.push_back(Value::from_string(c.s));
        break;
    }
  }

  std::size_t total = 0;
  std::uint32_t max_id = 0;
  for (const FunctionEntry& f : image_.functions) {
    total += f.code_size + 1U;
    max_id = std::max<std::uint32_t>(max_id, f.id);
  }
  ops_.resize(total);
  functions_.reserve(image_.functions.size());
  by_id_.assign(max_id + 1U, nullptr);
  std::size_t at = 0;
  for (std::size_t i = 0; i < image_.functions.size(); ++i) {
    const FunctionEntry& f = image_.functions[i];
    functions_.push_back(ProgramFunction{f.code, ops_.data() + at, f.code_size, f.id, f.registers});
    at += f.code_size + 1U;
    // functions_ has its room reserved, so the pointers stay where they are.
    if (by_id_[f.id] == nullptr) by_id_[f.id] = &functions_.back();
  }

  // Native rows of every pool index that a CALL_NATIVE at any byte offset names: the first row
  // of the table with the hash, as the table is searched. Only the functions of a row change
  // when a host binds it, never the hashes, so the rows hold for every machine.
  constexpr std::int16_t kUnresolved = -3;
  native_rows_.assign(pool_.size(), kUnresolved);
  const auto& table = default_native_table();
  for (const ProgramFunction& f : functions_) {
    for (std::uint32_t p = 0; p + 4 <= f.code_size; ++p) {
      if (f.code[p] != op_byte(Opcode::CALL_NATIVE)) continue;
      const std::uint32_t idx = static_cast<std::uint32_t>(f.code[p + 1]) << 8 | f.code[p + 2];
      if (idx >= pool_.size() || native_rows_[idx] != kUnresolved) continue;
      std::int16_t row = kNativeNone;
      if (!pool_[idx].is_int()) {
        row = kNativeNotInt;
      } else {
        const auto want = static_cast<std::uint64_t>(pool_[idx].as_int());
        for (std::size_t r = 0; r < table.size(); ++r)
          if (table[r].hash == want) {
            row = static_cast<std::int16_t>(r);
            break;
          }
      }
      native_rows_[idx] = row;
    }
  }
  for (std::int16_t& row : native_rows_)
    if (row == kUnresolved) row = kNativeNone;
  for (const ProgramFunction& f : functions_)
    dispatch::translate(f.code, f.code_size, f.registers, native_rows_, pool_, ops_.data() + (f.ops - ops_.data()));

  // Calls by name: a hash finds a function only when it is the value of some function's id
  // constant, so one pass over the pool finds, for each such value, its lowest pool index; the
  // first function with that index as its id answers calls by that hash.
  for (const ProgramFunction& f : functions_)
    if (f.id < pool_.size() && pool_[f.id].is_int())
      named_.push_back(Named{static_cast<std::uint64_t>(pool_[f.id].as_int()), 0xFFFF});
  auto by_hash = [](const Named& a, const Named& b) { return a.hash < b.hash; };
  std::sort(named_.begin(), named_.end(), by_hash);
  named_.erase(
      std::unique(named_.begin(), named_.end(), [](const Named& a, const Named& b) { return a.hash == b.hash; }),
      named_.end());
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    if (!pool_[i].is_int()) continue;
    const auto hash = static_cast<std::uint64_t>(pool_[i].as_int());
    auto it = std::lower_bound(named_.begin(), named_.end(), Named{hash, 0}, by_hash);
    if (it == named_.end() || it->hash != hash || it->function != 0xFFFF) continue;
    const ProgramFunction* g = i <= max_id ? function_by_id(static_cast<std::uint16_t>(i)) : nullptr;
    it->function = g != nullptr ? static_cast<std::uint16_t>(g - functions_.data()) : 0xFFFE;
  }
  named_.erase(std::remove_if(named_.begin(), named_.end(), [](const Named& n) { return n.function >= 0xFFFE; }),
               named_.end());
  return status::kOk;
}

base::Result<const ProgramFunction*, Status> Program::find(std::uint64_t hash) const noexcept {
  auto it =
      std::lower_bound(named_.begin(), named_.end(), hash, [](const Named& n, std::uint64_t h) { return n.hash < h; });
  if (it == named_.end() || it->hash != hash) return base::err(status::kNoFunction);
  return &functions_[it->function];
}

}  // namespace halang::core
