/*
 * Drives one compile from source text to program image. It parses the source, generates the root
 * into main while script functions collect in a list, then passes the constants, main and that
 * list to the program writer. The first failure ends the run and leaves its outcome and code in
 * the members from which the result text is built. Built-ins are registered beforehand and survive
 * from one compile to the next.
 */
#include "halang/compiler/compiler.hpp"

#include <variant>

#include "halang/compiler/codegen.hpp"
#include "halang/compiler/parser.hpp"
#include "halang/core/builtins.hpp"
#include "halang/core/hash.hpp"
#include "halang/core/opcode.hpp"

namespace halang::compiler {

Compiler::Compiler() {
  for (const core::BuiltinName& b : core::kBuiltins) register_builtin(b.name, b.signature);
}

void Compiler::register_builtin(std::string_view name, std::uint64_t signature) {
  // The first registration of a name wins, so the core built-ins entered by the constructor cannot
  // be replaced.
  if (builtin_index_.count(name)) return;
  builtins_.push_back(BuiltinEntry{name, core::name_hash(name), signature});
  builtin_index_.emplace(name, &builtins_.back());
}

std::span<const std::uint8_t> Compiler::compile(std::string_view source, std::size_t& out_size) {
  // Everything left by the previous compile is dropped before parsing, so a failure cannot expose
  // an old image or text.
  pool_.clear();
  functions_.clear();
  image_.clear();
  text_.clear();
  outcome_ = Outcome::Success;
  code_ = 0;
  line_ = column_ = 0;
  out_size = 0;

  ParseResult parsed = parser_.parse(source);
  if (const auto* e = std::get_if<SyntaxError>(&parsed)) {
    outcome_ = Outcome::SyntaxError;
    code_ = e->code;
    line_ = e->line;
    column_ = e->column;
    return {};
  }
  const Node& root = std::get<Node>(parsed);

  auto fail = [this](Status code) {
    outcome_ = Outcome::CompileError;
    code_ = code;
    return std::span<const std::uint8_t>{};
  };

  CompiledFunction main;
  if (Status st = CompiledFunction::create(pool_, "main", {}, main); st != 0) return fail(st);
  CodeGenerator gen(CompileContext{pool_, functions_, builtin_index_});
  if (Status st = gen.generate(main, root); st != 0) return fail(st);
  // Added even when the script ends in a return of its own, so main cannot run off its end.
  main.emit(core::op_byte(core::Opcode::RETURN));

  // main is not in the function list; it is passed separately and is marked as kept.
  core::ImageFunction main_image{main.id, static_cast<std::uint32_t>(main.slots.size()), std::move(main.code), true};
  std::vector<core::ImageFunction> records;
  records.reserve(functions_.records().size());
  for (CompiledFunction& f : functions_.records())
    records.push_back(core::ImageFunction{f.id, static_cast<std::uint32_t>(f.slots.size()), std::move(f.code), f.keep});
  auto written = core::ProgramWriter::write(pool_.values(), main_image, records);
  if (!written) return fail(written.error().status);
  image_ = std::move(written.value());
  out_size = image_.size();
  return image_;
}

const std::string& Compiler::result_text() {
  // Built on first request and then reused; compile() clears it.
  if (!text_.empty()) return text_;
  switch (outcome_) {
    case Outcome::Success:
      text_ = "success";
      break;
    case Outcome::SyntaxError:
      text_ =
          "syntax error [" + std::to_string(code_) + "] at " + std::to_string(line_) + ":" + std::to_string(column_);
      break;
    case Outcome::CompileError:
      text_ = "compile error [" + std::to_string(code_) + "]";
      break;
  }
  return text_;
}

}  // namespace halang::compiler
