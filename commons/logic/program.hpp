#pragma once
// A block descriptor as the hub runs it: one program per descriptor, its script source with a
// short description of its variables, identified by the descriptor's program id
// (block::program_id), which is also the "d_id" of every deployed block of that descriptor.

#include "commons/descriptors/block.hpp"
#include "commons/hhub/body.hpp"
#include "commons/logic/repo/descriptors.hpp"

namespace commons::logic::program {

using hhub::body::LogicProgram;
using hhub::body::LogicProgramMetadata;
using hhub::body::LogicProgramVariable;

// The description of the descriptor's variables: config, state, inputs and outputs in the
// descriptor's order as (id, type, default); an ENUM is given as NUMBER (its values are indices).
LogicProgramMetadata from_descriptor(const descriptors::block::LogicBlockDescriptor& descriptor);

// The program of one loaded descriptor: its metadata and its script source as loaded.
LogicProgram from_entry(const repo::descriptors::BlockDescriptorEntry& entry);

}  // namespace commons::logic::program
