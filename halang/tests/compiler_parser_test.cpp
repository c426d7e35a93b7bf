/*
 * Parses short scripts and compares either the tree, rendered as nested parentheses, or the error,
 * rendered as code and position, with an expected string. parse_text chooses between the two
 * forms, and render walks a tree recursively with op_text naming the operators. Since both
 * outcomes are plain strings, one table type serves the tree tests and the error tests. A last
 * test reuses a parser after a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halang/compiler/parser.hpp"

namespace halang::compiler {
namespace {

// Takes the raw number because that is how a node is rendered from its op field. An assignment and
// a comparison get different texts, so a mix-up of = and == shows in the tree.
const char* op_text(std::uint32_t op) {
  switch (static_cast<NodeOp>(op)) {
    case NodeOp::And:
      return "and";
    case NodeOp::Equal:
      return "==";
    case NodeOp::GreaterEqual:
      return ">=";
    case NodeOp::Greater:
      return ">";
    case NodeOp::LessEqual:
      return "<=";
    case NodeOp::Less:
      return "<";
    case NodeOp::NotEqual:
      return "!=";
    case NodeOp::Div:
      return "/";
    case NodeOp::Sub:
      return "-";
    case NodeOp::Mod:
      return "%";
    case NodeOp::Mul:
      return "*";
    case NodeOp::Or:
      return "or";
    case NodeOp::Add:
      return "+";
    case NodeOp::BitAnd:
      return "&";
    case NodeOp::BitOr:
      return "|";
    case NodeOp::Xor:
      return "xor";
    case NodeOp::Shl:
      return "shl";
    case NodeOp::Shr:
      return "shr";
    case NodeOp::Assign:
      return "=";
    case NodeOp::AddAssign:
      return "+=";
    case NodeOp::DivAssign:
      return "/=";
    case NodeOp::MulAssign:
      return "*=";
    case NodeOp::SubAssign:
      return "-=";
    case NodeOp::Negate:
      return "neg";
    case NodeOp::Not:
      return "not";
    case NodeOp::BitNot:
      return "bnot";
    case NodeOp::Break:
      return "break";
  }
  // Reached by a value without a case above, so an unexpected operator shows as "?" in the
  // comparison instead of ending the test.
  return "?";
}

// A compact rendering of a tree: (kind children...) with literals and names inline.
std::string render(const Node& n) {
  // Renders the children in order after the head and closes the parenthesis, so a node without
  // children gives just its head, as in "(block)".
  auto kids = [&](std::string head) {
    for (const Node& c : n.children()) head += " " + render(c);
    return "(" + head + ")";
  };
  switch (n.kind) {
    case NodeKind::IntegerLiteral:
      return std::to_string(n.as_integer());
    case NodeKind::FloatLiteral: {
      char buf[64];
      // The f suffix tells a float from an integer: 5. renders as 5f and 5 as 5. Infinity
      // therefore appears as "inff".
      std::snprintf(buf, sizeof buf, "%gf", n.as_float());
      return buf;
    }
    case NodeKind::BoolLiteral:
      return n.as_bool() ? "true" : "false";
    case NodeKind::StringLiteral:
      return "'" + std::string(n.as_text()) + "'";
    case NodeKind::Name:
      return std::string(n.as_text());
    case NodeKind::Empty:
      return "empty";
    case NodeKind::Break:
      return "break";
    case NodeKind::Block:
      return kids("block");
    case NodeKind::Assignment:
    case NodeKind::BinaryOperation:
    case NodeKind::UnaryOperation:
      return kids(op_text(n.op));
    case NodeKind::Call:
      return kids("call");
    case NodeKind::If:
      return kids("if");
    case NodeKind::While:
      return kids("while");
    case NodeKind::Return:
      // A bool in the value marks a return without an expression.
      return std::holds_alternative<bool>(n.value) ? "(return)" : kids("return");
    case NodeKind::Function: {
      // The flags become part of the head, extern before ret. The name, the body and the parameter
      // block are children and follow in that order, as in "(fn ret f (block (return a)) (block
      // a))"; a function without parameters has no last block.
      std::string head = "fn";
      if (n.flags() & FunctionFlags::Extern) head += " extern";
      if (n.flags() & FunctionFlags::HasReturn) head += " ret";
      return kids(head);
    }
  }
  return "?";
}

// Uses a new Parser for each call, so table rows cannot influence one another.
std::string parse_text(std::string_view src) {
  Parser p;
  ParseResult r = p.parse(src);
  // The result holds either an error or a tree, and get_if gives null for the tree.
  if (const auto* e = std::get_if<SyntaxError>(&r))
    return "E" + std::to_string(e->code) + "@" + std::to_string(e->line) + ":" + std::to_string(e->column);
  return render(std::get<Node>(r));
}

struct ParseCase {
  const char* name;
  std::string src;
  // A string rather than a pointer, because one row computes its expected tree.
  std::string expected;
};

// Operators differ from C in places: & binds tighter than ==, so "a & b == c" compares (& a b)
// with c, and shl binds tighter than +. Comparisons chain to the left and assignments to the
// right. The sign of a literal comes from the lexer, so "--5" is one negation of -5, while "- 5"
// negates 5. This also explains "return a-1": the return takes a, and -1 becomes a statement of
// its own.
TEST(CompilerParser, BuildsTrees) {
  // Line ends decide the structure. A line end directly after "if (x)" gives an empty body, and
  // the next line is an ordinary statement. In the same way "f" and "(1)" on two lines are two
  // statements, while "f (1)" is a call. An empty pair of braces renders as empty, but braces
  // holding only line ends give an empty block. A return with a value sets the ret flag of its
  // function even from inside nested loops and conditions; a bare return does not.
  const std::vector<ParseCase> cases = {
      {"empty script", "", "(block)"},
      {"blank lines and comments", "\n\n// x\n/* y */\n", "(block)"},
      {"assignment", "x = 1\n", "(block (= x 1))"},
      {"assignment groups right", "a = b = 1\n", "(block (= a (= b 1)))"},
      {"parenthesised target", "(x) = 1\n", "(block (= x 1))"},
      {"precedence of bit operators", "x = a & b == c\n", "(block (= x (== (& a b) c)))"},
      {"shift binds tighter than add", "x = a + b shl 2\n", "(block (= x (+ a (shl b 2))))"},
      {"comparisons chain left", "x = a < b < c\n", "(block (= x (< (< a b) c)))"},
      {"or and and", "x = a or b and c\n", "(block (= x (or a (and b c))))"},
      {"spaced subtraction", "x = a - 1\n", "(block (= x (- a 1)))"},
      {"subtraction of names", "x = a-b\n", "(block (= x (- a b)))"},
      {"double minus", "x = --5\n", "(block (= x (neg -5)))"},
      {"spaced minus", "x = - 5\n", "(block (= x (neg 5)))"},
      {"prefixes repeat", "x = !~y\n", "(block (= x (not (bnot y))))"},
      {"return a-1 is two statements", "fn f(a) {\nreturn a-1\n}\n",
       "(block (fn ret f (block (return a) -1) (block a)))"},
      {"call with a blank", "f (1)\n", "(block (call f 1))"},
      {"name then call on the next line", "f\n(1)\n", "(block f 1)"},
      {"call with arguments", "std::print(1, \"a\", x)\n", "(block (call std::print 1 'a' x))"},
      {"if with empty then line", "if (x)\ny = 1\n", "(block (if x empty) (= y 1))"},
      {"if else on one line", "if (x) {\ny = 1\n} else {\ny = 2\n}\n",
       "(block (if x (block (= y 1)) (block (= y 2))))"},
      {"else after expression statement", "if (x) y = 1\nelse y = 2\n", "(block (if x (= y 1) (= y 2)))"},
      {"while with empty body", "while (c) {}\n", "(block (while c empty))"},
      {"brace block of line ends", "{\n\n}\n", "(block (block))"},
      {"function with no params", "fn f() {}\n", "(block (fn f empty))"},
      {"function body of line ends", "fn g(a) {\n}\n", "(block (fn g (block) (block a)))"},
      {"extern function", "extern fn f(a, b) {\nreturn a\n}\n",
       "(block (fn extern ret f (block (return a)) (block a b)))"},
      {"nested return sets the flag", "fn f() {\nwhile (x) {\nif (y) {\nreturn 1\n}\n}\n}\n",
       "(block (fn ret f (block (while x (block (if y (block (return 1))))))))"},
      {"bare return does not set the flag", "fn f() {\nreturn\n}\n", "(block (fn f (block (return))))"},
      {"break in loop", "while (true) {\nbreak\n}\n", "(block (while true (block break)))"},
      {"strings lose their quotes", "x = \"ab\"\n", "(block (= x 'ab'))"},
      {"raw strings keep everything", "x = \"\"\"a\"b\"\"\"\n", "(block (= x 'a\"b'))"},
      {"unterminated string keeps every byte", "x = \"ab", "E202@0:7"},
      {"limits of integers", "x = 9223372036854775807\ny = -9223372036854775808\n",
       "(block (= x 9223372036854775807) (= y -9223372036854775808))"},
      {"hex integer", "x = 0x7fffffffffffffff\n", "(block (= x 9223372036854775807))"},
      {"float literals", "x = 5.\ny = .5\nz = -.5\n", "(block (= x 5f) (= y 0.5f) (= z -0.5f))"},
      {"huge float becomes infinity", "x = " + std::string(400, '9') + ".0\n", "(block (= x inff))"},
      {"seven nested parens", "((((((( 1 )))))))\n", "(block 1)"},
      {"seven nested parens in a right operand", "1 * 2 + ((((((( 1 )))))))\n", "(block (+ (* 1 2) 1))"},
      {"28 nested blocks", std::string(28, '{') + "\n1\n" + std::string(28, '}') + "\n",
       [] {
         // The outermost block is the script itself, so 28 nested blocks need 29 closing
         // parentheses.
         std::string s = "(block";
         for (int i = 0; i < 28; ++i) s += " (block";
         return s + " 1" + std::string(29, ')');
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.src), c.expected) << c.name;
}

// Errors for an unexpected token give the position just past that token: in "x = a-1" the literal
// -1 ends at column 7. If the token is the line end, the position is already on the next line,
// hence 1:1 for "x = 1 +". The number errors in statements that end with a line end also report
// 1:1, while "x = -." without one reports 0:6.
TEST(CompilerParser, ReportsTheFirstSyntaxError) {
  // Input that ends too early gives 202, some rows with a real position and others with 0:0, and
  // the rows fix which is which. "if" and "while" as the very last bytes are names, so they report
  // 0:2 and 0:5, whereas "if " is the keyword and reports 0:0. Nesting that is too deep gives 204
  // at 0:0: eight parentheses or 29 blocks fail, one fewer of each is accepted by the other table.
  // Two rows on operator levels expect a tree, not an error.
  const std::vector<ParseCase> cases = {
      {"expression never continues on the next line", "x = 1 +\n", "E203@1:1"},
      {"line end after an argument comma", "f(1,\n2)\n", "E203@1:1"},
      {"line end after a parameter comma", "fn f(a,\nb) {}\n", "E203@1:1"},
      {"negative literal right after a name", "x = a-1\n", "E203@0:7"},
      {"else on the line after a brace", "if (x) {\ny = 1\n}\nelse {\n}\n", "E203@3:5"},
      {"line end before a function body", "fn f()\n{}\n", "E203@1:1"},
      {"missing final line end", "x = 1", "E202@0:5"},
      {"call result is no target", "f(x) = 1\n", "E203@0:6"},
      {"literal is no target", "1 = x\n", "E203@0:3"},
      {"second argument list", "x = f(1)(2)\n", "E203@0:9"},
      {"bare return needs a line end", "return }\n", "E203@0:8"},
      {"break needs a line end", "while (x) {\nbreak }\n}\n", "E203@1:8"},
      {"trailing comma in parameters", "fn f(a,) {}\n", "E203@0:8"},
      {"trailing comma in arguments", "f(1,)\n", "E203@0:5"},
      {"operator without right operand", "x = (1 +)\n", "E203@0:9"},
      {"lone closing paren", ")", "E203@0:1"},
      {"integer out of range", "x = 9223372036854775808\n", "E200@1:1"},
      {"hex out of range", "x = 0x8000000000000000\n", "E200@1:1"},
      {"negative hex", "x = -0x10\n", "E200@1:1"},
      {"bare hex prefix", "x = 0x \n", "E200@1:1"},
      {"lone point", "x = .\n", "E200@1:1"},
      {"number literal at the very end", "x = -.", "E200@0:6"},
      {"lexer error ends the parse", "x = 1\ny = $\n", "E201@1:5"},
      {"input ends after if", "if ", "E202@0:0"},
      {"if as the last bytes is a name", "if", "E202@0:2"},
      {"input ends after while", "while", "E202@0:5"},
      {"input ends after while blank", "while ", "E202@0:0"},
      {"input ends after break", "while (x) break ", "E202@0:0"},
      {"input ends after extern", "extern ", "E202@0:0"},
      {"input ends after fn", "fn ", "E202@0:0"},
      {"input ends after a function name", "fn f", "E202@0:0"},
      {"input ends after a parameter comma", "fn f(a,", "E202@0:0"},
      {"input ends before a function body", "fn f()", "E202@0:0"},
      {"input ends before a closing brace", "{\nx = 1\n", "E202@0:0"},
      {"input ends after an opening paren", "fn f(", "E202@0:5"},
      {"input ends inside a condition", "if (", "E202@0:4"},
      {"input ends after return", "fn f() {\nreturn", "E202@1:7"},
      {"eight nested parens", "(((((((( 1 ))))))))\n", "E204@0:0"},
      {"eight nested parens in a right operand", "1 * 2 + (((((((( 1 ))))))))\n", "E204@0:0"},
      {"operators of every level", "x = a or b and c == d < e + f * g\n",
       "(block (= x (or a (and b (== c (< d (+ e (* f g))))))))"},
      {"levels fold left and resume", "x = a * b + c * d - e < f\n", "(block (= x (< (- (+ (* a b) (* c d)) e) f)))"},
      {"29 nested blocks", std::string(29, '{') + "\n1\n" + std::string(29, '}') + "\n", "E204@0:0"},
      {"deep unary chain", std::string(200, '-') + "x\n", "E204@0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.src), c.expected) << c.name;
}

// Seven parentheses are the deepest nesting accepted, so a nesting count left over from the failed
// parse would make the second one fail.
TEST(CompilerParser, ParsesAgainAfterAnError) {
  Parser p;
  EXPECT_TRUE(std::holds_alternative<SyntaxError>(p.parse("(((((((((((( 1 ))))))))))))\n")));
  EXPECT_TRUE(std::holds_alternative<Node>(p.parse("x = ((((((( 1 )))))))\n")));
}

}  // namespace
}  // namespace halang::compiler
