/*
 * Writes the two block events as JSON objects, appending to the caller's string; the to_json forms
 * start from an empty one. Channel values of any type become text first, through one visitor. The
 * shape functions describe the same objects by hand, so a change to a writer's keys or values has
 * to be repeated there.
 */
#include "commons/logic/events.hpp"

#include "commons/json/json.hpp"
#include "commons/json/number.hpp"

namespace commons::logic::events {

std::string BlockChannelValue::to_text() const {
  // One overload for each alternative of the variant; a type added to the variant does not compile
  // until it has one here.
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const {
      std::string out;
      json::append_i64(out, i);
      return out;
    }
    std::string operator()(double d) const { return json::plain_double(d); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
  };
  return std::visit(Visitor{}, v_);
}

void write_json(const BlockStateEvent& e, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("pointer");
  json::Codec<block::VirtualIOPointer>::write(w, e.pointer);
  w.field("direction", e.direction == BlockIoDirection::Input ? "input" : "output");
  w.field("value", e.value.to_text());
  w.end_object();
}

// The number is formatted first and written as a string: 42 gives "value":"42". Integers above
// 2^53 thus stay exact for readers that hold numbers as doubles.
void write_json(const BlockRegisterEvent& e, std::string& out) {
  std::string value;
  json::append_i64(value, e.value);
  json::Writer w(out);
  w.begin_object();
  w.field("block_id", e.block_id);
  w.field("value", value);
  w.end_object();
}

json::Shape json_shape(json::Tag<BlockStateEvent>) {
  namespace shape = json::shape;
  // The pointer's shape comes from its own type, as its text comes from its codec in the writer;
  // the two directions are the literals written there.
  return shape::object("BlockStateEvent",
                       {{"pointer", json::shape_of<block::VirtualIOPointer>()},
                        {"direction", shape::one_of({shape::literal("input"), shape::literal("output")})},
                        {"value", shape::text()}});
}

json::Shape json_shape(json::Tag<BlockRegisterEvent>) {
  namespace shape = json::shape;
  return shape::object("BlockRegisterEvent", {{"block_id", shape::text()}, {"value", shape::text()}});
}

std::string to_json(const BlockStateEvent& e) {
  std::string out;
  write_json(e, out);
  return out;
}

std::string to_json(const BlockRegisterEvent& e) {
  std::string out;
  write_json(e, out);
  return out;
}

}  // namespace commons::logic::events
