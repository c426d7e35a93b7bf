#pragma once
// The compact JSON writer: no blank or line break between tokens, members in the order they are
// written, strings escaped as the records' JSON form wants them (\" \\ \b \t \n \f \r, other
// control characters as \u00xx with lower-case hex digits, everything else, "/" and non-ASCII
// included, as it stands). The output is always valid UTF-8: a byte sequence that is not valid
// UTF-8 is written as U+FFFD. Writing never fails.

#include <cstdint>
#include <string>
#include <string_view>

namespace commons::json {

// A JSON string literal of the text, quotes included.
void append_json_string(std::string& out, std::string_view text);
// The diagnostic form of a text: in double quotes, \" \\ \t \r \n \0, other control characters
// as \u{hex}; invalid UTF-8 shown as U+FFFD.
void append_debug_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  void null();
  void boolean(bool v);
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void f64(double v);  // JSON form; null when not finite
  void string(std::string_view v);
  // An integer beyond 64 bits, as it was read: an optional minus and digits.
  void integer_digits(std::string_view digits);
  // A value already written as compact JSON text (by a writer of this layer), as it stands.
  void raw(std::string_view json);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // One member of the object being written: the key and a text value.
  void field(std::string_view k, std::string_view text) {
    key(k);
    string(text);
  }

  std::string& out() noexcept { return out_; }

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }

  std::string& out_;
  bool comma_ = false;  // a value has been written at this level: the next needs a comma
};

}  // namespace commons::json
