#pragma once
// The rules a block descriptor must follow beyond its schema: what each block group may carry,
// and the rules of its variables (identifiers, defaults, bounds, enumerations, schedules). Each
// check gives the message of the first rule that fails.

#include <optional>
#include <string>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::validator {

using block::LogicBlockDescriptor;
using block::LogicBlockDescriptorIO;
using block::LogicBlockDescriptorVariable;

Status validate_input_block(const LogicBlockDescriptor& descriptor);
Status validate_output_block(const LogicBlockDescriptor& descriptor);
Status validate_process_block(const LogicBlockDescriptor& descriptor);
// The rules of the descriptor's group.
Status validate_block(const LogicBlockDescriptor& descriptor);

// Identifiers without white space and unique within the list, then each variable's own rules.
Status validate_variables(const std::vector<LogicBlockDescriptorVariable>& variables);

// The variables of input or output entries (each entry without its label), in list order.
std::vector<LogicBlockDescriptorVariable> io_to_variables(const std::vector<LogicBlockDescriptorIO>& entries);
std::vector<std::string> collect_ids(const std::vector<LogicBlockDescriptorVariable>& variables);

}  // namespace commons::descriptors::validator
