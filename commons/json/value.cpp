/*
 * Turns JSON text into nlohmann values and back through the layer's own Reader and Writer. Reading
 * descends through read_any, which picks a branch by the next character and hands objects to
 * read_object; that one calls back after each member, which is how parse_arguments collects faults
 * per argument. Integers beyond 64 bits travel as binary values with a subtype of their own, made
 * on reading and recognised again on writing. The inner readers report failure only as false; the
 * parse functions then fetch the error from the Reader.
 */
#include "commons/json/value.hpp"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "commons/json/arguments.hpp"

namespace commons::json {

namespace {

using Members = std::vector<std::pair<const std::string, Value>>;

// Above this many members a hash index finds repeated keys; below it a scan is cheaper.
constexpr std::size_t kIndexFrom = 16;

// `member(key, value)` is called for each member once its value is read.
template <class Member>
bool read_object(Reader& r, Value& out, Member&& member) {
  if (!r.begin_object()) return false;
  out = Value::object();
  // nlohmann's ordered_map is a vector of pairs underneath. On that base emplace_back is a plain
  // append without a key search, so this loop has to keep the keys unique itself.
  auto& m = static_cast<Members&>(out.get_ref<Value::object_t&>());
  std::unordered_map<std::string, std::size_t> index;
  std::string_view key;
  for (;;) {
    const int k = r.next_key(key);
    if (k < 0) return false;
    if (k == 0) return true;
    std::string owned(key);
    Value child;
    if (!detail::read_any(r, child)) return false;
    // The callback runs before the member is stored, so whatever it does to `child` is what ends
    // up in the object.
    member(owned, child);
    std::size_t found = m.size();
    if (m.size() > kIndexFrom) {
      // Built once, when the 18th member is read: 17 are stored by then, and 17 > 16. After that
      // the append below keeps it up to date.
      if (index.empty()) {
        for (std::size_t i = 0; i < m.size(); ++i) index.emplace(m[i].first, i);
      }
      auto it = index.find(owned);
      if (it != index.end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i].first == owned) {
          found = i;
          break;
        }
      }
    }
    if (found < m.size()) {
      m[found].second = std::move(child);
    } else {
      // The index copies the key and takes the old size as its position, so this has to come
      // before the append, which moves the key away.
      if (!index.empty()) index.emplace(owned, m.size());
      m.emplace_back(std::move(owned), std::move(child));
    }
  }
}

}  // namespace

namespace detail {

bool read_any(Reader& r, Value& out) {
  const int c = r.peek();
  switch (c) {
    case '{':
      return read_object(r, out, [](const std::string&, Value&) {});
    case '[': {
      if (!r.begin_array()) return false;
      out = Value::array();
      for (;;) {
        const int e = r.next_element();
        if (e < 0) return false;
        if (e == 0) return true;
        // The element is read in place; the reference holds because the nested read adds nothing
        // to this array.
        if (!read_any(r, out.emplace_back())) return false;
      }
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = b;
      return true;
    }
    case 'n':
      if (!r.read_null()) return false;
      out = nullptr;
      return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::Unsigned:
            out = n.u;
            break;
          case Number::Kind::Signed:
            out = n.i;
            break;
          case Number::Kind::Float:
            out = n.f;
            break;
          case Number::Kind::Wide:
            out = wide_integer(n.digits);
            break;
        }
        return true;
      }
      // No value starts here: the syntax error.
      return r.invalid_type("a value");
  }
}

void copy_any(Value& out, const Value& v) { out = v; }

void write_any(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      return;
    case Value::value_t::number_unsigned:
      w.u64(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      w.i64(v.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      return;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      // Only a binary value with the wide integer's subtype has a JSON form here; other binary
      // becomes null.
      if (is_wide_integer(v)) {
        w.integer_digits(wide_integer_digits(v));
      } else {
        w.null();
      }
      return;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_any(w, e);
      w.end_array();
      return;
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [k, x] : static_cast<const Members&>(v.get_ref<const Value::object_t&>())) {
        w.key(k);
        write_any(w, x);
      }
      w.end_object();
      return;
    default:
      w.null();
      return;
  }
}

void debug_any(std::string& out, const Value& v) {
  Writer w(out);
  write_any(w, v);
}

}  // namespace detail

Value wide_integer(std::string_view digits) {
  return Value::binary(Value::binary_t::container_type(digits.begin(), digits.end()), kWideIntegerSubtype);
}

bool is_wide_integer(const Value& v) noexcept {
  // get_binary throws on a value of another type, which in a noexcept function would end the
  // program, so the type is tested first.
  if (!v.is_binary()) return false;
  const auto& b = v.get_binary();
  return b.has_subtype() && b.subtype() == kWideIntegerSubtype;
}

std::string_view wide_integer_digits(const Value& v) noexcept {
  if (!is_wide_integer(v)) return {};
  // The view points into the bytes held by `v`: it must not outlive the value or a change to it.
  const auto& b = v.get_binary();
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

Result<Value> parse_value(std::string_view text) {
  Reader r(text);
  Value v;
  if (!detail::read_any(r, v) || !r.finish()) return err(r.error());
  return v;
}

Result<Arguments> parse_arguments(std::string_view text) {
  Reader r(text);
  r.tolerate_value_faults();
  Arguments args;
  bool read = false;
  if (r.peek() == '{') {
    // Only top-level members reach this callback, each after its whole value is read, so faults
    // are kept per argument. With a faulty "a" followed by "a":1, the first pass stores null and a
    // fault, the second erases the fault and stores 1. In the reverse order the null replaces the
    // 1 and the fault stays.
    read = read_object(r, args.value, [&](const std::string& key, Value& v) {
      // A fault in the key itself counts for the member too: such a key names no argument.
      std::string fault;
      if (r.take_value_fault(fault)) {
        v = nullptr;
        args.faults.insert_or_assign(key, std::move(fault));
      } else if (auto it = args.faults.find(key); it != args.faults.end()) {
        args.faults.erase(it);  // the last of a repeated key counts
      }
    });
  } else {
    read = detail::read_any(r, args.value);
  }
  if (!read || !r.finish()) return err(r.error());
  return args;
}

Result<Value> parse_value(std::span<const std::uint8_t> bytes) {
  return parse_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_value(Writer& w, const Value& v) { detail::write_any(w, v); }

std::string write_value(const Value& v) {
  std::string out;
  Writer w(out);
  detail::write_any(w, v);
  return out;
}

}  // namespace commons::json
