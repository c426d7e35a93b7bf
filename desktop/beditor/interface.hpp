#pragma once
// Bodies of the block editor's commands: compile a script, check a descriptor, and save a
// finished block into the local blocks directory and the loaded block library. They run
// synchronously from the command table; failures are the command error value.

#include <cstdint>
#include <memory>
#include <string>

#include "commons/descriptors/block.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::beditor::interface {

using commons::Result;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::hhub::problem::Error;
using SharedDescriptors = std::shared_ptr<commons::RwLock<commons::logic::repo::descriptors::DescriptorRepository>>;

// The shared service of the block editor's commands: a handle of the one descriptor repository,
// into which saved blocks go.
struct BlocksEditor {
  explicit BlocksEditor(SharedDescriptors repo) : descriptors(std::move(repo)) {}
  SharedDescriptors descriptors;
};

// 0 when the script compiles. Otherwise the problem record: status 500, instance Halang (4),
// extension member "code" with the compiler's error code (0 for a script holding a NUL, which
// is refused before compiling); the compiler's text is only logged.
Result<std::int32_t, Error> compile_code(std::string code);

// Validates the descriptor as the record writer writes it; the validation message as the
// other variant.
Result<void, Error> check_block_descriptor(LogicBlockDescriptor descriptor);

// Writes code.hlvn, definition.json and the locale file of the first language into
// <settings.dir.blocks>/blocks/<provider>/<version>/<name lower-cased, spaces as "_"> and adds
// the block to the repository as local, under the identity the loader gives that directory.
// Provider, directory name and language keys are checked before any path is built, the script
// is compiled before anything is written, and each file is written under a temporary name and
// renamed into place. Failures are texts of the other variant.
Result<void, Error> save_block(const settings::Settings& state, BlocksEditor& blocks_editor, std::string provider,
                               std::uint32_t version, LogicBlockDescriptor descriptor, std::string code);

// A min or max that the editor sent as the empty text is absent (inputs, outputs, config).
void strip_descriptor_entry_texts(LogicBlockDescriptor& descriptor);

// The directory name of a block: its name lower-cased, every space as "_".
std::string block_dir_name(std::string_view name);

}  // namespace hlvn::beditor::interface
