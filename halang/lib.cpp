/*
 * Keeps the core compiler behind a pointer; a compile turns away NUL bytes first, then runs the
 * core and copies out its image or error text.
 */
#include "halang/lib.hpp"

#include "halang/compiler/compiler.hpp"

namespace halang {

std::string_view version() noexcept {
  static_assert(kVersionMajor == 13 && kVersionMinor == 7 && kVersionPatch == 0, "update the text below");
  return "13.7.0";
}

Compiler::Compiler() : core_(std::make_unique<compiler::Compiler>()) {}
// Defaulted here because unique_ptr needs the complete core type to delete it.
Compiler::~Compiler() = default;
Compiler::Compiler(Compiler&&) noexcept = default;
Compiler& Compiler::operator=(Compiler&&) noexcept = default;

base::Result<std::vector<std::uint8_t>> Compiler::compile(std::string_view text) {
  if (auto e = value::check_no_nul(text)) return base::err(std::move(*e));
  if (!core_) core_ = std::make_unique<compiler::Compiler>();  // a moved-from handle starts afresh
  const auto image = core_->compile(text);
  // An empty image is taken as failure.
  if (image.empty()) return base::err(value::utf8_lossy(core_->result_text()));
  return std::vector<std::uint8_t>(image.begin(), image.end());
}

// A moved-from handle has no core and reports 0 until it compiles again.
core::Status Compiler::error_code() const noexcept { return core_ ? core_->error_code() : 0; }

}  // namespace halang
