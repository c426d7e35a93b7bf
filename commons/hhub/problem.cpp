/*
 * Turns the hub's problem record between JSON text and a typed value, and wraps it or a plain text
 * as a command error. Parsing goes member by member through one reader, whose recorded failure
 * becomes the returned error. Output has three forms (value tree, streamed text, diagnostic text),
 * and the error's own outputs pick one of them when it holds a record.
 */
#include "commons/hhub/problem.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace commons::hhub::problem {

namespace {

// Indexed by instance number minus one, so the order must follow the enumerators: Endpoint is 3
// and sits at index 2.
constexpr std::array<std::string_view, 10> kInstanceNames = {
    "Auth", "Token", "Endpoint", "Halang", "Module", "KVStore", "HBus", "IAAM", "Generic", "Firmware",
};

constexpr std::string_view kExpecting = "struct ProblemDetails";

}  // namespace

Result<ProblemInstance> problem_instance_try_from(std::uint8_t number) {
  // Refuses 0 and 11 to 255 before the cast, which would itself accept any byte.
  if (number < 1 || number > 10) return err(fmt::format("Invalid ProblemInstance value: {}", number));
  return static_cast<ProblemInstance>(number);
}

std::uint8_t problem_instance_number(ProblemInstance instance) noexcept { return static_cast<std::uint8_t>(instance); }

std::string_view problem_instance_name(ProblemInstance instance) noexcept {
  const auto n = problem_instance_number(instance);
  // An enum value can be cast from any byte, so the range is checked again before indexing; 0
  // would otherwise index before the array.
  return (n >= 1 && n <= 10) ? kInstanceNames[n - 1] : std::string_view("Unknown");
}

ProblemDetails ProblemDetails::make(std::uint16_t status) {
  ProblemDetails p;
  p.type_ = "about:blank";
  p.status = status;
  p.instance = ProblemInstance::Generic;
  return p;
}

ProblemDetails& ProblemDetails::with_code(std::uint32_t code) {
  extensions.insert_or_assign("code", json::Value(code));
  return *this;
}

Result<ProblemDetails> parse_problem_details(std::string_view text) {
  json::Reader r(text);
  // Looked at before begin_object so that a text of another kind is reported against the expected
  // record.
  if (r.peek() != '{') {
    r.invalid_type(kExpecting);
    return err(r.error());
  }
  ProblemDetails p;
  bool seen_type = false, seen_title = false, seen_status = false, seen_detail = false, seen_instance = false;
  // Extension members are set aside until the fixed members have passed their checks.
  std::vector<std::pair<std::string, json::Value>> others;
  // Guards a fixed member against repetition. It stands left of `&&` at each use, so a repeated
  // member fails before its value is read into the record.
  const auto once = [&](bool& seen, std::string_view key) {
    if (seen) return r.fail_at_key(fmt::format("duplicate field `{}`", key));
    seen = true;
    return true;
  };
  if (!r.begin_object()) return err(r.error());
  std::string_view key;
  for (;;) {
    // A negative result is a reader failure, 0 the end of the object; otherwise `key` names the
    // next member.
    const int k = r.next_key(key);
    if (k < 0) return err(r.error());
    if (k == 0) break;
    bool ok = true;
    if (key == "type") {
      ok = once(seen_type, "type") && json::read(r, p.type_);
    } else if (key == "title") {
      ok = once(seen_title, "title") && json::read(r, p.title);
    } else if (key == "status") {
      ok = once(seen_status, "status") && json::read(r, p.status);
    } else if (key == "detail") {
      ok = once(seen_detail, "detail") && json::read(r, p.detail);
    } else if (key == "instance") {
      std::uint8_t number = 0;
      ok = once(seen_instance, "instance") && json::read(r, number);
      if (ok) {
        // Number 3 becomes Endpoint; 11 is turned into a reader failure, so it leaves by the same
        // exit as a syntax error.
        auto instance = problem_instance_try_from(number);
        if (instance)
          p.instance = *instance;
        else
          ok = r.fail(instance.error());
      }
    } else {
      // `key` is only a view, so the name is copied before the reader moves on to the value.
      std::string name(key);
      json::Value value;
      ok = json::read_value(r, value);
      if (ok) others.emplace_back(std::move(name), std::move(value));
    }
    if (!ok) return err(r.error());
  }
  // Only the first absent member is reported: {"status": 404} names `type`, although `instance` is
  // absent too. Title and detail may be left out.
  if (!seen_type)
    r.fail("missing field `type`");
  else if (!seen_status)
    r.fail("missing field `status`");
  else if (!seen_instance)
    r.fail("missing field `instance`");
  // finish() is skipped once a member was found absent, so that failure is the one returned.
  if (r.failed() || !r.finish()) return err(r.error());
  // Applied in order of arrival, so {"a": 1, "a": 2} leaves 2.
  for (auto& [name, value] : others) p.extensions.insert_or_assign(std::move(name), std::move(value));
  return p;
}

json::Value problem_details_to_value(const ProblemDetails& p) {
  json::Value out = json::Value::object();
  out["type"] = p.type_;
  out["title"] = p.title ? json::Value(*p.title) : json::Value(nullptr);
  out["status"] = p.status;
  out["detail"] = p.detail ? json::Value(*p.detail) : json::Value(nullptr);
  out["instance"] = problem_instance_number(p.instance);
  // Extensions must not carry a fixed name: here it would replace the fixed member, while
  // write_problem_details would write the name twice. The parser keeps to this by sending fixed
  // names to their own fields.
  for (const auto& [name, value] : p.extensions) out[name] = value;
  return out;
}

// Streams the members that problem_details_to_value puts in a tree, without building one; a member
// added to either must be added to both.
void write_problem_details(json::Writer& w, const ProblemDetails& p) {
  w.begin_object();
  w.field("type", p.type_);
  w.key("title");
  json::Codec<std::optional<std::string>>::write(w, p.title);
  w.key("status");
  w.u64(p.status);
  w.key("detail");
  json::Codec<std::optional<std::string>>::write(w, p.detail);
  w.key("instance");
  w.u64(problem_instance_number(p.instance));
  for (const auto& [name, value] : p.extensions) {
    w.key(name);
    json::write_value(w, value);
  }
  w.end_object();
}

std::string problem_details_debug(const ProblemDetails& p) {
  std::string out;
  json::DebugStruct(out, "ProblemDetails")
      .field("type_", p.type_)
      .field("title", p.title)
      .field("status", p.status)
      .field("detail", p.detail)
      .raw("instance", problem_instance_name(p.instance))
      .field("extensions", p.extensions)
      .finish();
  return out;
}

json::Value Error::to_value() const {
  json::Value out = json::Value::object();
  if (const auto* p = problem_details()) {
    out["kind"] = "problem";
    out["message"] = problem_details_to_value(*p);
  } else {
    out["kind"] = "other";
    // The variant has two alternatives, so with no record the text pointer can be dereferenced.
    out["message"] = *text();
  }
  return out;
}

json::Shape json_shape(json::Tag<Error>) {
  namespace shape = json::shape;
  // `message` is left open because it is an object for a problem and a string otherwise.
  return shape::object("CommandError", {{"kind", shape::one_of({shape::literal("problem"), shape::literal("other")})},
                                        {"message", shape::any()}});
}

std::string Error::to_json() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  if (const auto* p = problem_details()) {
    w.field("kind", "problem");
    w.key("message");
    write_problem_details(w, *p);
  } else {
    w.field("kind", "other");
    w.field("message", *text());
  }
  w.end_object();
  return out;
}

Error Error::from_parse_int_error(ParseIntError kind) {
  switch (kind) {
    case ParseIntError::Empty:
      return other("cannot parse integer from empty string");
    case ParseIntError::InvalidDigit:
      return other("invalid digit found in string");
    case ParseIntError::PosOverflow:
      return other("number too large to fit in target type");
    case ParseIntError::NegOverflow:
      return other("number too small to fit in target type");
  }
  // Reached only by a value outside the four enumerators.
  return other("invalid digit found in string");
}

std::string Error::display() const {
  if (const auto* p = problem_details()) return "Problem: " + problem_details_debug(*p);
  return *text();
}

}  // namespace commons::hhub::problem
