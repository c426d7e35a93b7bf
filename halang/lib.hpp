#pragma once
// The block-script language as the rest of the studio uses it: the language version and the
// compiler handle. Machines are in halang/vm.hpp, values in halang/value.hpp.
//
//   halang::Compiler compiler;                       // one compile at a time per object
//   auto image = compiler.compile(script_text);      // image bytes, or the one-line error text
//   if (!image) log(image.error());                  // "compile error [110]"
//   compiler.error_code();                           // 0, 1xx or 2xx of the last compile

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "halang/core/status.hpp"
#include "halang/value.hpp"

namespace halang {

namespace compiler {
class Compiler;
}

using value::Number;

inline constexpr std::uint16_t kVersionMajor = 13;
inline constexpr std::uint16_t kVersionMinor = 7;
inline constexpr std::uint16_t kVersionPatch = 0;

// "13.7.0"
std::string_view version() noexcept;

class Compiler {
 public:
  Compiler();
  ~Compiler();
  Compiler(Compiler&&) noexcept;
  Compiler& operator=(Compiler&&) noexcept;
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // The program image of the script (a copy), or the compiler's one-line result text. A text
  // with a NUL byte is not compiled ("nul byte found in provided data at position: N") and
  // leaves error_code as the previous compile left it.
  base::Result<std::vector<std::uint8_t>> compile(std::string_view text);
  // The status of the last compile: 0 after a success (or before any), else 1xx or 2xx.
  core::Status error_code() const noexcept;

 private:
  std::unique_ptr<compiler::Compiler> core_;
};

}  // namespace halang
