#pragma once
// The JSON form of a type as a peer in another language declares it: a text, a number, a list
// of records, one of two forms. The command table describes its arguments, results and event
// payloads with it, and the window's declarations are written from it.
//
//   json::shape_of<std::vector<Group>>()   // a list of the record Group, its fields from its description
//   json::shape::one_of({json::shape::text(), json::shape_of<Error>()})
//
// Every codec of the layer knows its own form; a type written by hand (its own Codec, or a
// write_json of its own) declares it beside its writer:
//
//   commons::json::Shape json_shape(commons::json::Tag<Module>);   // found by argument-dependent lookup
//
// A type that declares none has the form Unknown, which the declarations' writer refuses.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/desc.hpp"

namespace commons::json {

struct ShapeField;

struct Shape {
  enum class Kind : std::uint8_t {
    Unknown,
    Text,
    Boolean,
    Integer,
    Number,
    Null,
    Any,          // any JSON value
    Never,        // no value is ever sent (a call that is never answered)
    Literal,      // the one text `name`
    Nullable,     // items[0] or null
    List,         // of items[0]
    Map,          // object of items[0] by text keys
    OneOf,        // any of items
    Record,       // a described record: `record`
    Object,       // a record written by hand: `name` and `fields`
    Enumeration,  // a described enumeration: `enumeration`
  };
  Kind kind = Kind::Unknown;
  std::vector<Shape> items;
  const RecordDesc* record = nullptr;
  const EnumDesc* enumeration = nullptr;
  std::string name;
  std::vector<ShapeField> fields;
};

// One member of an Object: `optional` when it may be left out.
struct ShapeField {
  std::string key;
  Shape shape;
  bool optional = false;
};

namespace shape {
inline Shape of_kind(Shape::Kind k) {
  Shape s;
  s.kind = k;
  return s;
}
inline Shape unknown() { return of_kind(Shape::Kind::Unknown); }
inline Shape text() { return of_kind(Shape::Kind::Text); }
inline Shape boolean() { return of_kind(Shape::Kind::Boolean); }
inline Shape integer() { return of_kind(Shape::Kind::Integer); }
inline Shape number() { return of_kind(Shape::Kind::Number); }
inline Shape null() { return of_kind(Shape::Kind::Null); }
inline Shape any() { return of_kind(Shape::Kind::Any); }
inline Shape never() { return of_kind(Shape::Kind::Never); }
inline Shape literal(std::string_view text) {
  Shape s = of_kind(Shape::Kind::Literal);
  s.name = text;
  return s;
}
inline Shape nullable(Shape item) {
  Shape s = of_kind(Shape::Kind::Nullable);
  s.items.push_back(std::move(item));
  return s;
}
inline Shape list(Shape item) {
  Shape s = of_kind(Shape::Kind::List);
  s.items.push_back(std::move(item));
  return s;
}
inline Shape map(Shape item) {
  Shape s = of_kind(Shape::Kind::Map);
  s.items.push_back(std::move(item));
  return s;
}
inline Shape one_of(std::initializer_list<Shape> alternatives) {
  Shape s = of_kind(Shape::Kind::OneOf);
  s.items.assign(alternatives.begin(), alternatives.end());
  return s;
}
inline Shape record(const RecordDesc& d) {
  Shape s = of_kind(Shape::Kind::Record);
  s.record = &d;
  return s;
}
inline Shape enumeration(const EnumDesc& d) {
  Shape s = of_kind(Shape::Kind::Enumeration);
  s.enumeration = &d;
  return s;
}
inline Shape object(std::string_view name, std::vector<ShapeField> fields) {
  Shape s = of_kind(Shape::Kind::Object);
  s.name = name;
  s.fields = std::move(fields);
  return s;
}
}  // namespace shape

// The members of a described record in declared order, as it writes them. A field is optional
// when it may be left out: an optional one (left out when none, so its form has no null unless
// it is written as null), an empty list or map left out.
std::vector<ShapeField> record_fields(const RecordDesc& d);

// The form of T: its own json_shape when it declares one, else its codec's (defined in
// "commons/json/codec.hpp").
template <class T>
Shape shape_of();

// The form a field's codec gives it, Unknown when that codec declares none.
template <class C, class M>
Shape codec_shape();

}  // namespace commons::json
