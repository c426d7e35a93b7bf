#include "commons/json/shape.hpp"

namespace commons::json {

std::vector<ShapeField> record_fields(const RecordDesc& d) {
  std::vector<ShapeField> out;
  out.reserve(d.fields.size());
  for (const FieldDesc& f : d.fields) {
    Shape shape = f.ops->shape();
    // An optional field is left out when none, never written as null unless it says so.
    const bool left_out = f.presence == Presence::Optional && !f.null_when_none;
    if (left_out && shape.kind == Shape::Kind::Nullable) shape = Shape(shape.items.at(0));
    out.push_back({f.key, std::move(shape), left_out || f.omit_empty});
  }
  return out;
}

}  // namespace commons::json
