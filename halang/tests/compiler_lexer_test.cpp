/*
 * Turns source text into a one-line rendering of its token stream and compares that with the
 * expected line. lex_all drives a Lexer until it reports the end or an error, and both tests are
 * tables over that function: one for token boundaries, the other for error positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halang/compiler/lexer.hpp"

namespace halang::compiler {
namespace {

// The table is indexed by the enum value, so its order must be that of TokenKind; a new kind needs
// its name at the same place.
const char* kind_name(TokenKind k) {
  static const char* names[] = {
      "and",   "break", "else", "extern", "false", "fn",  "if",    "or",  "return", "shl", "shr", "true",
      "while", "xor",   "=",    "+=",     "-=",    "*=",  "/=",    "==",  "!=",     "<",   "<=",  ">",
      ">=",    "+",     "-",    "*",      "/",     "%",   "!",     "~",   "&",      "|",   "(",   ")",
      "{",     "}",     ",",    "EOL",    "id",    "int", "float", "str", "raw"};
  return names[static_cast<int>(k)];
}

// Renders every token as kind or kind:text, space separated; an error as "E<code>@line:col".
std::string lex_all(std::string_view src) {
  Lexer lx;
  lx.reset(src);
  std::string out;
  for (;;) {
    LexResult r = lx.next_token();
    if (r.status == LexResult::Status::End) return out;
    if (!out.empty()) out += ' ';
    // An error ends the rendering, with the tokens before it kept: "ab$" gives "id:ab E201@0:2".
    if (r.status == LexResult::Status::Error) {
      out += "E" + std::to_string(r.error.code) + "@" + std::to_string(r.error.line) + ":" +
             std::to_string(r.error.column);
      return out;
    }
    const TokenKind k = r.token.kind;
    out += kind_name(k);
    // The text of these kinds varies; for the others the name alone identifies the token.
    if (k == TokenKind::Identifier || k == TokenKind::Integer || k == TokenKind::Float || k == TokenKind::String ||
        k == TokenKind::RawString)
      out += ":" + std::string(r.token.text);
  }
}

struct LexCase {
  const char* name;
  std::string src;
  const char* tokens;
};

TEST(CompilerLexer, TokenStreams) {
  // A minus directly before a digit or point joins the literal whatever precedes it, so "5-3" is
  // two integers and no operator. A keyword needs a byte after it: "while(" starts with the
  // keyword, "while" at the end of input is a name. Hex needs four bytes of input, so "0x1" splits
  // into 0 and x1. Malformed numbers such as "." or "0x" are still tokens here; refusing them is
  // left to the parser. Strings without a closing quote run to the end of the source.
  const std::vector<LexCase> cases = {
      {"minus before digit starts a literal", "a-1", "id:a int:-1"},
      {"number then negative number", "5-3", "int:5 int:-3"},
      {"spaced minus is an operator", "a - 1", "id:a - int:1"},
      {"minus between names", "a-b", "id:a - id:b"},
      {"compound subtract", "x-=1", "id:x -= int:1"},
      {"hex literal", "0x1F\n", "int:0x1F EOL"},
      {"hex needs four bytes", "0x1", "int:0 id:x1"},
      {"hex prefix without digits", "0xg ", "int:0x id:g"},
      {"upper-case X is not hex", "0X1F", "int:0 id:X1F"},
      {"lone point is a float", ".", "float:."},
      {"float forms", "5. .5 -.5 1.25", "float:5. float:.5 float:-.5 float:1.25"},
      {"keyword prefix is an identifier", "iffy", "id:iffy"},
      {"keyword at the very end is an identifier", "while", "id:while"},
      {"keyword before paren", "while(", "while ("},
      {"keyword then underscore", "if_ready ", "if id:_ready"},
      {"keyword then colons", "true::x ", "true id:::x"},
      {"namespaced identifier", "str::len(s)", "id:str::len ( id:s )"},
      {"slash star slash is no comment", "/*/ x */", "/ * / id:x * /"},
      {"shortest block comment", "/**/", ""},
      {"short slash star", "/*x", "/ * id:x"},
      {"line comment keeps the line end", "x = 1 // note\n", "id:x = int:1 EOL"},
      {"carriage return skipped", "x\r\n", "id:x EOL"},
      {"operators", "== != <= >= < > += *= /= % & | ~ !", "== != <= >= < > += *= /= % & | ~ !"},
      {"string keeps quotes", "\"a b\"", "str:\"a b\""},
      {"string without escapes", "\"a\\\"", "str:\"a\\\""},
      {"raw string", "\"\"\"a\"b\"\"\" x", "raw:a\"b id:x"},
      {"quote at the very end", "\"", "str:\""},
      {"empty raw string at the end", "\"\"\"", "raw:"},
      {"unterminated raw string keeps every byte", "\"\"\"abcd", "raw:abcd"},
      {"unterminated string runs to the end", "\"abc", "str:\"abc"},
      {"empty source", "", ""},
      {"only blanks and comments", "  \t/* a\n b */ // c", ""},
      {"unterminated block comment", "/* never closed", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.src), c.tokens) << c.name;
}

TEST(CompilerLexer, ErrorsCarryTheirPosition) {
  // Lines count from 0. On the first line columns count from 0 as well, but on later lines they
  // count from the line feed, so the first character there has column 1: in "a\nb\n\t$" the dollar
  // is the second character of its line and gives 2:2. Line feeds inside strings and block
  // comments count too. A second decimal point is reported as 0:0.
  const std::vector<LexCase> cases = {
      {"second decimal point has no position", "1.2.3", "E201@0:0"},
      {"dollar on the first line", "ab$", "id:ab E201@0:2"},
      {"tab then dollar on the third line", "a\nb\n\t$", "id:a EOL id:b EOL E201@2:2"},
      {"columns count from a line feed inside a string", "\"a\nb\"$", "str:\"a\nb\" E201@1:3"},
      {"line feeds in block comments count", "/*\n\n*/ #", "E201@2:4"},
      {"high byte", "x \x80", "id:x E201@0:2"},
      {"semicolon", ";", "E201@0:0"},
      {"bracket", "a[1]", "id:a E201@0:1"},
      {"vertical tab is not a blank", "\v", "E201@0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.src), c.tokens) << c.name;
}

}  // namespace
}  // namespace halang::compiler
