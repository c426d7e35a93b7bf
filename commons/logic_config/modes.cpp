/*
 * Binds two members of the operation mode to JSON keys, in a description built once on first use.
 */
#include "commons/logic_config/modes.hpp"

namespace commons::logic_config::modes {

const json::RecordDesc& json_record(json::Tag<OperationMode>) {
  using R = OperationMode;
  static const json::RecordDesc d = json::record<R>("OperationMode").field("i", &R::i).field("n", &R::n);
  return d;
}

}  // namespace commons::logic_config::modes
