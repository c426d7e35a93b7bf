/*
 * Builds the program form of a block descriptor by copying: the id is derived by
 * block::program_id, and the four variable lists are filled one after the other through a single
 * conversion. The descriptor and the entry are left unchanged.
 */
#include "commons/logic/program.hpp"

#include "commons/logic/block.hpp"

namespace commons::logic::program {

namespace {

using descriptors::block::LogicBlockDescriptorVariable;
using descriptors::block::LogicBlockDescriptorVariableType;

// Only the type can change on the way: an Enum variable with default 2 becomes a Number with
// default 2, and other kinds pass as they are.
LogicProgramVariable variable(const LogicBlockDescriptorVariable& v) {
  const auto type =
      v.kind == LogicBlockDescriptorVariableType::Enum ? LogicBlockDescriptorVariableType::Number : v.kind;
  return LogicProgramVariable{v.id, type, v.default_};
}

}  // namespace

LogicProgramMetadata from_descriptor(const descriptors::block::LogicBlockDescriptor& descriptor) {
  LogicProgramMetadata out;
  out.id = block::program_id(descriptor.id);
  out.c.reserve(descriptor.config.size());
  for (const auto& v : descriptor.config) out.c.push_back(variable(v));
  out.s.reserve(descriptor.state.size());
  for (const auto& v : descriptor.state) out.s.push_back(variable(v));
  out.i.reserve(descriptor.inputs.size());
  // Inputs and outputs wrap their variable; only that inner part is carried over.
  for (const auto& io : descriptor.inputs) out.i.push_back(variable(io.variable));
  out.o.reserve(descriptor.outputs.size());
  for (const auto& io : descriptor.outputs) out.o.push_back(variable(io.variable));
  return out;
}

LogicProgram from_entry(const repo::descriptors::BlockDescriptorEntry& entry) {
  return LogicProgram{from_descriptor(entry.descriptor), entry.code};
}

}  // namespace commons::logic::program
