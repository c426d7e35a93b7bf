/*
 * Builds the JSON field table of Timezone on the first call and returns the same one afterwards.
 */
#include "commons/modules/timezones.hpp"

namespace commons::modules::timezones {

const json::RecordDesc& json_record(json::Tag<Timezone>) {
  using R = Timezone;
  static const json::RecordDesc d = json::record<R>("Timezone").field("i", &R::i).field("n", &R::n);
  return d;
}

}  // namespace commons::modules::timezones
