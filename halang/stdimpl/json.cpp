#include "halang/stdimpl/json.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "halang/core/limits.hpp"
#include "halang/log.hpp"
#include "halang/value.hpp"

namespace halang::stdimpl::json {

namespace {

constexpr std::string_view kTarget = "halang::stdimpl::json";
constexpr core::Status kBad = core::status::kBadArgument;

// Members keep their document order; a repeated key keeps its first place and its last value.
using Document = nlohmann::ordered_json;

// Builds the document as the library's own reader does, and refuses the opening bracket one
// level deeper than the limit where the reader meets it.
class DepthLimitedBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Document>;
  using number_integer_t = Document::number_integer_t;
  using number_unsigned_t = Document::number_unsigned_t;
  using number_float_t = Document::number_float_t;
  using string_t = Document::string_t;
  using binary_t = Document::binary_t;

  explicit DepthLimitedBuilder(Document& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  Dom dom_;
  std::size_t depth_ = 0;
  std::string error_;
};

bool parse_document(std::string_view text, Document& doc, std::string& error) {
  DepthLimitedBuilder builder(doc);
  const bool ok = Document::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return true;
  error = builder.error().empty() ? std::string("invalid document") : builder.error();
  return false;
}

// An array index: digits with one optional leading '+', below the array's length.
std::optional<std::size_t> parse_index(std::string_view segment, std::size_t length) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  for (char c : segment)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t index = 0;
  const auto r = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  if (r.ec != std::errc{} || r.ptr != segment.data() + segment.size()) return std::nullopt;
  if (index >= length) return std::nullopt;
  return static_cast<std::size_t>(index);
}

const Document* walk(const Document& doc, const std::vector<std::string>& segments) {
  const Document* at = &doc;
  for (const std::string& segment : segments) {
    if (at->is_object()) {
      const auto it = at->find(segment);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      const auto index = parse_index(segment, at->size());
      if (!index) return nullptr;
      at = &(*at)[*index];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::string compact(const Document& v) { return v.dump(-1, ' ', false, Document::error_handler_t::replace); }

core::Status fail(std::string_view message) {
  log::error(kTarget, message);
  return kBad;
}

// A script value of a bool, number or text; none for any other kind.
enum class Scalar { Done, NotScalar, Refused };
Scalar scalar(const Document& v, core::Value& out) {
  switch (v.type()) {
    case Document::value_t::boolean:
      out = core::Value::from_bool(v.get<bool>());
      return Scalar::Done;
    case Document::value_t::number_integer:
      out = core::Value::from_int(v.get<std::int64_t>());
      return Scalar::Done;
    case Document::value_t::number_unsigned:
      // The 64 bits as a signed value: above INT64_MAX comes out negative.
      out = core::Value::from_int(static_cast<std::int64_t>(v.get<std::uint64_t>()));
      return Scalar::Done;
    case Document::value_t::number_float:
      out = core::Value::from_double(v.get<double>());
      return Scalar::Done;
    case Document::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (s.find('\0') != std::string::npos || s.size() > core::current_limits().text_cap) return Scalar::Refused;
      out = core::Value::from_string(s);
      return Scalar::Done;
    }
    default:
      return Scalar::NotScalar;
  }
}

core::Status store_text(std::string text, core::Value& ret) {
  if (text.size() > core::current_limits().text_cap) return core::status::kSizeCap;
  ret = core::Value::from_string(text);
  return core::status::kOk;
}

core::Status convert(const Document& v, std::string_view path, core::Value& ret) {
  if (v.is_null()) return fail("json::get: path not found: " + std::string(path));
  if (v.is_object()) return store_text(compact(v), ret);
  if (v.is_array()) {
    if (v.size() > core::current_limits().element_cap) return core::status::kSizeCap;
    std::vector<core::Value> elements;
    elements.reserve(v.size());
    for (const Document& e : v) {
      if (e.is_null()) continue;
      core::Value element;
      switch (scalar(e, element)) {
        case Scalar::Done:
          break;
        case Scalar::Refused:
          return fail("json::get: text with a zero byte cannot be stored");
        case Scalar::NotScalar: {
          std::string text = compact(e);
          if (text.size() > core::current_limits().text_cap) return core::status::kSizeCap;
          element = core::Value::from_string(text);
          break;
        }
      }
      elements.push_back(std::move(element));
    }
    ret = core::Value::new_array(std::move(elements));
    return core::status::kOk;
  }
  core::Value out;
  if (scalar(v, out) != Scalar::Done) return fail("json::get: text with a zero byte cannot be stored");
  ret = std::move(out);
  return core::status::kOk;
}

}  // namespace

std::optional<std::vector<std::string>> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  std::string current;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.') {
      if (current.empty()) return std::nullopt;
      segments.push_back(std::move(current));
      current.clear();
    } else if (c == '\\') {
      if (i + 1 >= path.size() || (path[i + 1] != '.' && path[i + 1] != '\\')) return std::nullopt;
      current += path[++i];
    } else {
      current += c;
    }
  }
  if (current.empty()) return std::nullopt;
  segments.push_back(std::move(current));
  return segments;
}

core::Status get(std::uint8_t argc, core::Value* args, core::Value* ret, void*) {
  log::debug(kTarget, "json::get called");
  if (argc < 2 || args == nullptr) return fail("json::get: arguments required");
  if (ret == nullptr) return fail("json::get: ret_val argument is required");
  if (!args[0].is_string()) return fail("json::get: invalid json type");
  if (!args[1].is_string()) return fail("json::get: invalid path type");
  try {
    const std::string text = value::utf8_lossy(args[0].as_string());
    const std::string path = value::utf8_lossy(args[1].as_string());

    Document doc;
    std::string error;
    if (!parse_document(text, doc, error)) return fail("json deserialization error: " + error);

    const auto segments = split_path(path);
    const Document* selected = segments ? walk(doc, *segments) : nullptr;
    if (selected == nullptr) {
      // Goes to standard error, not to the log, in one write.
      const std::string line = "json::get: path not found: " + path + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      return kBad;
    }
    return convert(*selected, path, *ret);
  } catch (const std::exception& e) {
    return fail(std::string("json::get: ") + e.what());
  }
}

}  // namespace halang::stdimpl::json
