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
// What reading costs against the instruction budget: each byte of the document as 32 bytes
// copied, each element of an array as 4 (it was built once in the document, once as a value).
constexpr std::size_t kDocumentWeight = 32;
constexpr std::size_t kElementWeight = 4;

// Members keep their document order; a repeated key keeps its first place and its last value.
using Document = nlohmann::ordered_json;

// An array index: digits with one optional leading '+', that fit in 64 bits.
std::optional<std::uint64_t> index_of(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  for (char c : segment)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t index = 0;
  const auto r = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  if (r.ec != std::errc{} || r.ptr != segment.data() + segment.size()) return std::nullopt;
  return index;
}

// Reads the whole document (every byte is checked as the library's reader checks it) but builds
// only the value that the path selects. A value on the path that a later duplicate key replaces
// loses whatever was selected under it, as the document's own reading keeps the last value. The
// opening bracket one level deeper than the limit is refused where the reader meets it.
class PathSelector {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Document>;
  using number_integer_t = Document::number_integer_t;
  using number_unsigned_t = Document::number_unsigned_t;
  using number_float_t = Document::number_float_t;
  using string_t = Document::string_t;
  using binary_t = Document::binary_t;

  explicit PathSelector(const std::vector<std::string>& segments) : segments_(segments) {
    indices_.reserve(segments.size());
    for (const std::string& s : segments) indices_.push_back(index_of(s));
  }

  bool null() { return capture_ ? capture_->null() : scalar(nullptr); }
  bool boolean(bool v) { return capture_ ? capture_->boolean(v) : scalar(v); }
  bool number_integer(number_integer_t v) { return capture_ ? capture_->number_integer(v) : scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return capture_ ? capture_->number_unsigned(v) : scalar(v); }
  bool number_float(number_float_t v, const string_t& s) { return capture_ ? capture_->number_float(v, s) : scalar(v); }
  bool string(string_t& v) { return capture_ ? capture_->string(v) : scalar(v); }
  bool binary(binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t n) { return container(false, n); }
  bool start_array(std::size_t n) { return container(true, n); }
  bool key(string_t& k) {
    if (capture_) return capture_->key(k);
    Frame& f = frames_.back();
    f.key_match = f.on_path && k == segments_[frames_.size() - 1];
    return true;
  }
  bool end_object() { return end(false); }
  bool end_array() { return end(true); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  // The selected value, or null when the path selected nothing.
  const Document* selected() const { return has_selected_ ? &selected_ : nullptr; }

 private:
  struct Frame {
    bool array;
    bool on_path;  // every segment up to this container's level matched
    bool key_match = false;
    std::uint64_t next = 0;
  };

  // Whether the value that starts now stands on the path.
  bool child_on_path() {
    if (frames_.empty()) return true;  // the document itself
    Frame& f = frames_.back();
    if (!f.array) {
      const bool match = f.key_match;
      f.key_match = false;
      return match;
    }
    const auto& index = indices_[frames_.size() - 1];
    const bool match = f.on_path && index && f.next == *index;
    ++f.next;
    return match;
  }

  template <class T>
  bool scalar(T&& v) {
    if (child_on_path()) {
      has_selected_ = frames_.size() == segments_.size();
      if (has_selected_) selected_ = Document(std::forward<T>(v));
    }
    return true;
  }

  bool container(bool array, std::size_t n) {
    if (++depth_ > kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    if (capture_) {
      ++capture_level_;
      return array ? capture_->start_array(n) : capture_->start_object(n);
    }
    const bool on_path = child_on_path();
    if (on_path) has_selected_ = false;  // this value replaces what its place held before
    if (on_path && frames_.size() == segments_.size()) {
      has_selected_ = true;
      selected_ = Document();
      capture_.emplace(selected_, false);
      capture_level_ = 1;
      return array ? capture_->start_array(n) : capture_->start_object(n);
    }
    frames_.push_back(Frame{array, on_path});
    return true;
  }

  bool end(bool array) {
    --depth_;
    if (capture_) {
      const bool ok = array ? capture_->end_array() : capture_->end_object();
      if (--capture_level_ == 0) capture_.reset();
      return ok;
    }
    frames_.pop_back();
    return true;
  }

  const std::vector<std::string>& segments_;
  std::vector<std::optional<std::uint64_t>> indices_;
  std::vector<Frame> frames_;
  std::optional<Dom> capture_;
  std::size_t capture_level_ = 0;
  std::size_t depth_ = 0;
  Document selected_;
  bool has_selected_ = false;
  std::string error_;
};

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
  if (!core::charge_work(text.size())) return core::status::kBudget;
  ret = core::Value::from_string(text);
  return core::status::kOk;
}

core::Status convert(const Document& v, std::string_view path, core::Value& ret) {
  if (v.is_null()) return fail("json::get: path not found: " + std::string(path));
  if (v.is_object()) return store_text(compact(v), ret);
  if (v.is_array()) {
    if (v.size() > core::current_limits().element_cap) return core::status::kSizeCap;
    if (!core::charge_work(0, kElementWeight * v.size())) return core::status::kBudget;
    core::ArrayObject elements;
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
  // Reading scans the whole document, far slower than a copy.
  if (!core::charge_work(kDocumentWeight * (args[0].as_string().size() + args[1].as_string().size())))
    return core::status::kBudget;
  try {
    const std::string text = value::utf8_lossy(args[0].as_string());
    const std::string path = value::utf8_lossy(args[1].as_string());

    // A path that cannot select anything by its form still needs a readable document.
    const auto segments = split_path(path);
    const std::vector<std::string> none;
    PathSelector selector(segments ? *segments : none);
    const bool read = Document::sax_parse(text.begin(), text.end(), &selector, nlohmann::json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
    if (!read) {
      return fail("json deserialization error: " +
                  (selector.error().empty() ? std::string("invalid document") : selector.error()));
    }
    const Document* selected = segments ? selector.selected() : nullptr;
    if (selected == nullptr) {
      // Goes to standard error, not to the log, in one write.
      const std::string line = "json::get: path not found: " + path + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      return kBad;
    }
    return convert(*selected, path, *ret);
  } catch (const std::bad_alloc&) {
    return core::status::kSizeCap;  // the run's memory budget, or the system's
  } catch (const std::exception& e) {
    return fail(std::string("json::get: ") + e.what());
  }
}

}  // namespace halang::stdimpl::json
