/*
 * Splits source text into tokens on demand, one per call, with token texts that are views into the
 * source. Each call skips blanks and comments, then tries operators and strings by first byte, and
 * after them keywords, floats, integers, a lone minus and identifiers, in that order. The order
 * matters because the later patterns would also accept what the earlier ones claim. Line ends are
 * tokens too, and newlines inside comments and strings are counted so that error positions stay
 * right.
 */
#include "halang/compiler/lexer.hpp"

#include <array>

namespace halang::compiler {
namespace {

constexpr std::uint32_t kUnknownToken = 201;

// Plain ASCII ranges, independent of the locale. Bytes above 127 belong to no class, so outside
// strings and comments they end in the error at the bottom of next().
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The colon is a word byte, so a::b is one identifier.
bool is_word(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || c == ':'; }

struct Keyword {
  std::string_view text;
  TokenKind kind;
};

constexpr std::array<Keyword, 14> kKeywords{{
    {"and", TokenKind::And},
    {"break", TokenKind::Break},
    {"else", TokenKind::Else},
    {"extern", TokenKind::Extern},
    {"false", TokenKind::False},
    {"fn", TokenKind::Fn},
    {"if", TokenKind::If},
    {"or", TokenKind::Or},
    {"return", TokenKind::Return},
    {"shl", TokenKind::Shl},
    {"shr", TokenKind::Shr},
    {"true", TokenKind::True},
    {"while", TokenKind::While},
    {"xor", TokenKind::Xor},
}};

constexpr std::string_view kEolText = "EOL";

}  // namespace

// Covers the bytes from `from` up to but not including `to`. line_start_ gets the index of the
// newline itself, so the first byte of the new line lies at distance 1 from it.
void Lexer::count_lines(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (src_[i] == '\n') {
      ++line_;
      line_start_ = i;
    }
  }
}

LexResult Lexer::next_token() {
  LexResult r;
  r.status = next(r.token, r.error);
  return r;
}

LexResult::Status Lexer::next(Token& out, SyntaxError& err) {
  const std::size_t len = src_.size();
  for (;;) {
    if (pos_ >= len) {
      // The position stays at the end, so further calls report End again.
      pos_ = len;
      return LexResult::Status::End;
    }
    const unsigned char c = static_cast<unsigned char>(src_[pos_]);
    const std::size_t n = len - pos_;
    // The length test comes first, so an operator in the last byte of the source does not read
    // past it.
    const auto next_is = [&](char want) { return n >= 2 && src_[pos_ + 1] == want; };

    switch (c) {
      case ' ':
      case '\t':
        while (pos_ < len && (src_[pos_] == ' ' || src_[pos_] == '\t')) ++pos_;
        continue;
      case '\r':
        // Skipped without a token, so a line ending in "\r\n" gives one Eol, just like "\n".
        ++pos_;
        continue;
      case '\n': {
        ++line_;
        line_start_ = pos_;
        ++pos_;
        out.kind = TokenKind::Eol;
        out.text = kEolText;
        return LexResult::Status::Token;
      }
      case '=':
        // The two-byte form is tried first; otherwise '==' would come out as two Assign tokens.
        // The operators below follow the same rule.
        return next_is('=') ? emit(out, TokenKind::Equal, 2) : emit(out, TokenKind::Assign, 1);
      case '!':
        return next_is('=') ? emit(out, TokenKind::NotEqual, 2) : emit(out, TokenKind::Bang, 1);
      case '<':
        return next_is('=') ? emit(out, TokenKind::LessEqual, 2) : emit(out, TokenKind::Less, 1);
      case '>':
        return next_is('=') ? emit(out, TokenKind::GreaterEqual, 2) : emit(out, TokenKind::Greater, 1);
      case '+':
        return next_is('=') ? emit(out, TokenKind::AddAssign, 2) : emit(out, TokenKind::Plus, 1);
      case '*':
        return next_is('=') ? emit(out, TokenKind::MulAssign, 2) : emit(out, TokenKind::Star, 1);
      case '%':
        return emit(out, TokenKind::Percent, 1);
      case '&':
        return emit(out, TokenKind::Ampersand, 1);
      case '|':
        return emit(out, TokenKind::Pipe, 1);
      case '~':
        return emit(out, TokenKind::Tilde, 1);
      case '(':
        return emit(out, TokenKind::LeftParen, 1);
      case ')':
        return emit(out, TokenKind::RightParen, 1);
      case '{':
        return emit(out, TokenKind::LeftBrace, 1);
      case '}':
        return emit(out, TokenKind::RightBrace, 1);
      case ',':
        return emit(out, TokenKind::Comma, 1);
      case '-':
        if (next_is('=')) return emit(out, TokenKind::SubAssign, 2);
        break;  // a number, or a lone minus (below)
      case '/':
        if (next_is('/')) {
          while (pos_ < len && src_[pos_] != '\n') ++pos_;
          // The skipping stops in front of the newline, so a line with a trailing comment still
          // yields its Eol.
          continue;
        }
        if (next_is('*')) {
          if (n < 4 || src_[pos_ + 2] == '/') return emit(out, TokenKind::Slash, 1);
          const std::size_t close = src_.find("*/", pos_ + 2);
          // An unclosed comment runs to the end of the source and is no error here.
          const std::size_t end = close == std::string_view::npos ? len : close + 2;
          // The newlines inside a block comment advance the line number but give no Eol token, so
          // a statement can continue after it.
          count_lines(pos_ + 2, end);
          pos_ = end;
          continue;
        }
        return next_is('=') ? emit(out, TokenKind::DivAssign, 2) : emit(out, TokenKind::Slash, 1);
      case '"': {
        const std::size_t start = pos_;
        // Must be tested before the plain string, which would read the first two quotes as an
        // empty text.
        if (n >= 3 && src_[pos_ + 1] == '"' && src_[pos_ + 2] == '"') {
          const std::size_t close = src_.find("\"\"\"", pos_ + 3);
          const std::size_t text_end = close == std::string_view::npos ? len : close;
          const std::size_t end = close == std::string_view::npos ? len : close + 3;
          count_lines(start, end);
          pos_ = end;
          out.kind = TokenKind::RawString;
          // The raw text leaves out the quotes: for """ab""" at offset 0 the closing run is at 5,
          // giving 2 bytes from offset 3. Without a closing run the text reaches to the end of the
          // source.
          out.text = src_.substr(start + 3, text_end - start - 3);
          return LexResult::Status::Token;
        }
        // The next quote ends the string, even one after a backslash.
        const std::size_t close = src_.find('"', pos_ + 1);
        const std::size_t end = close == std::string_view::npos ? len : close + 1;
        count_lines(start, end);
        pos_ = end;
        out.kind = TokenKind::String;
        // Unlike the raw form, this text keeps its surrounding quotes: "ab" gives 4 bytes.
        out.text = src_.substr(start, end - start);
        return LexResult::Status::Token;
      }
      default:
        break;
    }

    // Keywords: exact text, followed by at least one byte that is neither a letter nor a digit.
    if (is_letter(c)) {
      for (const Keyword& kw : kKeywords) {
        if (kw.text[0] != static_cast<char>(c)) continue;
        const std::size_t k = kw.text.size();
        if (n > k && src_.compare(pos_, k, kw.text) == 0) {
          const auto after = static_cast<unsigned char>(src_[pos_ + k]);
          if (!is_letter(after) && !is_digit(after)) return emit(out, kw.kind, k);
        }
      }
    }

    // Float: optional sign, then a run of digits and decimal points holding exactly one point.
    {
      std::size_t i = pos_;
      // The sign is taken into the number here and in the integer scan below, so -1 is one token
      // when the digit follows directly. In '- 1' neither scan finds a digit, and the minus
      // becomes a token of its own.
      if (c == '-' && n >= 2) ++i;
      int points = 0;
      std::size_t j = i;
      while (j < len && (is_digit(static_cast<unsigned char>(src_[j])) || src_[j] == '.')) {
        if (src_[j] == '.' && ++points > 1) {
          err = SyntaxError{0, 0, kUnknownToken};
          return LexResult::Status::Error;
        }
        ++j;
      }
      // Without a point nothing has been consumed, and the same digits are read again as an
      // integer. Trying integers first would split 1.5 after the 1.
      if (points == 1) return emit(out, TokenKind::Float, j - pos_);
    }

    // Integer: optional sign, then "0x" and hexadecimal digits, or decimal digits.
    {
      std::size_t i = pos_;
      if (c == '-' && n >= 2) ++i;
      std::size_t j = i;
      if (n >= 4 && i + 1 < len && src_[i] == '0' && src_[i + 1] == 'x') {
        // Moves past the prefix, so -0x1F is one token of five bytes including the sign.
        j = i + 2;
        while (j < len && is_hex(static_cast<unsigned char>(src_[j]))) ++j;
      } else {
        while (j < len && is_digit(static_cast<unsigned char>(src_[j]))) ++j;
      }
      if (j > i) return emit(out, TokenKind::Integer, j - pos_);
    }

    if (c == '-') return emit(out, TokenKind::Minus, 1);

    {
      std::size_t j = pos_;
      while (j < len && is_word(static_cast<unsigned char>(src_[j]))) ++j;
      // A leading digit has been claimed by the number scans, so an identifier starts with a
      // letter, an underscore or a colon; digits may follow.
      if (j > pos_) return emit(out, TokenKind::Identifier, j - pos_);
    }

    err = SyntaxError{line_, column(), kUnknownToken};
    return LexResult::Status::Error;
  }
}

}  // namespace halang::compiler
