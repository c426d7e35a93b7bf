#pragma once
// Recursive-descent parser of block scripts: one token of look-ahead, no recovery; the first
// syntax error ends the parse. Nesting is bounded so that no script can exhaust the stack.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "halang/compiler/lexer.hpp"
#include "halang/compiler/syntax.hpp"

namespace halang::compiler {

inline constexpr std::uint32_t kBadNumber = 200;
inline constexpr std::uint32_t kUnknownByte = 201;
inline constexpr std::uint32_t kUnexpectedEnd = 202;
inline constexpr std::uint32_t kUnexpectedToken = 203;
inline constexpr std::uint32_t kTooDeep = 204;
inline constexpr int kMaxNesting = 100;

using ParseResult = std::variant<Node, SyntaxError>;

class Parser {
 public:
  // The source stays borrowed: text payloads of the tree point into it. The tree lives in the
  // parser and stays valid until its next parse.
  ParseResult parse(std::string_view source);

 private:
  friend struct ParserAccess;
  Lexer lexer_;
  Token current_;
  bool has_current_ = false;
  std::uint64_t last_line_ = 0;
  std::uint64_t last_column_ = 0;
  int nesting_ = 0;
  NodeArena arena_;
  std::vector<Node> scratch_;
};

}  // namespace halang::compiler
