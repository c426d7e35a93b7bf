#pragma once
// The syntax tree of a block script: one node record for every construct, walked by the
// resolver and the code generator. Text payloads are views into the script source, which the
// compile keeps alive for as long as the tree lives.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace halang::compiler {

enum class NodeKind : std::uint32_t {
  Assignment = 1,
  BoolLiteral = 2,
  Call = 4,
  BinaryOperation = 8,
  UnaryOperation = 16,
  FloatLiteral = 32,
  Function = 64,
  If = 128,
  IntegerLiteral = 256,
  Break = 512,
  Block = 1024,
  Return = 2048,
  Empty = 4096,
  StringLiteral = 8192,
  Name = 16384,
  While = 32768,
};

enum class NodeOp : std::uint32_t {
  And = 1,
  Equal = 2,
  GreaterEqual = 3,
  Greater = 4,
  LessEqual = 5,
  Less = 6,
  NotEqual = 7,
  Div = 8,
  Sub = 9,
  Mod = 10,
  Mul = 11,
  Or = 12,
  Add = 13,
  BitAnd = 14,
  BitOr = 15,
  Xor = 16,
  Shl = 17,
  Shr = 18,
  Assign = 21,
  AddAssign = 22,
  DivAssign = 23,
  MulAssign = 24,
  SubAssign = 25,
  Negate = 40,
  Not = 41,
  BitNot = 42,
  Break = 60,
};

namespace FunctionFlags {
inline constexpr std::uint8_t Extern = 1u << 0;
inline constexpr std::uint8_t HasReturn = 1u << 1;
}  // namespace FunctionFlags

// What the op field of a node holds.
enum class OpTag : std::uint8_t { None, Binary, Unary, Assignment, Flags, Control };

struct Node;

// The children of a node: a run of nodes in the parse's arena.
class NodeList {
 public:
  NodeList() = default;
  NodeList(const Node* data, std::size_t size) : data_(data), size_(size) {}
  const Node* begin() const { return data_; }
  const Node* end() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Node& operator[](std::size_t i) const;
  const Node& front() const { return *data_; }
  const Node& back() const;

 private:
  const Node* data_ = nullptr;
  std::size_t size_ = 0;
};

// Nodes are plain values: the arena that holds them is freed as a whole.
struct Node {
  using Children = NodeList;
  std::variant<Children, std::string_view, bool, std::int64_t, double> value;
  NodeKind kind = NodeKind::Empty;
  OpTag op_tag = OpTag::None;
  std::uint32_t op = 0;  // a NodeOp, or the function flags when op_tag is Flags

  const Children& children() const { return std::get<Children>(value); }
  bool as_bool() const { return std::get<bool>(value); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(value); }
  double as_float() const { return std::get<double>(value); }
  std::string_view as_text() const { return std::get<std::string_view>(value); }

  NodeOp node_op() const { return static_cast<NodeOp>(op); }
  std::uint8_t flags() const { return op_tag == OpTag::Flags ? static_cast<std::uint8_t>(op) : 0; }

  // True when a return with a value sits at or below this node (nested functions included).
  bool contains_return() const;
  bool is_empty() const { return kind == NodeKind::Empty; }
};

inline const Node* NodeList::end() const { return data_ + size_; }
inline const Node& NodeList::operator[](std::size_t i) const { return data_[i]; }
inline const Node& NodeList::back() const { return data_[size_ - 1]; }

// Storage of the nodes of one parse. Chunks are kept across resets, so a parser that is used
// again allocates nothing once it has seen its largest script.
class NodeArena {
 public:
  // Copies `n` nodes into contiguous arena storage.
  NodeList store(const Node* nodes, std::size_t n) {
    if (n == 0) return {};
    Node* out = allocate(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = nodes[i];
    return NodeList(out, n);
  }
  void reset() {
    chunk_ = 0;
    used_ = 0;
  }

 private:
  static constexpr std::size_t kChunkNodes = 4096;
  Node* allocate(std::size_t n) {
    while (chunk_ < chunks_.size() && used_ + n > chunks_[chunk_].size()) {
      ++chunk_;
      used_ = 0;
    }
    if (chunk_ == chunks_.size()) {
      chunks_.emplace_back(n > kChunkNodes ? n : kChunkNodes);
      used_ = 0;
    }
    Node* p = chunks_[chunk_].data() + used_;
    used_ += n;
    return p;
  }
  std::vector<std::vector<Node>> chunks_;
  std::size_t chunk_ = 0;
  std::size_t used_ = 0;
};

inline bool Node::contains_return() const {
  const auto* list = std::get_if<Children>(&value);
  if (!list) return false;
  if (kind == NodeKind::Return) return true;
  // A return is a statement: no expression holds one, so long operator chains are not walked.
  if (kind == NodeKind::BinaryOperation || kind == NodeKind::UnaryOperation || kind == NodeKind::Call ||
      kind == NodeKind::Assignment)
    return false;
  for (const Node& child : *list)
    if (child.contains_return()) return true;
  return false;
}

static_assert(std::is_trivially_copyable_v<Node>);

}  // namespace halang::compiler
