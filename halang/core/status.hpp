#pragma once
// Status codes of the language core: 0 for success, 1xx compile errors, 2xx syntax errors,
// 3xx load and run errors. A native may end a run with any other nonzero number as well.

#include <cstdint>

namespace halang::core {

using Status = std::uint32_t;

namespace status {
inline constexpr Status kOk = 0;
// Compile: the image format cannot hold the script (too many constants, functions, registers
// or arguments, a string or a function's code too long).
inline constexpr Status kImageLimit = 113;
// Load and run.
inline constexpr Status kChecksum = 301;     // the image's checksum does not match
inline constexpr Status kOperator = 302;     // an operator failed for its operands
inline constexpr Status kCondition = 303;    // a conditional jump's condition is not a Bool
inline constexpr Status kRegister = 304;     // bad register, unset register, too many arguments
inline constexpr Status kNoNative = 305;     // no native with the called name hash
inline constexpr Status kNoFunction = 306;   // no script function with the id or name hash
inline constexpr Status kStackEmpty = 308;   // a value is needed and the stack is empty
inline constexpr Status kConstIndex = 309;   // constant index beyond the pool
inline constexpr Status kBadOpcode = 310;    // a byte that is not an instruction
inline constexpr Status kBadMagic = 311;     // the image does not begin with "HLVN"
inline constexpr Status kTruncated = 312;    // the image or an instruction ends inside a field
inline constexpr Status kBadArgument = 313;  // bad argument, image without functions, ...
inline constexpr Status kCallDepth = 314;    // more than 20 nested calls
inline constexpr Status kDupEmpty = 315;     // DUP on an empty stack
inline constexpr Status kKindChange = 316;   // a store would change a register's kind class
inline constexpr Status kJumpTarget = 317;   // a jump target beyond the function's code
inline constexpr Status kBadVersion = 318;   // the image's version is not 13.0 to 13.7
inline constexpr Status kUnboundHost = 320;  // a host slot that the host has not bound
inline constexpr Status kBudget = 321;       // the run's instruction budget is exhausted
inline constexpr Status kStackCap = 322;     // the value stack would exceed its cap
inline constexpr Status kSizeCap = 323;      // a text, array or map would exceed its cap
}  // namespace status

}  // namespace halang::core
