#pragma once
// A program image checked and translated once into the form the machine runs, kept as one
// shared, immutable object: every run and call of a kept program skips the checksum, the
// decoding and the translation, and finds a called function by its id in constant time.
//
//   auto program = halang::core::Program::load(image_bytes);   // copies the bytes
//   if (!program) ... program.error() is the load status (301, 311, 312, 313, 318)
//   vm.run(**program);
//   vm.call(**program, name_hash("on_input"), args, &result);
//
// A program may be run by several machines at once, on several threads.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "halang/core/dispatch.hpp"
#include "halang/core/image.hpp"
#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::core {

class Vm;

// One function as the machine runs it: its code inside the image and its dispatch bytes.
struct ProgramFunction {
  const std::uint8_t* code = nullptr;
  // code_size + 1 entries: each offset's dispatch code, code byte and decoded operands; the last
  // holds the end marker.
  const dispatch::Entry* ops = nullptr;
  std::uint16_t code_size = 0;
  std::uint16_t id = 0;
  std::uint8_t registers = 0;
};

class Program {
 public:
  // Checks and translates a copy of the image; the status of the first failed check otherwise.
  static base::Result<std::shared_ptr<const Program>, Status> load(std::span<const std::uint8_t> bytes);

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The image as loaded: constants and functions in image order.
  const LoadedImage& image() const noexcept { return image_; }
  // The constant pool as values.
  std::span<const Value> constants() const noexcept { return pool_; }
  std::span<const ProgramFunction> functions() const noexcept { return functions_; }
  const ProgramFunction& main() const noexcept { return functions_.front(); }

  // The first function with the id, or null.
  const ProgramFunction* function_by_id(std::uint16_t id) const noexcept {
    return id < by_id_.size() ? by_id_[id] : nullptr;
  }
  // The function a call by name hash runs: the lowest pool index holding the Int with the
  // hash's 64 bits, then the first function with that id; 306 when there is none.
  base::Result<const ProgramFunction*, Status> find(std::uint64_t hash) const noexcept;

  // Native table row of the name hash at a pool index (resolved at load, for every index a
  // CALL_NATIVE may name): the row, kNativeNone, or kNativeNotInt.
  static constexpr std::int16_t kNativeNone = -1;
  static constexpr std::int16_t kNativeNotInt = -2;
  std::int16_t native_row(std::size_t index) const noexcept { return native_rows_[index]; }

 private:
  friend class Vm;
  struct Named {
    std::uint64_t hash;
    std::uint16_t function;  // index into functions_
  };

  struct Made {};
  explicit Program(Made) noexcept {}
  // Checks and translates the bytes, which must stay alive and unchanged while the program is
  // used; replaces whatever the program held.
  Status assign(std::span<const std::uint8_t> bytes);
  void clear() noexcept;

  std::vector<std::uint8_t> owned_;  // the image bytes of a loaded copy
  LoadedImage image_;
  std::vector<Value> pool_;
  std::vector<std::int16_t> native_rows_;
  std::vector<dispatch::Entry> ops_;
  std::vector<ProgramFunction> functions_;
  std::vector<const ProgramFunction*> by_id_;  // function id -> the first function with it, or null
  std::vector<Named> named_;                   // sorted by hash
};

}  // namespace halang::core
