#pragma once
// The hub's problem record (RFC 7807 shape, with `instance` naming the failing hub subsystem by
// number) and the command error value that hub-related commands hand to the interface.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commons/json/shape.hpp"
#include "commons/json/value.hpp"

#include "commons/result.hpp"

namespace commons::hhub::problem {

// The hub subsystem that reported a problem; carried on the wire as its number 1 to 10.
enum class ProblemInstance : std::uint8_t {
  Auth = 1,
  Token = 2,
  Endpoint = 3,
  Halang = 4,
  Module = 5,
  KVStore = 6,
  HBus = 7,
  IAAM = 8,
  Generic = 9,
  Firmware = 10,
};

// Number to instance; any number outside 1..10 fails with "Invalid ProblemInstance value: <n>".
Result<ProblemInstance> problem_instance_try_from(std::uint8_t number);
std::uint8_t problem_instance_number(ProblemInstance instance) noexcept;
std::string_view problem_instance_name(ProblemInstance instance) noexcept;

struct ProblemDetails {
  std::string type_;
  std::optional<std::string> title;
  std::uint16_t status = 0;
  std::optional<std::string> detail;
  ProblemInstance instance = ProblemInstance::Generic;
  // Every member the record does not declare, kept as received. Sorted by name, so the written
  // form is deterministic.
  std::map<std::string, json::Value> extensions;

  // A record of our own: "about:blank", no title or detail, the given status, instance Generic.
  static ProblemDetails make(std::uint16_t status);
  // Sets the extension member "code" (replacing an earlier one).
  ProblemDetails& with_code(std::uint32_t code);

  friend bool operator==(const ProblemDetails&, const ProblemDetails&) = default;
};

// Reads a problem record from JSON text. Only the object form is accepted; unknown members go to
// `extensions` (the last of a repeated name wins); a repeated fixed member fails. Error texts end
// with the line and column.
Result<ProblemDetails> parse_problem_details(std::string_view text);

// The JSON object: type, title, status, detail, instance (null for an absent title or detail),
// then the extension members.
json::Value problem_details_to_value(const ProblemDetails& problem);
void write_problem_details(json::Writer& w, const ProblemDetails& problem);

// Diagnostic form: ProblemDetails { type_: "...", title: None, status: 404, detail: Some("..."),
// instance: Endpoint, extensions: {"code": 3} }
std::string problem_details_debug(const ProblemDetails& problem);

// Why a decimal integer text did not read.
enum class ParseIntError : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

// The command error: the hub's problem record, or a text.
class Error {
 public:
  Error() : v_(std::in_place_index<1>) {}
  static Error problem(ProblemDetails problem) { return Error(std::move(problem)); }
  static Error other(std::string text) { return Error(std::move(text)); }
  // A failure met while building or sending a hub request: its own message as an Other.
  static Error from_failure(std::string_view message) { return other(std::string(message)); }
  // A reply header that is not text.
  static Error from_to_str_error() { return other("failed to convert header to a str"); }
  // A decimal integer that did not read, with the standard text of its kind.
  static Error from_parse_int_error(ParseIntError kind);

  bool is_problem() const noexcept { return v_.index() == 0; }
  bool is_other() const noexcept { return v_.index() == 1; }
  std::string_view kind() const noexcept { return is_problem() ? "problem" : "other"; }
  const ProblemDetails* problem_details() const noexcept { return std::get_if<0>(&v_); }
  const std::string* text() const noexcept { return std::get_if<1>(&v_); }

  // {"kind": ..., "message": ...}: the error value the command bus sends back.
  json::Value to_value() const;
  // The same object as compact JSON text (for event payloads).
  std::string to_json() const;
  // Other: the text itself; Problem: "Problem: " followed by the record's diagnostic form.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
  // The form of to_value: its kind and, as any value, the problem record or the text.
  friend json::Shape json_shape(json::Tag<Error>);

 private:
  explicit Error(ProblemDetails p) : v_(std::in_place_index<0>, std::move(p)) {}
  explicit Error(std::string t) : v_(std::in_place_index<1>, std::move(t)) {}
  std::variant<ProblemDetails, std::string> v_;
};

}  // namespace commons::hhub::problem
