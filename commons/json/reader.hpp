#pragma once
// The pull reader over JSON text. It is fed the whole text (or bytes) at once and hands out one
// token at a time; the record drivers and hand-written readers walk a document with it. Strings
// are always checked to be valid UTF-8 ("invalid unicode code point"), objects and arrays nest
// at most `kMaxDepth` deep ("recursion limit exceeded" at the opening bracket one deeper), and
// every error carries the place of the byte at which it was found:
// "<message> at line L column C", the line counted from 1 and the column being the 1-based
// byte offset of that byte in its line. For an error found when the text ran out, the column
// is the one of the last byte. The first error sticks: once failed, the reader stays failed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace commons::json {

inline constexpr std::size_t kMaxDepth = 128;

// A JSON number as read: integers without fraction and exponent keep their exact value
// (Unsigned for 0 and up, Signed below 0); an integer beyond 64 bits is Wide: `f` holds the
// nearest double and `digits` the integer as written (a view into the text read); any other
// number is a Float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float, Wide };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view digits;
};

// "integer `5`", "integer `-1`", "integer `99999999999999999999`", "floating point `7.0`";
// masked (for secrets), the kind without the value: "an integer", "a floating point number".
std::string describe(const Number& n, bool masked = false);

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept;
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept
      : Reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

  // The next byte after white space (blank, tab, line feed, carriage return), or -1 at the end.
  int peek() noexcept;

  // Objects: begin_object() takes the '{'. next_key() then gives 1 with the next member's key
  // (escapes decoded; valid until the next read) and the reader standing before its value,
  // 0 when the object ended (the '}' taken), -1 on an error.
  bool begin_object();
  int next_key(std::string_view& key);
  // Arrays: begin_array() takes the '['; next_element() gives 1 when an element follows,
  // 0 when the array ended (the ']' taken), -1 on an error.
  bool begin_array();
  int next_element();

  bool read_string(std::string& out);
  // The string's text without a copy where it has no escapes; valid until the next read.
  bool read_string_view(std::string_view& out);
  bool read_number(Number& out);
  bool read_bool(bool& out);
  bool read_null();
  // Passes over one value of any form, checking it as strictly as it would be read.
  bool skip_value();
  // The end of an array whose every wanted element has been read: ']' ends it; anything more
  // fails with "trailing characters" ("trailing comma" when only a comma stands before ']').
  bool end_array_exact();
  // Only white space may follow the value ("trailing characters").
  bool finish();

  // For a codec that reads the usual compact form of its value by itself and leaves every other
  // form to the functions above: the text from the next byte after white space on (empty once
  // failed), and taking the first `n` bytes of it as one value read.
  std::string_view ahead() noexcept {
    if (failed_) return {};
    peek();
    return {p_, static_cast<std::size_t>(end_ - p_)};
  }
  void take(std::size_t n) noexcept {
    p_ += n;
    fresh_ = false;
  }

  // Failing: each returns false so that a reader can `return r.fail(...)`.
  bool fail(std::string_view message);          // at the last byte taken
  bool fail_at_key(std::string_view message);   // at the closing quote of the last key read
  bool fail_at_next(std::string_view message);  // at the next byte after white space
  // Reads the value that stands next, to describe it, and fails with
  // "invalid type: <found>, expected <expected>". An array or object is not read; the error
  // stands at its opening bracket. Where no value stands, fails with the syntax error.
  bool invalid_type(std::string_view expected);
  // Fails with "invalid value: <found number>, expected <expected>" at the last byte taken.
  bool invalid_value(const Number& found, std::string_view expected);

  // While masked (reading a secret, or a record that holds one), the error texts of
  // invalid_type and invalid_value name the kind of value found but never its content.
  // Returns the previous setting.
  bool set_masked(bool masked) noexcept {
    const bool was = masked_;
    masked_ = masked;
    return was;
  }
  bool masked() const noexcept { return masked_; }
  // For command arguments: a number out of range and a lone surrogate escape no longer fail the
  // read. The number reads as an infinity, the escape as U+FFFD, and the description of the
  // first such fault ("number out of range", "invalid unicode code point", ...) is kept until
  // take_value_fault() hands it out. Syntax errors fail as ever.
  void tolerate_value_faults() noexcept { tolerant_ = true; }
  bool take_value_fault(std::string& message);

  bool failed() const noexcept { return failed_; }
  const std::string& message() const noexcept { return message_; }
  // The message with " at line L column C".
  std::string error() const;
  std::size_t error_line() const noexcept;
  std::size_t error_column() const noexcept;

  // Holding a value back to read it later, once its type is known (a tagged union whose tag may
  // follow its payload): mark() before the value, skip_value(), and later resume(mark) gives a
  // reader over the same text from there, with positions and nesting depth as they were. A held
  // reader reads as the first read would, except that a positional record with elements left
  // over fails with "invalid length N, expected M elements in sequence".
  struct Mark {
    std::size_t offset = 0;
    std::size_t depth = 0;
  };
  Mark mark() noexcept;
  Reader resume(Mark m) const noexcept;
  bool held() const noexcept { return held_; }
  // Takes over the error of another reader over the same text (a held one), place and all.
  bool adopt_error(const Reader& other);

  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  // The bytes of text not read yet.
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  std::size_t depth() const noexcept { return depth_; }

 private:
  bool fail_consumed(std::size_t consumed, std::string_view message);
  bool fail_byte(const char* at, std::string_view message);
  bool scan_string(std::string_view& out);
  bool scan_escape(std::string& dst);
  bool scan_number(Number& out);
  bool scan_literal(const char* word, std::size_t len);
  // A value fault: noted when tolerated (true, the read goes on), else the failure.
  bool value_fault(std::string_view message);

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* key_end_ = nullptr;
  std::size_t depth_ = 0;
  bool fresh_ = false;  // just after '[' or '{': no element read yet
  bool held_ = false;
  bool failed_ = false;
  bool masked_ = false;
  bool tolerant_ = false;
  std::string value_fault_;
  std::size_t error_at_ = 0;  // bytes taken up to and including the faulty one
  std::string message_;
  std::string scratch_;
};

}  // namespace commons::json
