#pragma once
// The program image: the compiled form of one block script, as the compiler writes it and the
// machine loads it before every run. It is an external format (stored with the blocks and sent
// to the hub), so writer and loader agree on every byte:
//
//   "HLVN" | version u32 (major*65536+minor) | constant count u16 | constants |
//   function count u8 | functions | CRC-32 u32 of everything before it
//
// constant: tag u8 (0 Int: 8 bytes, 1 Double: 8 bytes of bits, 2 Bool: 1 byte,
//           3 String: u16 length + bytes)
// function: id u16 (pool index of its name hash) | register count u8 | code length u32 | code
// All integers are big-endian; there is no padding.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "halang/core/status.hpp"

namespace halang::core {

inline constexpr std::uint16_t kImageMajor = 13;
inline constexpr std::uint16_t kImageMinor = 7;
inline constexpr std::uint8_t kImageMagic[4] = {'H', 'L', 'V', 'N'};

// Format limits that follow from the field widths.
inline constexpr std::size_t kMaxConstants = 65535;
inline constexpr std::size_t kMaxStringBytes = 65535;
inline constexpr std::size_t kMaxFunctions = 255;  // main included
inline constexpr std::size_t kMaxRegisters = 255;
inline constexpr std::size_t kMaxCodeBytes = 65535;

enum class ConstantTag : std::uint8_t { Int = 0, Double = 1, Bool = 2, String = 3 };

// A constant of the compiler's pool, as the writer takes it.
using Constant = std::variant<std::int64_t, double, bool, std::string>;

// A compiled function, as the writer takes it. Functions whose keep flag is clear are counted in
// the reservation but not written.
struct ImageFunction {
  std::uint16_t id = 0;         // pool index of the Int constant holding the name hash
  std::uint32_t registers = 0;  // register slots used; at most 255 fit the format
  std::vector<std::uint8_t> code;
  bool keep = true;
};

struct ImageError {
  Status status = status::kImageLimit;
  std::string message;
};

class ProgramWriter {
 public:
  // Writes the image of a pool, main and the compiler's function list (kept ones only, in list
  // order). A script the format cannot hold is refused with status 113 and a message.
  static base::Result<std::vector<std::uint8_t>, ImageError> write(std::span<const Constant> pool,
                                                                   const ImageFunction& main,
                                                                   std::span<const ImageFunction> functions);
};

// Appends the constant count and the constants (no limit checks).
void write_constant_pool(std::span<const Constant> pool, std::vector<std::uint8_t>& out);

// A constant as the loader reads it: a view into the image bytes for texts.
struct ConstantView {
  ConstantTag tag = ConstantTag::Int;
  std::int64_t i = 0;
  double d = 0.0;
  bool b = false;
  std::string_view s;
};

// One function record as the machine runs it: a view of the code inside the image.
struct FunctionEntry {
  const std::uint8_t* code = nullptr;
  std::uint16_t code_size = 0;
  std::uint16_t id = 0;
  std::uint8_t registers = 0;
};

struct LoadedImage {
  std::vector<ConstantView> constants;
  std::vector<FunctionEntry> functions;
  void clear() {
    constants.clear();
    functions.clear();
  }
};

// Checks and reads an image, appending its constants and functions to `out`; returns 0 or the
// status of the first check that fails (312 truncated, 311 magic, 301 checksum, 318 version,
// 313 no functions or a code length the machine cannot address). The views stay valid while the
// bytes do.
Status load_image(std::span<const std::uint8_t> bytes, LoadedImage& out);

// The lowest pool index holding the Int with the hash's 64 bits, then the first function with
// that id; 306 when there is none.
base::Result<const FunctionEntry*, Status> find_function(const LoadedImage& image, std::uint64_t hash);

}  // namespace halang::core
