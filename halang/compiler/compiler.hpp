#pragma once
// The compiler driver: parses a script, generates its functions from main, writes the program
// image, and keeps the result of the last compile with its one-line text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halang/compiler/parser.hpp"
#include "halang/compiler/resolver.hpp"

namespace halang::compiler {

class Compiler {
 public:
  enum class Outcome : std::uint8_t { CompileError = 0, SyntaxError = 1, Success = 2 };

  Compiler();
  // The indexes hold views into the compiler's own tables: a compiler stays where it was made.
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Compiles a script. Returns the image bytes, valid until the next compile, or an empty span
  // on failure; `out_size` gets the image length, 0 on failure.
  std::span<const std::uint8_t> compile(std::string_view source, std::size_t& out_size);
  std::span<const std::uint8_t> compile(std::string_view source) {
    std::size_t n = 0;
    return compile(source, n);
  }

  // "success", "syntax error [CODE] at LINE:COLUMN" or "compile error [CODE]".
  const std::string& result_text();
  // 0 after a successful compile (or none yet), else the status code.
  Status error_code() const { return outcome_ == Outcome::Success ? 0 : code_; }
  Outcome outcome() const { return outcome_; }

  // Adds a built-in unless one of that name exists. The name must outlive the compiler.
  void register_builtin(std::string_view name, std::uint64_t signature);

  const std::vector<std::uint8_t>& image() const { return image_; }

 private:
  ConstantPool pool_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
  Status code_ = 0;
  Outcome outcome_ = Outcome::Success;
  std::vector<std::uint8_t> image_;
  FunctionList functions_;
  std::deque<BuiltinEntry> builtins_;  // stable addresses for the index
  std::unordered_map<std::string_view, const BuiltinEntry*> builtin_index_;
  std::string text_;
  Parser parser_;  // kept so that its node storage is reused by the next compile
};

}  // namespace halang::compiler
