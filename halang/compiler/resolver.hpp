#pragma once
// Name resolution for the code generator's single walk: register slots of the function being
// compiled, the constant pool, the built-in table and the list of finished script functions.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halang/core/image.hpp"
#include "halang/core/status.hpp"

namespace halang::compiler {

using core::Status;

// Compile errors; the driver reports them without a position.
namespace compile_error {
inline constexpr Status kUnknownVariable = 102;
inline constexpr Status kArgumentCount = 103;
inline constexpr Status kUnknownFunction = 104;
inline constexpr Status kReservedName = 105;
inline constexpr Status kDuplicateName = 106;
inline constexpr Status kJumpRange = 107;
inline constexpr Status kBadUnary = 108;
inline constexpr Status kLiteralKinds = 109;
inline constexpr Status kDivisionByZero = 110;
inline constexpr Status kBreakOutsideLoop = 111;
inline constexpr Status kNoValue = 112;
inline constexpr Status kFormatLimit = core::status::kImageLimit;  // 113
}  // namespace compile_error

struct BuiltinEntry {
  std::string_view name;
  std::uint64_t name_hash = 0;
  std::uint64_t signature = 0;
};

// Distinct script values in first-use order. Equality is strict: same kind and, for numbers,
// the same 64 bits (so 1, 1.0 and true are three constants, 0.0 and -0.0 two).
class ConstantPool {
 public:
  // The pool index of the value, appending it when new; nothing when the pool is full.
  std::optional<std::uint16_t> intern_int(std::int64_t v);
  std::optional<std::uint16_t> intern_double(double v);
  std::optional<std::uint16_t> intern_bool(bool v);
  std::optional<std::uint16_t> intern_string(std::string_view v);

  const std::vector<core::Constant>& values() const { return values_; }
  void clear();

 private:
  // Open-addressing index over the pool: slot = pool index + 1, 0 empty. It keeps its capacity
  // across compiles, so interning allocates only while the pool grows past earlier sizes.
  std::optional<std::uint16_t> find_or_add(std::uint64_t hash, const core::Constant& probe);
  void grow();

  std::vector<core::Constant> values_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;  // hash of each pool entry, by pool index
};

struct LocalSlot {
  std::uint64_t depth = 0;
  std::uint64_t name_hash = 0;  // 0: the slot is free
};

struct PendingBreak {
  std::uint64_t loop_depth = 0;
  std::uint16_t operand = 0;
};

struct CompiledFunction {
  std::vector<std::uint8_t> code;
  std::vector<LocalSlot> slots;
  std::vector<PendingBreak> pending_breaks;  // newest last
  std::vector<std::uint64_t> loop_scopes;    // scope depth at each enclosing loop, innermost last
  std::string name;
  std::uint64_t scope_depth = 0;
  std::uint64_t loop_depth = 0;
  std::uint64_t name_hash = 0;
  std::uint16_t parameter_count = 0;
  std::uint16_t id = 0;
  std::uint8_t last_opcode = 0;
  bool keep = false;
  bool returns_value = false;

  // Creates a record named `name`, interning its name hash as its id and declaring the
  // parameters at depth 1. Fails with 106 on a repeated parameter name, 113 on format limits.
  static Status create(ConstantPool& pool, std::string_view name, const std::vector<std::string_view>& params,
                       CompiledFunction& out);

  // The slot of a variable being assigned at depth `d`, created when none is visible.
  std::optional<std::uint8_t> declare_local(std::uint64_t hash, std::uint64_t d);
  // The slot of a variable being read at depth `d`, or nothing.
  std::optional<std::uint8_t> find_local(std::uint64_t hash, std::uint64_t d) const;
  // Ends the innermost scope: CLEAR for every slot declared at it, then the depth drops.
  void leave_scope();

  void emit(std::uint8_t opcode) {
    code.push_back(opcode);
    last_opcode = opcode;
  }
};

// Finished script functions, in the order their declarations were finished.
class FunctionList {
 public:
  FunctionList() = default;
  FunctionList(const FunctionList&) = delete;
  FunctionList& operator=(const FunctionList&) = delete;
  std::optional<std::size_t> find(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  void add(CompiledFunction f) {
    list_.push_back(std::move(f));
    index_.emplace(list_.back().name, list_.size() - 1);
  }
  CompiledFunction& operator[](std::size_t i) { return list_[i]; }
  std::deque<CompiledFunction>& records() { return list_; }
  void clear() {
    index_.clear();
    list_.clear();
  }

 private:
  std::deque<CompiledFunction> list_;                        // stable addresses: the index views their names
  std::unordered_map<std::string_view, std::size_t> index_;  // views into the records' names
};

}  // namespace halang::compiler
