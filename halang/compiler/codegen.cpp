/*
 * Generates stack code for a syntax tree in one walk, appending bytes to the function being built
 * and stopping at the first error. Statements and expressions dispatch on the node kind and call
 * each other recursively, leaving operands on the stack for the opcode that follows them.
 * Constants go through the shared pool, and script functions are collected in the shared function
 * list as their definitions are met. Jumps hold absolute 16-bit offsets: forward ones are emitted
 * with a placeholder and patched once their target is reached.
 */
#include "halang/compiler/codegen.hpp"

#include <bit>
#include <limits>

#include "halang/core/hash.hpp"
#include "halang/core/opcode.hpp"

namespace halang::compiler {
namespace {

using core::op_byte;
using core::Opcode;
namespace ce = compile_error;
constexpr Status kOk = core::status::kOk;

// Evaluates the expression once and leaves the enclosing function on any status but kOk. The
// do/while shape makes it a single statement, so it can stand after an unbraced if or for. Bytes
// emitted before the failure stay in the function, which the caller then drops.
#define HL_TRY(expr)                                       \
  do {                                                     \
    if (const Status st_ = (expr); st_ != kOk) return st_; \
  } while (0)

bool is_literal(NodeKind k) {
  return k == NodeKind::BoolLiteral || k == NodeKind::IntegerLiteral || k == NodeKind::FloatLiteral ||
         k == NodeKind::StringLiteral;
}

bool is_number(NodeKind k) { return k == NodeKind::IntegerLiteral || k == NodeKind::FloatLiteral; }

// Two literals mix when both are numbers, both texts or both bools.
bool literals_mix(NodeKind a, NodeKind b) {
  if (is_number(a) && is_number(b)) return true;
  return a == b;
}

// Matches the integer 0 alone. A float divisor of 0.0 does not count, so it never raises
// kDivisionByZero.
bool is_int_zero(const Node& n) { return n.kind == NodeKind::IntegerLiteral && n.as_integer() == 0; }

// Gives nullopt for operators that have no binary instruction, such as the compound assignments.
// binary() tests for this before it stores a node, and dereferences the result freely later.
std::optional<Opcode> binary_opcode(NodeOp op) {
  switch (op) {
    case NodeOp::Add:
      return Opcode::ADD;
    case NodeOp::Sub:
      return Opcode::SUB;
    case NodeOp::Mul:
      return Opcode::MUL;
    case NodeOp::Div:
      return Opcode::DIV;
    case NodeOp::Mod:
      return Opcode::MOD;
    case NodeOp::Equal:
      return Opcode::EQ;
    case NodeOp::NotEqual:
      return Opcode::NE;
    case NodeOp::LessEqual:
      return Opcode::LE;
    case NodeOp::Less:
      return Opcode::LT;
    case NodeOp::GreaterEqual:
      return Opcode::GE;
    case NodeOp::Greater:
      return Opcode::GT;
    case NodeOp::And:
      return Opcode::AND;
    case NodeOp::Or:
      return Opcode::OR;
    case NodeOp::BitAnd:
      return Opcode::BAND;
    case NodeOp::BitOr:
      return Opcode::BOR;
    case NodeOp::Xor:
      return Opcode::XOR;
    case NodeOp::Shl:
      return Opcode::SHL;
    case NodeOp::Shr:
      return Opcode::SHR;
    default:
      return std::nullopt;
  }
}

// Integer folding wraps around in two's complement; nothing here can trap.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic wraps by definition, while signed overflow is undefined. The largest int64
  // plus 1 therefore becomes the smallest one.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
// The smallest int64 has no positive counterpart and maps to itself.
std::int64_t wrap_neg(std::int64_t a) { return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a)); }

// The node must be a number literal. Integers beyond 2^53 may be rounded by the conversion.
double literal_double(const Node& n) {
  return n.kind == NodeKind::IntegerLiteral ? static_cast<double>(n.as_integer()) : n.as_float();
}

// High byte first: 0x1234 is stored as 0x12, 0x34. patch() writes its targets in the same order.
void put_u16(std::vector<std::uint8_t>& code, std::uint16_t v) {
  code.push_back(static_cast<std::uint8_t>(v >> 8));
  code.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Judges by structure only. A block counts by its last statement, an if needs an else and both
// branches returning, and a while never counts, whatever its body does. A false answer only costs
// function() one more RETURN, so doubtful cases may stay false.
bool always_returns(const Node& node) {
  switch (node.kind) {
    case NodeKind::Return:
      return true;
    case NodeKind::Block:
      return !node.children().empty() && always_returns(node.children().back());
    case NodeKind::If:
      return node.children().size() == 3 && always_returns(node.children()[1]) && always_returns(node.children()[2]);
    default:
      return false;
  }
}

const BuiltinEntry* CodeGenerator::find_builtin(std::string_view name) const {
  const auto it = ctx_.builtins.find(name);
  return it == ctx_.builtins.end() ? nullptr : it->second;
}

Status CodeGenerator::generate(CompiledFunction& fn, const Node& node) { return statement(fn, node); }

// An empty index means the pool could not supply one. It is tested before anything is emitted, so
// no half instruction is left behind.
Status CodeGenerator::push_constant(CompiledFunction& fn, std::optional<std::uint16_t> index) {
  if (!index) return ce::kFormatLimit;
  fn.emit(op_byte(Opcode::PUSH_CONST));
  put_u16(fn.code, *index);
  return kOk;
}

Status CodeGenerator::push_int(CompiledFunction& fn, std::int64_t v) {
  return push_constant(fn, ctx_.pool.intern_int(v));
}

Status CodeGenerator::push_double(CompiledFunction& fn, double v) {
  return push_constant(fn, ctx_.pool.intern_double(v));
}

// The opcode goes first, then `operand` receives the offset of the two placeholder bytes after it.
// With the opcode at offset 10, operand is 11 and bytes 11 and 12 wait for patch().
Status CodeGenerator::emit_forward_jump(CompiledFunction& fn, std::uint8_t opcode, std::uint16_t& operand) {
  fn.emit(opcode);
  if (fn.code.size() > std::numeric_limits<std::uint16_t>::max()) return ce::kJumpRange;
  operand = static_cast<std::uint16_t>(fn.code.size());
  put_u16(fn.code, 0xFFFF);
  return kOk;
}

// Points an earlier jump at the current end of the code, so it must be called exactly when the
// next instruction to be emitted is the wanted target. With operand 11 and 300 bytes of code,
// bytes 11 and 12 become 0x01 and 0x2C.
Status CodeGenerator::patch(CompiledFunction& fn, std::uint16_t operand) {
  const std::size_t target = fn.code.size();
  // Both placeholder bytes must already lie inside the code, or the writes below would run past
  // its end.
  if (static_cast<std::size_t>(operand) + 2 > target) return ce::kJumpRange;
  if (target > std::numeric_limits<std::uint16_t>::max()) return ce::kJumpRange;
  fn.code[operand] = static_cast<std::uint8_t>(target >> 8);
  fn.code[operand + 1] = static_cast<std::uint8_t>(target);
  return kOk;
}

// A call of a script function that returns nothing yields no value to assign or pass on.
Status CodeGenerator::value_use_check(const Node& value) const {
  // Only a direct call by name is judged. Names missing from the function list pass here:
  // built-ins are not in it, and unknown names are reported by call().
  if (value.kind != NodeKind::Call) return kOk;
  const Node& callee = value.children().front();
  if (callee.kind != NodeKind::Name) return kOk;
  const auto idx = ctx_.functions.find(callee.as_text());
  if (idx && !ctx_.functions[*idx].returns_value) return ce::kNoValue;
  return kOk;
}

Status CodeGenerator::statement(CompiledFunction& fn, const Node& node) {
  switch (node.kind) {
    case NodeKind::Block:
      return block(fn, node);
    case NodeKind::Empty:
      return kOk;
    case NodeKind::If:
      return if_statement(fn, node);
    case NodeKind::While:
      return while_statement(fn, node);
    case NodeKind::Break:
      return break_statement(fn);
    case NodeKind::Function:
      // A definition emits nothing into the enclosing function; its code goes into a
      // CompiledFunction of its own.
      return function(node);
    case NodeKind::Return:
      // A bare return may hold no child list at all, so the variant is probed instead of calling
      // children().
      if (const auto* kids = std::get_if<Node::Children>(&node.value); kids && !kids->empty())
        HL_TRY(expression(fn, kids->front()));
      fn.emit(op_byte(Opcode::RETURN));
      return kOk;
    case NodeKind::Assignment:
      return assignment(fn, node);
    default:
      // An expression statement's value is dropped. A call of a script function without a
      // return value leaves the Int 0 on the caller's stack too, so it is no exception.
      HL_TRY(expression(fn, node));
      fn.emit(op_byte(Opcode::POP));
      return kOk;
  }
}

Status CodeGenerator::block(CompiledFunction& fn, const Node& node) {
  // The raised depth is what declarations inside the block are recorded under, and leave_scope()
  // ends it. A failing statement returns with the depth still raised, which is acceptable because
  // the function is then abandoned.
  ++fn.scope_depth;
  for (const Node& stmt : node.children()) HL_TRY(statement(fn, stmt));
  fn.leave_scope();
  return kOk;
}

Status CodeGenerator::expression(CompiledFunction& fn, const Node& node) {
  switch (node.kind) {
    case NodeKind::IntegerLiteral:
      return push_int(fn, node.as_integer());
    case NodeKind::FloatLiteral:
      return push_double(fn, node.as_float());
    case NodeKind::BoolLiteral:
      return push_constant(fn, ctx_.pool.intern_bool(node.as_bool()));
    case NodeKind::StringLiteral: {
      if (node.as_text().size() > core::kMaxStringBytes) return ce::kFormatLimit;
      return push_constant(fn, ctx_.pool.intern_string(node.as_text()));
    }
    case NodeKind::Name: {
      // Variables are found by the hash of their name, as seen from the current scope depth. The
      // slot fits the single operand byte of LOAD.
      const auto slot = fn.find_local(core::name_hash(node.as_text()), fn.scope_depth);
      if (!slot) return ce::kUnknownVariable;
      fn.emit(op_byte(Opcode::LOAD));
      fn.code.push_back(*slot);
      return kOk;
    }
    case NodeKind::Assignment:
      return assignment(fn, node);
    case NodeKind::BinaryOperation:
      return binary(fn, node);
    case NodeKind::UnaryOperation:
      return unary(fn, node);
    case NodeKind::Call:
      return call(fn, node);
    default:
      return ce::kBadUnary;  // statements never stand inside an expression
  }
}

// Plain assignment generates the value before it declares the target, so 'x = x' with no earlier x
// fails with kUnknownVariable. Compound assignment needs an existing variable and loads it first
// as the left operand: 'x -= 2' gives LOAD x, PUSH_CONST 2, SUB, STORE x.
Status CodeGenerator::assignment(CompiledFunction& fn, const Node& node) {
  const Node& target = node.children()[0];
  const Node& value = node.children()[1];
  HL_TRY(value_use_check(value));
  const std::uint64_t hash = core::name_hash(target.as_text());
  std::uint8_t slot = 0;
  const NodeOp op = node.node_op();
  if (op == NodeOp::Assign) {
    HL_TRY(expression(fn, value));
    const auto declared = fn.declare_local(hash, fn.scope_depth);
    if (!declared) return ce::kFormatLimit;
    slot = *declared;
  } else {
    const auto found = fn.find_local(hash, fn.scope_depth);
    if (!found) return ce::kUnknownVariable;
    slot = *found;
    fn.emit(op_byte(Opcode::LOAD));
    fn.code.push_back(slot);
    HL_TRY(expression(fn, value));
    switch (op) {
      case NodeOp::AddAssign:
        fn.emit(op_byte(Opcode::ADD));
        break;
      case NodeOp::SubAssign:
        fn.emit(op_byte(Opcode::SUB));
        break;
      case NodeOp::MulAssign:
        fn.emit(op_byte(Opcode::MUL));
        break;
      case NodeOp::DivAssign:
        if (is_int_zero(value)) return ce::kDivisionByZero;
        fn.emit(op_byte(Opcode::DIV));
        break;
      default:
        return ce::kBadUnary;
    }
  }
  // STORE carries the depth recorded for the slot, then the slot. For a variable of an outer scope
  // that is not necessarily the current depth.
  fn.emit(op_byte(Opcode::STORE));
  fn.code.push_back(static_cast<std::uint8_t>(fn.slots[slot].depth));
  fn.code.push_back(slot);
  return kOk;
}

// The literal checks of one operation, then its folding when both operands are number
// literals; `folded` tells whether the constant has been pushed in place of the operation.
Status CodeGenerator::check_and_fold(CompiledFunction& fn, const Node& node, bool& folded) {
  folded = false;
  const Node& l = node.children()[0];
  const Node& r = node.children()[1];
  const NodeOp op = node.node_op();
  // Rejects pairs such as 1 + "a" at compile time. Two texts or two bools pass, but are not
  // folded; their operation is left to run time.
  if (is_literal(l.kind) && is_literal(r.kind) && !literals_mix(l.kind, r.kind)) return ce::kLiteralKinds;
  // Looks at the right side only, so 'x / 0' is refused even though x is not a literal.
  if ((op == NodeOp::Div || op == NodeOp::Mod) && is_int_zero(r)) return ce::kDivisionByZero;
  if (!is_number(l.kind) || !is_number(r.kind)) return kOk;

  // Set in advance for the cases below that push a constant. Operators without a case, such as
  // comparisons and Mod, reach the reset at the end and are emitted as instructions.
  folded = true;
  if (l.kind == NodeKind::IntegerLiteral && r.kind == NodeKind::IntegerLiteral) {
    const std::int64_t a = l.as_integer();
    const std::int64_t b = r.as_integer();
    switch (op) {
      case NodeOp::Add:
        return push_int(fn, wrap_add(a, b));
      case NodeOp::Sub:
        return push_int(fn, wrap_sub(a, b));
      case NodeOp::Mul:
        return push_int(fn, wrap_mul(a, b));
      case NodeOp::Div:
        // Dividing the smallest int64 by -1 overflows and can trap the compiler itself, so -1 is
        // handled as a wrapping negation.
        return push_int(fn, b == -1 ? wrap_neg(a) : a / b);  // b is never 0 here
      case NodeOp::BitAnd:
        return push_int(fn, a & b);
      case NodeOp::BitOr:
        return push_int(fn, a | b);
      case NodeOp::Xor:
        return push_int(fn, a ^ b);
      case NodeOp::Shl:
      case NodeOp::Shr: {
        if (b < 0) return ce::kLiteralKinds;
        // Shifting by 64 or more is undefined in C++, so the count is reduced to 0..63: 1 shl 65
        // shifts by 1 and gives 2.
        const int count = static_cast<int>(b & 63);
        if (op == NodeOp::Shl) return push_int(fn, static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << count));
        // A right shift of a signed value keeps the sign: -8 shr 1 gives -4.
        return push_int(fn, a >> count);
      }
      default:
        break;
    }
  } else {
    // Reached when at least one side is a float; the other is converted, so 1 + 2.5 folds to 3.5.
    // Bitwise operators and shifts have no case here.
    const double a = literal_double(l);
    const double b = literal_double(r);
    switch (op) {
      case NodeOp::Add:
        return push_double(fn, a + b);
      case NodeOp::Sub:
        return push_double(fn, a - b);
      case NodeOp::Mul:
        return push_double(fn, a * b);
      case NodeOp::Div:
        return push_double(fn, a / b);
      default:
        break;
    }
  }
  folded = false;
  return kOk;
}

// Operators group to the left, so long chains ('a + b + c + ...') make deep left spines. The
// spine is walked without recursion: the checks of its operations run from the top down before
// anything is generated, as they would in a recursive walk, then the code comes bottom up.
Status CodeGenerator::binary(CompiledFunction& fn, const Node& node) {
  // Right operands can enter binary() again through expression() and share spine_, so each call
  // handles only the entries above its own base. An error leaves entries behind; compile() makes a
  // new generator each time.
  const std::size_t base = spine_.size();
  const Node* n = &node;
  for (;;) {
    bool folded = false;
    // Only an operation whose two direct operands are literals folds. In (1 + 2) + 3 the outer
    // node is stored, the inner one becomes the constant 3, and the loop below then adds 3 and
    // ADD. Folding ends the descent because the constant already stands for the whole left side.
    HL_TRY(check_and_fold(fn, *n, folded));
    if (folded) break;
    if (!binary_opcode(n->node_op())) return ce::kBadUnary;
    spine_.push_back(n);
    const Node& left = n->children()[0];
    if (left.kind != NodeKind::BinaryOperation) {
      HL_TRY(expression(fn, left));
      break;
    }
    n = &left;
  }
  // The leftmost operand is on the stack by now. Each round adds one right operand and its opcode,
  // innermost operation first: (a + b) - d gives LOAD a, LOAD b, ADD, LOAD d, SUB. AND and OR get
  // no jump, so both of their sides are evaluated.
  while (spine_.size() > base) {
    const Node* m = spine_.back();
    // Popped before the right operand is generated, so that a nested call does not find this entry
    // above its base.
    spine_.pop_back();
    HL_TRY(expression(fn, m->children()[1]));
    fn.emit(op_byte(*binary_opcode(m->node_op())));
  }
  return kOk;
}

Status CodeGenerator::unary(CompiledFunction& fn, const Node& node) {
  const Node& operand = node.children()[0];
  switch (node.node_op()) {
    case NodeOp::Negate:
      if (operand.kind == NodeKind::BoolLiteral) return ce::kBadUnary;
      if (operand.kind == NodeKind::IntegerLiteral) return push_int(fn, wrap_neg(operand.as_integer()));
      // Flips the sign bit instead of subtracting from zero, so 0.0 becomes -0.0 and the other
      // bits stay as they are.
      if (operand.kind == NodeKind::FloatLiteral)
        return push_double(
            fn, std::bit_cast<double>(std::bit_cast<std::uint64_t>(operand.as_float()) ^ (std::uint64_t{1} << 63)));
      HL_TRY(expression(fn, operand));
      fn.emit(op_byte(Opcode::NEG));
      return kOk;
    case NodeOp::Not:
      if (operand.kind == NodeKind::BoolLiteral) return push_constant(fn, ctx_.pool.intern_bool(!operand.as_bool()));
      if (is_number(operand.kind)) return ce::kBadUnary;
      HL_TRY(expression(fn, operand));
      fn.emit(op_byte(Opcode::NEG));
      return kOk;
    case NodeOp::BitNot:
      // Folded in two's complement: ~5 is -6.
      if (operand.kind == NodeKind::IntegerLiteral) return push_int(fn, ~operand.as_integer());
      if (operand.kind == NodeKind::BoolLiteral || operand.kind == NodeKind::FloatLiteral) return ce::kBadUnary;
      HL_TRY(expression(fn, operand));
      fn.emit(op_byte(Opcode::BNOT));
      return kOk;
    default:
      return ce::kBadUnary;
  }
}

Status CodeGenerator::call(CompiledFunction& fn, const Node& node) {
  const auto& kids = node.children();
  const Node& callee = kids.front();
  if (callee.kind != NodeKind::Name) return ce::kUnknownFunction;
  const std::size_t argc = kids.size() - 1;
  // The argument count is encoded in one byte.
  if (argc > 255) return ce::kFormatLimit;
  const std::string_view name = callee.as_text();

  Opcode opcode;
  std::uint16_t operand = 0;
  // Built-ins are looked up first; function() refuses script functions with their names, so the
  // order hides nothing.
  if (const BuiltinEntry* b = find_builtin(name)) {
    // Bits 32 to 39 of the signature hold a count and the low 32 bits a mode: 0 asks for exactly
    // that many arguments, 1 for at least that many, any other value accepts every number.
    // 0x0000000200000001 thus means two or more.
    const std::uint64_t count = (b->signature >> 32) & 0xFF;
    const std::uint32_t mode = static_cast<std::uint32_t>(b->signature);
    const bool fits = mode == 0 ? argc == count : mode == 1 ? argc >= count : true;
    if (!fits) return ce::kArgumentCount;
    // The operand of CALL_NATIVE is not a function id but the pool index of the built-in's name
    // hash, stored as an integer constant.
    const auto idx = ctx_.pool.intern_int(static_cast<std::int64_t>(b->name_hash));
    if (!idx) return ce::kFormatLimit;
    opcode = Opcode::CALL_NATIVE;
    operand = *idx;
  } else {
    const auto idx = ctx_.functions.find(name);
    if (!idx) return ce::kUnknownFunction;
    CompiledFunction& target = ctx_.functions[*idx];
    if (target.parameter_count != argc) return ce::kArgumentCount;
    // Marks the function as called. The flag otherwise comes from Extern alone, and compile()
    // hands it on to the program writer.
    target.keep = true;
    opcode = Opcode::CALL;
    operand = target.id;
  }
  // Child 0 is the callee, so arguments start at 1. They are pushed left to right, and the call
  // instruction follows with its two-byte operand and the argument count.
  for (std::size_t i = 1; i < kids.size(); ++i) {
    HL_TRY(value_use_check(kids[i]));
    HL_TRY(expression(fn, kids[i]));
  }
  fn.emit(op_byte(opcode));
  put_u16(fn.code, operand);
  fn.code.push_back(static_cast<std::uint8_t>(argc));
  return kOk;
}

Status CodeGenerator::if_statement(CompiledFunction& fn, const Node& node) {
  const auto& kids = node.children();
  HL_TRY(expression(fn, kids[0]));
  std::uint16_t p = 0;
  HL_TRY(emit_forward_jump(fn, op_byte(Opcode::JUMP_IF_FALSE), p));
  HL_TRY(statement(fn, kids[1]));
  if (kids.size() < 3) return patch(fn, p);
  std::uint16_t q = 0;
  HL_TRY(emit_forward_jump(fn, op_byte(Opcode::JUMP), q));
  // Patched only after the JUMP that ends the first branch has been emitted. A false condition
  // must land behind that JUMP, at the start of the else branch.
  HL_TRY(patch(fn, p));
  HL_TRY(statement(fn, kids[2]));
  return patch(fn, q);
}

Status CodeGenerator::while_statement(CompiledFunction& fn, const Node& node) {
  const auto& kids = node.children();
  ++fn.loop_depth;
  // The depth outside the body is kept so that break_statement() knows which scopes to clear.
  fn.loop_scopes.push_back(fn.scope_depth);
  // Taken before the condition is generated, so the jump back evaluates the condition again on
  // every pass.
  const std::size_t start = fn.code.size();
  if (start > std::numeric_limits<std::uint16_t>::max()) return ce::kJumpRange;
  HL_TRY(expression(fn, kids[0]));
  std::uint16_t p = 0;
  HL_TRY(emit_forward_jump(fn, op_byte(Opcode::JUMP_IF_FALSE), p));
  HL_TRY(statement(fn, kids[1]));
  fn.emit(op_byte(Opcode::JUMP));
  put_u16(fn.code, static_cast<std::uint16_t>(start));
  HL_TRY(patch(fn, p));
  // Inner loops have already removed their own breaks, so those of this loop sit together at the
  // back. They are patched to the same place as the false condition, just behind the jump back.
  while (!fn.pending_breaks.empty() && fn.pending_breaks.back().loop_depth == fn.loop_depth) {
    HL_TRY(patch(fn, fn.pending_breaks.back().operand));
    fn.pending_breaks.pop_back();
  }
  fn.loop_scopes.pop_back();
  --fn.loop_depth;
  return kOk;
}

// A break leaves the scopes opened inside its loop: their registers are cleared before the jump,
// innermost scope first, so a later pass through the loop starts from unset variables.
Status CodeGenerator::break_statement(CompiledFunction& fn) {
  // The depth belongs to the function being built, so a break in a function defined inside a loop
  // does not see that outer loop.
  if (fn.loop_depth == 0) return ce::kBreakOutsideLoop;
  const std::uint64_t loop_scope = fn.loop_scopes.back();
  // With the loop at depth 1 and the break at depth 3, the slots of depth 3 are cleared, then
  // those of depth 2. Only registers are cleared at run time; the slot records stay, since the
  // path that does not break goes on using these variables.
  for (std::uint64_t d = fn.scope_depth; d > loop_scope; --d) {
    for (std::size_t i = 0; i < fn.slots.size(); ++i) {
      if (fn.slots[i].name_hash != 0 && fn.slots[i].depth == d) {
        fn.emit(op_byte(Opcode::CLEAR));
        fn.code.push_back(static_cast<std::uint8_t>(i));
      }
    }
  }
  std::uint16_t operand = 0;
  HL_TRY(emit_forward_jump(fn, op_byte(Opcode::JUMP), operand));
  fn.pending_breaks.push_back(PendingBreak{fn.loop_depth, operand});
  return kOk;
}

Status CodeGenerator::function(const Node& node) {
  const auto& kids = node.children();
  const std::string_view name = kids[0].as_text();
  if (name == "main" || find_builtin(name)) return ce::kReservedName;
  if (ctx_.functions.find(name)) return ce::kDuplicateName;

  std::vector<std::string_view> params;
  // The children are the name, the body and, if there are parameters, their list.
  if (kids.size() == 3) {
    params.reserve(kids[2].children().size());
    for (const Node& p : kids[2].children()) params.push_back(p.as_text());
  }
  // The new function starts with its own slots, depths and loops, so its body cannot reach the
  // locals of the code around it.
  CompiledFunction f;
  HL_TRY(CompiledFunction::create(ctx_.pool, name, params, f));
  f.keep = (node.flags() & FunctionFlags::Extern) != 0;
  f.returns_value = (node.flags() & FunctionFlags::HasReturn) != 0;

  const Node& body = kids[1];
  HL_TRY(statement(f, body));
  // A body that can run off its end gets a final RETURN, as does one whose last instruction
  // is not a RETURN.
  if (f.last_opcode != op_byte(Opcode::RETURN) || !always_returns(body)) f.emit(op_byte(Opcode::RETURN));
  // Added only once its body is complete, so a call finds the functions finished before it.
  ctx_.functions.add(std::move(f));
  return kOk;
}

#undef HL_TRY

}  // namespace halang::compiler
