#pragma once
// json::DebugStruct: the diagnostic text of a type without a record description, in the same
// form as a described record's, with masked() for secrets.

#include <string>
#include <string_view>

#include "commons/json/codec.hpp"

namespace commons::json {

// "Name { a: 1, b: \"x\" }" for types without a record description.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) {
    out_.append(name);
    out_.append(" { ");
  }
  template <class V>
  DebugStruct& field(std::string_view name, const V& v) {
    begin(name);
    Codec<V>::debug(out_, v);
    return *this;
  }
  // A secret: its value never shows.
  DebugStruct& masked(std::string_view name) {
    begin(name);
    out_.append(kMask);
    return *this;
  }
  // A field whose diagnostic text is already made.
  DebugStruct& raw(std::string_view name, std::string_view text) {
    begin(name);
    out_.append(text);
    return *this;
  }
  void finish() { out_.append(" }"); }

  static constexpr std::string_view kMask = "\"***\"";

 private:
  void begin(std::string_view name) {
    if (!first_) out_.append(", ");
    first_ = false;
    out_.append(name);
    out_.append(": ");
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace commons::json
