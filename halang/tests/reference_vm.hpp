/*
 * Executes a program image one instruction at a time and returns its status and result. The
 * constants become values once, a start frame is made, and a loop then fetches, decodes and
 * executes until main returns, the code ends or a rule is broken. Each frame owns its stack and
 * registers; a call moves the caller's frame aside and a return moves it back. Loading, operators
 * and natives come from the core headers, while control flow, stack rules, registers and the order
 * of the checks are spelled out here, and that order decides which status is reported when two
 * rules break at once.
 */
#pragma once
// A plain, slow interpreter of program images, written straight from the instruction rules,
// for differential tests of the machine: same image, same limits, same natives, same outcome.

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "halang/core/builtins.hpp"
#include "halang/core/image.hpp"
#include "halang/core/limits.hpp"
#include "halang/core/opcode.hpp"
#include "halang/core/value.hpp"

namespace halang::core::reference {

struct Outcome {
  Status status = 0;
  Value result;
};

// The flag tells an empty register from one that holds a default value: loading an empty one
// fails, and storing into it accepts any kind.
struct Reg {
  bool set = false;
  Value value;
};

// fn points into the loaded image's function list, which must stay unchanged while frames exist.
struct Frame {
  const FunctionEntry* fn = nullptr;
  std::uint32_t pc = 0;
  std::vector<Value> stack;
  std::vector<Reg> regs;
};

// Runs main (hash 0 means main) or the function with `hash`.
inline Outcome run(std::span<const std::uint8_t> bytes, std::uint64_t hash, std::vector<Value> args,
                   const RunLimits& limits) {
  Outcome out;
  if (bytes.empty()) return {status::kTruncated, {}};
  LoadedImage img;
  if (Status st = load_image(bytes, img); st != 0) return {st, {}};
  std::vector<Value> pool;
  for (const auto& c : img.constants) {
    switch (c.tag) {
      case ConstantTag::Int:
        pool.push_back(Value::from_int(c.i));
        break;
      case ConstantTag::Double:
        pool.push_back(Value::from_double(c.d));
        break;
      case ConstantTag::Bool:
        pool.push_back(Value::from_bool(c.b));
        break;
      case ConstantTag::String:
        pool.push_back(Value::from_string(c.s));
        break;
    }
  }
  // main is the first function. The loader refuses an image with a function count of 0, so front()
  // has an element.
  const FunctionEntry* start = &img.functions.front();
  if (hash != 0) {
    auto f = find_function(img, hash);
    if (!f) return {f.error(), {}};
    start = f.value();
  }
  Frame cur{start, 0, {}, std::vector<Reg>(start->registers)};
  // Arguments fill the registers from 0 upwards, so there may be no more of them than registers.
  // This must be tested before the loop below writes to them.
  if (args.size() > start->registers) return {status::kRegister, {}};
  for (std::size_t i = 0; i < args.size(); ++i) cur.regs[i] = {true, args[i]};
  std::vector<Frame> saved;
  std::uint64_t budget = limits.instruction_budget;
  RunMeter meter;
  meter.memory_budget = static_cast<std::int64_t>(limits.memory_budget);
  // Must live until the run returns, because the operators and natives below are called under
  // these limits.
  LimitsScope scope(&limits, &meter);

  // The stack cap holds for all frames together: with a cap of 512 and 400 values in waiting
  // callers, the current function can push 112.
  auto total = [&] {
    std::size_t n = cur.stack.size();
    for (const auto& f : saved) n += f.stack.size();
    return n;
  };
  auto push = [&](Value v) -> bool {
    if (total() >= limits.stack_cap) return false;
    cur.stack.push_back(std::move(v));
    return true;
  };
  // Looks only at the current frame's stack, so a called function can never take values of its
  // caller.
  auto pop = [&](Value& v) -> bool {
    if (cur.stack.empty()) return false;
    v = std::move(cur.stack.back());
    cur.stack.pop_back();
    return true;
  };
  // RETURN: returns true when the run is complete.
  auto do_return = [&](bool is_instruction) -> bool {
    Value v;
    const bool had = pop(v);
    if (saved.empty()) {
      if (had && is_instruction) out.result = v;
      if (had && !is_instruction) out.result = v;
      return true;
    }
    cur = std::move(saved.back());
    saved.pop_back();
    // A call always leaves one value: a function that returns with an empty stack yields a default
    // one. The push comes after the caller's frame is back, so the callee's leftovers no longer
    // count towards the cap.
    if (!push(had ? v : Value())) {
      out.status = status::kStackCap;
      return true;
    }
    return false;
  };

  for (;;) {
    // Read again on each turn, because calls and returns replace the current frame.
    const std::uint8_t* code = cur.fn->code;
    const std::uint32_t len = cur.fn->code_size;
    if (cur.pc >= len) {
      // Off the end: a called function returns like RETURN; main ends with its result as is.
      if (saved.empty()) return out;
      if (do_return(false)) return out;
      continue;
    }
    // Checked before the opcode is read, so a budget of 1 executes one instruction and the next
    // gives the budget status. An unknown opcode is charged too, while running off the end costs
    // nothing.
    if (budget == 0) return {status::kBudget, {}};
    --budget;
    const std::uint8_t op = code[cur.pc++];
    if (!is_instruction(op)) return {status::kBadOpcode, {}};
    const std::uint8_t nops = kOpcodeTable[op].operand_bytes;
    // All operand bytes must lie inside the code before any is read. Two operand bytes at offset 1
    // fit a length of 3 but not 2.
    if (cur.pc + nops > len) return {status::kTruncated, {}};
    // The operands are decoded in every form at once and each instruction takes the one it needs:
    // the bytes 1 and 2 give a16 = 258, a8 = 1 and b8 = 2.
    const std::uint32_t a16 = nops >= 2 ? (static_cast<std::uint32_t>(code[cur.pc]) << 8 | code[cur.pc + 1]) : 0;
    const std::uint8_t a8 = nops >= 1 ? code[cur.pc] : 0;
    const std::uint8_t b8 = nops >= 2 ? code[cur.pc + 1] : 0;
    const std::uint8_t c8 = nops >= 3 ? code[cur.pc + 2] : 0;
    cur.pc += nops;
    Value l, r;
    switch (static_cast<Opcode>(op)) {
      case Opcode::NOP:
        break;
      case Opcode::PUSH_CONST:
        if (a16 >= pool.size()) return {status::kConstIndex, {}};
        if (!push(pool[a16])) return {status::kStackCap, {}};
        break;
      case Opcode::NEG:
      case Opcode::BNOT: {
        if (!pop(l)) return {status::kStackEmpty, {}};
        auto res = unary_operation(op, l);
        if (!res) return {status::kOperator, {}};
        if (!push(*res)) return {status::kStackCap, {}};
        break;
      }
      case Opcode::JUMP:
        // A target equal to the length is allowed and means running off the end.
        if (a16 > len) return {status::kJumpTarget, {}};
        cur.pc = a16;
        break;
      case Opcode::JUMP_IF_FALSE:
        if (!pop(l)) return {status::kStackEmpty, {}};
        if (!l.is_bool()) return {status::kCondition, {}};
        if (!l.as_bool()) {
          // The target is checked only when the jump is taken, so a bad one goes unnoticed while
          // the condition is true.
          if (a16 > len) return {status::kJumpTarget, {}};
          cur.pc = a16;
        }
        break;
      case Opcode::RETURN:
        if (do_return(true)) return out;
        break;
      case Opcode::POP:
        // The result is ignored on purpose: popping an empty stack does nothing here, unlike in
        // the other instructions.
        pop(l);
        break;
      case Opcode::STORE:
        if (!pop(l)) return {status::kStackEmpty, {}};
        if (b8 >= cur.regs.size()) return {status::kRegister, {}};
        // A register keeps its kind from the first store until it is cleared.
        if (cur.regs[b8].set && !kinds_compatible(cur.regs[b8].value, l)) return {status::kKindChange, {}};
        cur.regs[b8] = {true, l};
        break;
      case Opcode::LOAD:
        if (a8 >= cur.regs.size() || !cur.regs[a8].set) return {status::kRegister, {}};
        if (!push(cur.regs[a8].value)) return {status::kStackCap, {}};
        break;
      case Opcode::CLEAR:
        if (a8 >= cur.regs.size()) return {status::kRegister, {}};
        cur.regs[a8] = {};
        break;
      case Opcode::DUP:
        if (cur.stack.empty()) return {status::kDupEmpty, {}};
        if (!push(cur.stack.back())) return {status::kStackCap, {}};
        break;
      case Opcode::CALL_NATIVE: {
        if (a16 >= pool.size()) return {status::kConstIndex, {}};
        // A native is named by an integer constant holding its hash; a constant of another kind is
        // refused before the search.
        if (!pool[a16].is_int()) return {status::kBadArgument, {}};
        const NativeEntry* e = nullptr;
        for (const auto& n : default_native_table())
          if (n.hash == static_cast<std::uint64_t>(pool[a16].as_int())) {
            e = &n;
            break;
          }
        if (e == nullptr) return {status::kNoNative, {}};
        std::vector<Value> av(c8);
        // The last argument is on top, so filling from the back restores the order: after pushing
        // a and b, av[0] is a and av[1] is b.
        for (int i = c8 - 1; i >= 0; --i)
          if (!pop(av[static_cast<std::size_t>(i)])) return {status::kStackEmpty, {}};
        Value ret;
        // The remaining budget is handed over and read back, so that whatever a native uses up
        // counts against this run.
        meter.budget_left = budget;
        Status ns;
        try {
          ns = e->fn(c8, c8 == 0 ? nullptr : av.data(), &ret, e->user);
        } catch (const std::bad_alloc&) {
          // A failed allocation inside a native becomes a status, so it ends the run and not the
          // process.
          ns = status::kSizeCap;
        }
        budget = meter.budget_left;
        if (ns != 0) return {ns, {}};
        if (!push(ret)) return {status::kStackCap, {}};
        break;
      }
      case Opcode::CALL: {
        const FunctionEntry* callee = nullptr;
        for (const auto& f : img.functions)
          if (f.id == a16) {
            callee = &f;
            break;
          }
        if (callee == nullptr) return {status::kNoFunction, {}};
        std::vector<Reg> regs(callee->registers);
        for (int i = c8 - 1; i >= 0; --i) {
          if (!pop(l)) return {status::kStackEmpty, {}};
          // Comes after the pop, so with too few values and too few registers the failure met
          // first, going from the last argument down, is the one reported.
          if (static_cast<std::size_t>(i) >= regs.size()) return {status::kRegister, {}};
          regs[static_cast<std::size_t>(i)] = {true, l};
        }
        // Twenty callers may wait, so 21 frames can exist with the current one. The arguments are
        // taken first, so their failures win over this one.
        if (saved.size() == 20) return {status::kCallDepth, {}};
        saved.push_back(std::move(cur));
        cur = Frame{callee, 0, {}, std::move(regs)};
        break;
      }
      default: {
        // Every instruction not named above is a binary operator. The right operand was pushed
        // last and comes off first; swapping the two would turn 5 - 3 into 3 - 5.
        if (!pop(r) || !pop(l)) return {status::kStackEmpty, {}};
        auto res = binary_operation(op, l, r);
        if (!res) return {status::kOperator, {}};
        if (!push(*res)) return {status::kStackCap, {}};
        break;
      }
    }
  }
}

}  // namespace halang::core::reference
