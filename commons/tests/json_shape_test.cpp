/*
 * Checks how json::shape_of describes C++ types. The types in namespace js get json_record and
 * json_enum overloads that take a json::Tag, and shape_of is expected to turn those descriptions
 * into a tree: a kind, the record or enumeration description, and nested shapes in items. One test
 * compares a record's fields with a table, the other follows a type that has no description.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/json/shape.hpp"

namespace json = commons::json;
using Kind = json::Shape::Kind;

namespace js {

enum class Mode : std::uint8_t { Low, High };

struct Item {
  std::string name;
};

struct Holder {
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> limit;
  std::vector<Item> items;
  std::map<std::string, Mode> modes;
  bool flag = false;
};

const json::EnumDesc& json_enum(json::Tag<Mode>) {
  static const json::EnumDesc d =
      json::enumeration<Mode>("Mode").variant(Mode::Low, "low", "Low").variant(Mode::High, "high", "High");
  return d;
}

const json::RecordDesc& json_record(json::Tag<Item>) {
  static const json::RecordDesc d = json::record<Item>("Item").field("name", &Item::name);
  return d;
}

// A modifier such as null_when_none or omit_empty applies to the field named just before it, so
// the order of this chain matters. Here limit is written as null when unset, and items is left out
// when empty.
const json::RecordDesc& json_record(json::Tag<Holder>) {
  static const json::RecordDesc d = json::record<Holder>("Holder")
                                        .field("count", &Holder::count)
                                        .field("note", &Holder::note)
                                        .field("limit", &Holder::limit)
                                        .null_when_none()
                                        .field("items", &Holder::items, json::Default)
                                        .omit_empty()
                                        .field("modes", &Holder::modes, json::Default)
                                        .field("flag", &Holder::flag, json::Default);
  return d;
}

}  // namespace js

// What may be left out is what the record leaves out when it writes: an optional field without
// its null, unless it is written as null; an empty list it omits. A defaulted field is written.
TEST(JsonShape, ARecordsFieldsAreWhatItWrites) {
  const json::Shape holder = json::shape_of<js::Holder>();
  ASSERT_EQ(holder.kind, Kind::Record);
  EXPECT_EQ(holder.record->name, "Holder");
  const auto fields = json::record_fields(*holder.record);
  ASSERT_EQ(fields.size(), 6u);

  struct Expected {
    const char* key;
    Kind kind;
    bool optional;
  };
  // Rows follow the order of the field calls, since the loop compares by index. Of the two
  // std::optional members, note can be left out and so is plain Text with optional true, while
  // limit is written even when unset, so its shape is Nullable and optional is false.
  const Expected expected[] = {
      {"count", Kind::Integer, false}, {"note", Kind::Text, true},  {"limit", Kind::Nullable, false},
      {"items", Kind::List, true},     {"modes", Kind::Map, false}, {"flag", Kind::Boolean, false},
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(fields[i].key, expected[i].key);
    EXPECT_EQ(fields[i].shape.kind, expected[i].kind);
    EXPECT_EQ(fields[i].optional, expected[i].optional);
  }
  // A Nullable, List or Map keeps the shape of what it wraps in items; for the map that is the
  // value type.
  EXPECT_EQ(fields[2].shape.items.at(0).kind, Kind::Integer);
  const json::Shape& item = fields[3].shape.items.at(0);
  ASSERT_EQ(item.kind, Kind::Record);
  EXPECT_EQ(item.record->name, "Item");
  const json::Shape& mode = fields[4].shape.items.at(0);
  ASSERT_EQ(mode.kind, Kind::Enumeration);
  EXPECT_EQ(mode.enumeration->name, "Mode");
}

// A type without a form of its own is Unknown, which the declarations' writer refuses.
TEST(JsonShape, ATypeWithoutAFormIsUnknown) {
  struct Opaque {};
  EXPECT_EQ(json::shape_of<Opaque>().kind, Kind::Unknown);
  const json::Shape list = json::shape_of<std::vector<Opaque>>();
  ASSERT_EQ(list.kind, Kind::List);
  EXPECT_EQ(list.items.at(0).kind, Kind::Unknown);
}
