#pragma once
// Turns a syntax tree into the instructions of its functions in one depth-first walk, asking
// the resolver at every name, declaration and call. The only optimisation is the folding of
// operations on two literals.

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halang/compiler/resolver.hpp"
#include "halang/compiler/syntax.hpp"

namespace halang::compiler {

struct CompileContext {
  ConstantPool& pool;
  FunctionList& functions;
  const std::unordered_map<std::string_view, const BuiltinEntry*>& builtins;  // by exact name
};

class CodeGenerator {
 public:
  explicit CodeGenerator(CompileContext ctx) : ctx_(ctx) {}

  // Generates `node` (a statement list, when it is the root) into `fn`; 0 or the first
  // compile error.
  Status generate(CompiledFunction& fn, const Node& node);

 private:
  Status statement(CompiledFunction& fn, const Node& node);
  Status expression(CompiledFunction& fn, const Node& node);
  Status block(CompiledFunction& fn, const Node& node);
  Status assignment(CompiledFunction& fn, const Node& node);
  Status binary(CompiledFunction& fn, const Node& node);
  Status check_and_fold(CompiledFunction& fn, const Node& node, bool& folded);
  Status unary(CompiledFunction& fn, const Node& node);
  Status call(CompiledFunction& fn, const Node& node);
  Status if_statement(CompiledFunction& fn, const Node& node);
  Status while_statement(CompiledFunction& fn, const Node& node);
  Status break_statement(CompiledFunction& fn);
  Status function(const Node& node);

  Status value_use_check(const Node& value) const;
  Status push_int(CompiledFunction& fn, std::int64_t v);
  Status push_double(CompiledFunction& fn, double v);
  Status push_constant(CompiledFunction& fn, std::optional<std::uint16_t> index);
  Status emit_forward_jump(CompiledFunction& fn, std::uint8_t opcode, std::uint16_t& operand);
  Status patch(CompiledFunction& fn, std::uint16_t operand);
  const BuiltinEntry* find_builtin(std::string_view name) const;

  CompileContext ctx_;
  std::vector<const Node*> spine_;  // operations of the left spines being generated
};

// True when no path through `node` reaches its end: it returns on every path.
bool always_returns(const Node& node);

}  // namespace halang::compiler
