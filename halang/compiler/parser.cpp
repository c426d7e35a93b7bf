/*
 * Turns block-script tokens into a syntax tree by recursive descent, with productions filling a
 * Node passed in by their caller. Control runs from Parser::parse through statement_list and
 * statement into the statement forms, then through assignment, binary, unary, call and primary
 * down to literals and names. The productions share the parser's single look-ahead token, the
 * scratch stack for child lists of unknown length, the node arena and the nesting count. A
 * production expects its first token to be loaded already and leaves the token behind its
 * construct as the current one, so advance must run once before the first production.
 */
#include "halang/compiler/parser.hpp"

#include <charconv>
#include <limits>
#include <optional>

namespace halang::compiler {

// Every production returns false after storing the error; the first error wins and unwinds.
struct ParserAccess {
  Parser& p;
  // Written by the lexer through advance or by the two fail functions; parse reads it only after a
  // production has returned false.
  SyntaxError err{};

  // Children are gathered on the parser's scratch stack and moved into the arena when their
  // node is complete; nested productions push above the mark of the enclosing one.
  std::size_t mark() const { return p.scratch_.size(); }
  NodeList commit(std::size_t m) {
    // Store first, shrink second: the children are read from the scratch stack itself. With m = 2
    // and five entries, entries 2 to 4 become the list and the first two stay for the enclosing
    // production.
    NodeList list = p.arena_.store(p.scratch_.data() + m, p.scratch_.size() - m);
    p.scratch_.resize(m);
    return list;
  }
  NodeList pair(const Node& a, const Node& b) {
    const Node two[2] = {a, b};
    return p.arena_.store(two, 2);
  }
  NodeList one(const Node& a) { return p.arena_.store(&a, 1); }
  // Clears the operator fields too, because callers reuse one Node for several children, as
  // parameter_list does with param.
  template <class T>
  static void leaf(Node& out, NodeKind kind, T value) {
    out.value = value;
    out.kind = kind;
    out.op_tag = OpTag::None;
    out.op = 0;
  }
  static Node make(NodeKind kind, NodeList children = {}) {
    Node n;
    n.kind = kind;
    n.value = children;
    return n;
  }

  // The position is the one the lexer had reached after delivering the look-ahead token, so it
  // lies behind the current token, not at its start.
  bool fail_here(std::uint32_t code) {
    err = SyntaxError{p.last_line_, p.last_column_, code};
    return false;
  }
  bool fail_nowhere(std::uint32_t code) {
    err = SyntaxError{0, 0, code};
    return false;
  }

  // Loads the next look-ahead token. Reaching the end of the source is no failure: it returns true
  // with has_current_ false, and the production that still needs a token reports the error. On a
  // lexer error the lexer has already filled err and the saved position stays as it was.
  bool advance() {
    const LexResult::Status st = p.lexer_.next(p.current_, err);
    if (st == LexResult::Status::Error) return false;
    p.last_line_ = p.lexer_.line();
    p.last_column_ = p.lexer_.column();
    p.has_current_ = st == LexResult::Status::Token;
    return true;
  }

  // The kind in current_ means nothing once the source has ended, so has_current_ is tested first.
  bool at(TokenKind k) const { return p.has_current_ && p.current_.kind == k; }

  // Requires the current token to be `k` and moves past it. Without any token the error is 202,
  // with a position or without one depending on the place in the grammar.
  bool require(TokenKind k, bool positioned_end = true) {
    if (!p.has_current_) return positioned_end ? fail_here(kUnexpectedEnd) : fail_nowhere(kUnexpectedEnd);
    if (p.current_.kind != k) return fail_here(kUnexpectedToken);
    return advance();
  }

  // Undoes its own step on every return path. It subtracts instead of restoring a saved value, so
  // code that sets nesting_ directly, as binary does, must put it back before it returns
  // successfully.
  struct Level {
    int& n;
    int by;
    Level(int& count, int step) : n(count), by(step) { n += by; }
    ~Level() { n -= by; }
  };
  // Counts one production; fails with 204 when the parse is already 100 deep.
  bool enter() {
    // The test comes before the step: at 99 a production may still start, at 100 it may not.
    if (p.nesting_ >= kMaxNesting) return fail_nowhere(kTooDeep);
    return true;
  }

// Opens a production. It expands to two statements and a guard that must live until the function
// returns, so it belongs at the top of a function body and cannot serve as the body of an unbraced
// if.
#define HL_ENTER(step)        \
  if (!enter()) return false; \
  Level level_guard_(p.nesting_, (step))

  bool statement_list(Node& out, std::optional<TokenKind> terminator) {
    HL_ENTER(1);
    const std::size_t m = mark();
    // Without a terminator the list runs to the end of the source. With one, the end of the source
    // also stops the loop without an error; the caller finds out when it requires the terminator,
    // which is not consumed here.
    while (p.has_current_ && !(terminator && p.current_.kind == *terminator)) {
      Node stmt;
      if (!statement(stmt)) return false;
      // Empty statements leave no trace in the tree, so the child count can be lower than the
      // number of statements read.
      if (!stmt.is_empty()) p.scratch_.push_back(stmt);
    }
    out = make(NodeKind::Block, commit(m));
    return true;
  }

  bool statement(Node& out) {
    HL_ENTER(1);
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    switch (p.current_.kind) {
      case TokenKind::LeftBrace:
        return block(out);
      case TokenKind::Break:
        return break_statement(out);
      case TokenKind::Eol:
        return empty_statement(out);
      case TokenKind::Extern:
      case TokenKind::Fn:
        return function_definition(out);
      case TokenKind::If:
        return if_statement(out);
      case TokenKind::Return:
        return return_statement(out);
      case TokenKind::While:
        return while_statement(out);
      default:
        return expression_statement(out);
    }
  }

  bool block(Node& out) {
    HL_ENTER(1);
    if (!require(TokenKind::LeftBrace, false)) return false;
    if (!p.has_current_) return fail_nowhere(kUnexpectedEnd);
    // Braces with nothing between them give an Empty node, not a Block without children.
    if (at(TokenKind::RightBrace)) {
      out = make(NodeKind::Empty);
    } else if (!statement_list(out, TokenKind::RightBrace)) {
      return false;
    }
    return require(TokenKind::RightBrace, false);
  }

  bool empty_statement(Node& out) {
    HL_ENTER(1);
    if (!require(TokenKind::Eol)) return false;
    out = make(NodeKind::Empty);
    return true;
  }

  bool if_statement(Node& out) {
    HL_ENTER(1);
    if (!require(TokenKind::If) || !require(TokenKind::LeftParen, false)) return false;
    // Child order is condition, then-branch, else-branch; the third is stored only when an else
    // was read.
    Node kids[3];
    std::size_t n = 2;
    if (!assignment(kids[0]) || !require(TokenKind::RightParen)) return false;
    if (!statement(kids[1])) return false;
    // An else goes to the nearest if, because the inner if_statement has already looked for it
    // before the outer one gets here.
    if (at(TokenKind::Else)) {
      if (!advance()) return false;
      if (!statement(kids[2])) return false;
      n = 3;
    }
    out = make(NodeKind::If, p.arena_.store(kids, n));
    return true;
  }

  bool while_statement(Node& out) {
    // A loop counts as two nesting levels, so it uses up the limit faster than an if does.
    HL_ENTER(2);
    if (!require(TokenKind::While) || !require(TokenKind::LeftParen, false)) return false;
    Node cond, body;
    if (!assignment(cond) || !require(TokenKind::RightParen)) return false;
    if (!statement(body)) return false;
    out = make(NodeKind::While, pair(cond, body));
    return true;
  }

  bool return_statement(Node& out) {
    HL_ENTER(1);
    if (!require(TokenKind::Return)) return false;
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    Node node;
    node.kind = NodeKind::Return;
    // A bare return holds false in place of a child list. In both forms the Eol stays current, and
    // the next statement reads it as an empty one.
    if (at(TokenKind::Eol)) {
      node.value = false;
    } else {
      Node value;
      if (!assignment(value)) return false;
      node.value = one(value);
    }
    out = node;
    return true;
  }

  bool break_statement(Node& out) {
    HL_ENTER(1);
    // Whether a loop encloses the break is not checked here; the parser accepts it wherever a
    // statement may stand.
    if (!require(TokenKind::Break) || !require(TokenKind::Eol, false)) return false;
    out = Node{};
    out.kind = NodeKind::Break;
    out.value = false;
    out.op_tag = OpTag::Control;
    out.op = static_cast<std::uint32_t>(NodeOp::Break);
    return true;
  }

  bool function_definition(Node& out) {
    HL_ENTER(1);
    std::uint8_t flags = 0;
    if (at(TokenKind::Extern)) {
      if (!advance()) return false;
      flags |= FunctionFlags::Extern;
    }
    if (!require(TokenKind::Fn, false)) return false;
    // Child order is name, body, parameters. The parameters come last although they are read
    // before the body, so that a function without any can simply store two children.
    Node kids[3];
    if (!name(kids[0], false)) return false;
    if (!require(TokenKind::LeftParen, false)) return false;
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    const bool has_params = !at(TokenKind::RightParen);
    if (has_params && !parameter_list(kids[2])) return false;
    if (!require(TokenKind::RightParen)) return false;
    if (!block(kids[1])) return false;
    // Can be asked only now, once the body has been parsed.
    if (kids[1].contains_return()) flags |= FunctionFlags::HasReturn;
    Node node = make(NodeKind::Function, p.arena_.store(kids, has_params ? 3 : 2));
    node.op_tag = OpTag::Flags;
    node.op = flags;
    out = node;
    return true;
  }

  bool parameter_list(Node& out) {
    HL_ENTER(1);
    // At least one name is expected; function_definition skips this call for empty parentheses.
    // After a comma another name must follow, so a trailing comma fails with 203.
    const std::size_t m = mark();
    Node param;
    if (!name(param, true)) return false;
    p.scratch_.push_back(param);
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    while (at(TokenKind::Comma)) {
      if (!advance()) return false;
      if (!name(param, false)) return false;
      p.scratch_.push_back(param);
    }
    out = make(NodeKind::Block, commit(m));
    return true;
  }

  bool expression_statement(Node& out) {
    HL_ENTER(1);
    // The expression's own node serves as the statement; no wrapper node is made.
    return assignment(out) && require(TokenKind::Eol);
  }

  static std::optional<NodeOp> assignment_op(TokenKind k) {
    switch (k) {
      case TokenKind::Assign:
        return NodeOp::Assign;
      case TokenKind::AddAssign:
        return NodeOp::AddAssign;
      case TokenKind::SubAssign:
        return NodeOp::SubAssign;
      case TokenKind::MulAssign:
        return NodeOp::MulAssign;
      case TokenKind::DivAssign:
        return NodeOp::DivAssign;
      default:
        return std::nullopt;
    }
  }

  bool assignment(Node& out) {
    HL_ENTER(1);
    // The left side is parsed as an ordinary expression first, since one token of look-ahead
    // cannot tell whether an assignment operator will follow.
    if (!binary(out, 0)) return false;
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    const auto op = assignment_op(p.current_.kind);
    if (!op) return true;
    // Only a plain name can be assigned to. Parentheses leave no node of their own, so a name
    // inside them passes as well.
    if (out.kind != NodeKind::Name) return fail_here(kUnexpectedToken);
    if (!advance()) return false;
    Node right;
    // Recursing into assignment makes the operators group to the right: a = b = 1 becomes a = (b =
    // 1).
    if (!assignment(right)) return false;
    Node node = make(NodeKind::Assignment, pair(out, right));
    node.op_tag = OpTag::Assignment;
    node.op = static_cast<std::uint32_t>(*op);
    out = node;
    return true;
  }

  // Binary levels from the loosest: or, and, equality, relational, additive, multiplicative.
  static std::optional<NodeOp> binary_op(int level, TokenKind k) {
    switch (level) {
      case 0:
        if (k == TokenKind::Or) return NodeOp::Or;
        break;
      case 1:
        if (k == TokenKind::And) return NodeOp::And;
        break;
      case 2:
        if (k == TokenKind::Equal) return NodeOp::Equal;
        if (k == TokenKind::NotEqual) return NodeOp::NotEqual;
        break;
      case 3:
        if (k == TokenKind::Less) return NodeOp::Less;
        if (k == TokenKind::LessEqual) return NodeOp::LessEqual;
        if (k == TokenKind::Greater) return NodeOp::Greater;
        if (k == TokenKind::GreaterEqual) return NodeOp::GreaterEqual;
        break;
      case 4:
        if (k == TokenKind::Plus) return NodeOp::Add;
        if (k == TokenKind::Minus) return NodeOp::Sub;
        break;
      case 5:
        // Bitwise and shift operators share the level of multiplication, unlike in C. So 2 + 6 & 3
        // groups as 2 + (6 & 3) = 4, where C would compute (2 + 6) & 3 = 0.
        switch (k) {
          case TokenKind::Star:
            return NodeOp::Mul;
          case TokenKind::Slash:
            return NodeOp::Div;
          case TokenKind::Percent:
            return NodeOp::Mod;
          case TokenKind::Ampersand:
            return NodeOp::BitAnd;
          case TokenKind::Pipe:
            return NodeOp::BitOr;
          case TokenKind::Xor:
            return NodeOp::Xor;
          case TokenKind::Shl:
            return NodeOp::Shl;
          case TokenKind::Shr:
            return NodeOp::Shr;
          default:
            break;
        }
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // Binary level of a token: 0 or, 1 and, 2 equality, 3 relational, 4 additive,
  // 5 multiplicative; -1 for a token that is no binary operator.
  static int binary_level(TokenKind k) {
    // Must agree with binary_op: binary dereferences the operator found there without a test, so a
    // token given a level here needs an entry at the same level there.
    switch (k) {
      case TokenKind::Or:
        return 0;
      case TokenKind::And:
        return 1;
      case TokenKind::Equal:
      case TokenKind::NotEqual:
        return 2;
      case TokenKind::Less:
      case TokenKind::LessEqual:
      case TokenKind::Greater:
      case TokenKind::GreaterEqual:
        return 3;
      case TokenKind::Plus:
      case TokenKind::Minus:
        return 4;
      case TokenKind::Star:
      case TokenKind::Slash:
      case TokenKind::Percent:
      case TokenKind::Ampersand:
      case TokenKind::Pipe:
      case TokenKind::Xor:
      case TokenKind::Shl:
      case TokenKind::Shr:
        return 5;
      default:
        return -1;
    }
  }

  // At the end of the source this is -1, below every level, which ends the loops in binary.
  int current_level() const { return p.has_current_ ? binary_level(p.current_.kind) : -1; }

  // The binary levels from `level` down to multiplicative, each a production of its own that
  // takes an operand of the next tighter level and folds its operators to the left. They are
  // walked by precedence climbing, with the nesting count kept exactly as the descent through
  // every level would keep it.
  bool binary(Node& out, int level) {
    const int base = p.nesting_;
    const int levels = 6 - level;
    // Tests the whole descent at once: from level 0 at a base of 95, 95 + 6 = 101 fails. A sum of
    // exactly 100 passes here and is then refused by unary.
    if (base + levels > kMaxNesting) return fail_nowhere(kTooDeep);
    p.nesting_ = base + levels;
    if (!unary(out)) return false;
    // Jumps straight to the level of the operator at hand. The right operand has already taken
    // every tighter operator, so the next one found is looser than l. For a - b * c < d the levels
    // visited from 0 are 4, then 3, giving (a - (b * c)) < d.
    for (int l = 5; l >= level; --l) {
      const int found = current_level();
      if (found < level) break;
      l = found;
      // Drops from the depth of the first operand to that of level l. From level 0 a plus sign (l
      // = 4) gives base + 5, and binary(right, 5) then adds the sixth level itself.
      p.nesting_ = base + (l - level + 1);
      while (current_level() == l) {
        const auto op = binary_op(l, p.current_.kind);
        if (!advance()) return false;
        Node right;
        // Starting the right operand one level tighter is what folds to the left: in a - b - c it
        // stops at the second minus, which the inner loop then applies to (a - b).
        if (!(l == 5 ? unary(right) : binary(right, l + 1))) return false;
        Node node = make(NodeKind::BinaryOperation, pair(out, right));
        node.op_tag = OpTag::Binary;
        node.op = static_cast<std::uint32_t>(*op);
        out = node;
      }
    }
    // The failing returns above leave the count raised; parse sets it to 0 after an error.
    p.nesting_ = base;
    return true;
  }

  bool unary(Node& out) {
    HL_ENTER(1);
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    NodeOp op;
    switch (p.current_.kind) {
      case TokenKind::Minus:
        op = NodeOp::Negate;
        break;
      case TokenKind::Bang:
        op = NodeOp::Not;
        break;
      case TokenKind::Tilde:
        op = NodeOp::BitNot;
        break;
      default:
        return call(out);
    }
    if (!advance()) return false;
    Node operand_node;
    // Recursion allows chains such as !-a, each operator costing one nesting level. The operand
    // includes a call, so -f(x) negates the result of f(x).
    if (!unary(operand_node)) return false;
    Node node = make(NodeKind::UnaryOperation, one(operand_node));
    node.op_tag = OpTag::Unary;
    node.op = static_cast<std::uint32_t>(op);
    out = node;
    return true;
  }

  bool call(Node& out) {
    HL_ENTER(1);
    if (!primary(out)) return false;
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    // One argument list at most is taken: in f(1)(2) the second parenthesis is left over and the
    // statement fails with 203 where it expects Eol.
    if (!at(TokenKind::LeftParen)) return true;
    const std::size_t m = mark();
    // The callee goes below its arguments, so f(1, 2) stores the children f, 1, 2. Calls inside
    // the arguments push above these and remove their own entries again.
    p.scratch_.push_back(out);
    if (!argument_parentheses()) return false;
    out = make(NodeKind::Call, commit(m));
    return true;
  }

  bool primary(Node& out) {
    HL_ENTER(1);
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    switch (p.current_.kind) {
      case TokenKind::False:
      case TokenKind::True:
      case TokenKind::Float:
      case TokenKind::Integer:
      case TokenKind::String:
      case TokenKind::RawString:
        return literal(out);
      case TokenKind::Identifier:
        return name(out, true);
      case TokenKind::LeftParen:
        return parenthesised(out);
      default:
        return fail_here(kUnexpectedToken);
    }
  }

  // Each pair of parentheses adds 11 nesting levels: this one, assignment, six binary levels,
  // unary, call and primary. A top-level statement of a single name reaches depth 14, so seven
  // pairs around it fit (14 + 77 = 91) and an eighth fails with 204.
  bool parenthesised(Node& out) {
    HL_ENTER(1);
    return require(TokenKind::LeftParen) && assignment(out) && require(TokenKind::RightParen);
  }

  // Pushes the arguments onto the scratch stack.
  bool argument_parentheses() {
    HL_ENTER(1);
    if (!require(TokenKind::LeftParen)) return false;
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    if (!at(TokenKind::RightParen) && !argument_list()) return false;
    return require(TokenKind::RightParen);
  }

  bool argument_list() {
    HL_ENTER(1);
    Node arg;
    if (!assignment(arg)) return false;
    p.scratch_.push_back(arg);
    if (!p.has_current_) return fail_here(kUnexpectedEnd);
    while (at(TokenKind::Comma)) {
      if (!advance()) return false;
      // The comma has been consumed, so an argument must follow; a closing parenthesis here gives
      // 203.
      if (!assignment(arg)) return false;
      p.scratch_.push_back(arg);
    }
    return true;
  }

  bool literal(Node& out) {
    HL_ENTER(1);
    switch (p.current_.kind) {
      case TokenKind::Float:
      case TokenKind::Integer:
        return number_literal(out);
      case TokenKind::String:
        return string_literal(out);
      case TokenKind::RawString:
        return raw_string_literal(out);
      default:
        return boolean_literal(out);
    }
  }

  // Accepts lower-case 0x with at least one hex digit, or decimal digits with an optional leading
  // minus. Leading zeros do not mean octal: 010 is 10.
  static bool convert_integer(std::string_view t, std::int64_t& value) {
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (t.size() >= 3 && t[0] == '0' && t[1] == 'x') {
      for (std::size_t i = 2; i < t.size(); ++i) {
        const char c = t[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
      }
      std::uint64_t u = 0;
      const auto r = std::from_chars(first + 2, last, u, 16);
      if (r.ec != std::errc{} || r.ptr != last) return false;
      // Hex literals stop at the signed maximum and do not wrap to negative values:
      // 0x7fffffffffffffff passes, 0x8000000000000000 is refused.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      value = static_cast<std::int64_t>(u);
      return true;
    }
    const std::size_t digits_from = (!t.empty() && t[0] == '-') ? 1 : 0;
    if (t.size() <= digits_from) return false;
    for (std::size_t i = digits_from; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    // A decimal value outside 64 signed bits comes back as an error code, which makes the literal
    // fail with 200.
    const auto r = std::from_chars(first, last, value, 10);
    return r.ec == std::errc{} && r.ptr == last;
  }

  static bool convert_float(std::string_view t, double& value) {
    // Only digits, one point and an optional leading sign reach here; the whole text must convert.
    bool any_digit = false;
    // Tells overflow from underflow later on. Without an exponent, a number with a nonzero digit
    // before the point can only be out of range by being too large.
    bool nonzero_integral = false;
    bool before_point = true;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '-' && i == 0) continue;
      if (c == '.') {
        before_point = false;
        continue;
      }
      if (c < '0' || c > '9') return false;
      any_digit = true;
      if (before_point && c != '0') nonzero_integral = true;
    }
    if (!any_digit) return false;
    const char* last = t.data() + t.size();
    const auto r = std::from_chars(t.data(), last, value, std::chars_format::fixed);
    // Catches a second point: for 1.2.3 the loop above finds nothing wrong, but conversion stops
    // after 1.2.
    if (r.ptr != last) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range the way strtod reports it: too large gives an infinity, too small a zero.
      const bool negative = t[0] == '-';
      const double magnitude = nonzero_integral ? std::numeric_limits<double>::infinity() : 0.0;
      value = negative ? -magnitude : magnitude;
      return true;
    }
    return r.ec == std::errc{};
  }

  bool number_literal(Node& out) {
    HL_ENTER(1);
    const TokenKind kind = p.current_.kind;
    const std::string_view text = p.current_.text;
    // Kind and text are copied first because advance overwrites current_. A lexer error in the
    // following token is therefore reported ahead of a bad number here.
    if (!advance()) return false;
    if (kind == TokenKind::Integer) {
      std::int64_t v = 0;
      if (!convert_integer(text, v)) return fail_here(kBadNumber);
      leaf(out, NodeKind::IntegerLiteral, v);
    } else {
      double d = 0;
      if (!convert_float(text, d)) return fail_here(kBadNumber);
      leaf(out, NodeKind::FloatLiteral, d);
    }
    return true;
  }

  bool string_literal(Node& out) {
    HL_ENTER(1);
    std::string_view text = p.current_.text;
    if (!require(TokenKind::String)) return false;
    // The opening quote always stands first; the closing one is missing only when the string
    // runs to the end of the source, and then every byte after the opening quote is kept.
    text.remove_prefix(1);
    // The empty test guards back() when the source ends right after the opening quote. Escapes are
    // not translated; the node views the source bytes as they stand.
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
    leaf(out, NodeKind::StringLiteral, text);
    return true;
  }

  bool raw_string_literal(Node& out) {
    HL_ENTER(1);
    // The token text is taken whole, with no quotes to strip, and the node kind is the same as for
    // an ordinary string.
    const std::string_view text = p.current_.text;
    if (!require(TokenKind::RawString)) return false;
    leaf(out, NodeKind::StringLiteral, text);
    return true;
  }

  bool boolean_literal(Node& out) {
    HL_ENTER(1);
    const bool v = at(TokenKind::True);
    if (!v && !at(TokenKind::False)) return p.has_current_ ? fail_here(kUnexpectedToken) : fail_here(kUnexpectedEnd);
    if (!advance()) return false;
    leaf(out, NodeKind::BoolLiteral, v);
    return true;
  }

  // A name token; without any token the error carries no position where the grammar says so.
  bool name(Node& out, bool positioned_end) {
    HL_ENTER(1);
    // The text has to be taken before require replaces the current token. The empty view is never
    // stored, since require fails without a token.
    const std::string_view text = p.has_current_ ? p.current_.text : std::string_view{};
    if (!require(TokenKind::Identifier, positioned_end)) return false;
    leaf(out, NodeKind::Name, text);
    return true;
  }

#undef HL_ENTER
};

// Resets all state first, so one Parser can be used again after success or failure. Resetting the
// arena ends the life of the previous tree.
ParseResult Parser::parse(std::string_view source) {
  lexer_.reset(source);
  has_current_ = false;
  last_line_ = 0;
  last_column_ = 0;
  nesting_ = 0;
  arena_.reset();
  scratch_.clear();
  ParserAccess a{*this};
  Node root;
  // The first advance loads the look-ahead that statement_list expects. An empty source is valid
  // and yields a Block without children.
  if (!a.advance() || !a.statement_list(root, std::nullopt)) {
    nesting_ = 0;
    return a.err;
  }
  return root;
}

}  // namespace halang::compiler
