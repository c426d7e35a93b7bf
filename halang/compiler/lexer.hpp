#pragma once
// Cuts block-script source into tokens on demand, tracking lines and columns for diagnostics.
// Token texts are views into the source; nothing is copied.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halang::compiler {

enum class TokenKind : std::uint8_t {
  And,
  Break,
  Else,
  Extern,
  False,
  Fn,
  If,
  Or,
  Return,
  Shl,
  Shr,
  True,
  While,
  Xor,
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Bang,
  Tilde,
  Ampersand,
  Pipe,
  LeftParen,
  RightParen,
  LeftBrace,
  RightBrace,
  Comma,
  Eol,
  Identifier,
  Integer,
  Float,
  String,
  RawString,
};

struct Token {
  TokenKind kind = TokenKind::Eol;
  std::string_view text;
};

// Line counted from 0; line 0 column 0 also stands for "no position known".
struct SyntaxError {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint32_t code = 0;
};

struct LexResult {
  enum class Status : std::uint8_t { Token, End, Error };
  Status status = Status::End;
  Token token;
  SyntaxError error;
};

class Lexer {
 public:
  void reset(std::string_view source) {
    src_ = source;
    pos_ = 0;
    line_ = 0;
    line_start_ = 0;
  }

  LexResult next_token();
  // The same, writing the token or the error into the caller's records.
  LexResult::Status next(Token& token, SyntaxError& error);

  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return pos_ - line_start_; }

 private:
  void count_lines(std::size_t from, std::size_t to);
  LexResult::Status emit(Token& out, TokenKind kind, std::size_t length) {
    out.kind = kind;
    out.text = src_.substr(pos_, length);
    pos_ += length;
    return LexResult::Status::Token;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 0;
  std::size_t line_start_ = 0;
};

}  // namespace halang::compiler
