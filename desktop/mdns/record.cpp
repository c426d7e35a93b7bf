/*
 * Decodes a DNS message from its bytes and prints single records for log lines. One Cursor runs
 * through the whole read: read_message takes the header, skips the questions and passes the cursor
 * to read_section for the three record lists, where read_record reads the fixed fields and
 * read_data the part that depends on the type. Every step relies on the cursor standing just
 * behind what the step before consumed, and the first error ends the read. debug_text is separate
 * and works on a finished Record.
 */
#include "desktop/mdns/record.hpp"

#include <string_view>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "commons/json/json.hpp"

namespace hlvn::mdns::record {

namespace json = commons::json;

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;  // on the wire, the final zero byte included
constexpr std::string_view kSoaNote = "SOA record handling is not implemented";

// Unscoped, so that read_data can switch on the raw 16-bit number and types not listed here fall
// to its default case.
enum Type : std::uint16_t {
  kA = 1,
  kNS = 2,
  kCNAME = 5,
  kSOA = 6,
  kPTR = 12,
  kMX = 15,
  kTXT = 16,
  kAAAA = 28,
  kSRV = 33,
};

// Bounds-checked reading over the whole message; `pos` only moves forward within it.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  // Compares with the bytes left instead of adding n to pos_, which could overflow; the
  // subtraction cannot wrap while pos_ is at most the size.
  bool has(std::size_t n) const { return n <= bytes_.size() - pos_; }

  commons::Result<std::uint16_t> u16(std::string_view what) {
    if (!has(2)) return commons::err(fmt::format("message ends inside the {}", what));
    // Big-endian: the bytes 0x14 0xE9 give 0x14E9, that is 5353.
    const auto v = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  commons::Result<std::uint32_t> u32(std::string_view what) {
    if (!has(4)) return commons::err(fmt::format("message ends inside the {}", what));
    // Widened to unsigned 32 bits before the shift, since a byte of 0x80 or more moved up by 24 as
    // an int would reach the sign bit.
    const std::uint32_t v = (std::uint32_t{bytes_[pos_]} << 24) | (std::uint32_t{bytes_[pos_ + 1]} << 16) |
                            (std::uint32_t{bytes_[pos_ + 2]} << 8) | std::uint32_t{bytes_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  // Makes no check of its own: the caller must already know that n bytes are left, from has() or
  // from a checked record length.
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // A (possibly compressed) name starting here; `end` bounds the bytes the name itself may
  // occupy at this place (its labels and its first pointer), pointers may lead anywhere before.
  commons::Result<std::string> name(std::size_t end) {
    // Works on the local offset p and sets pos_ only on success. A lone zero byte, the root name,
    // gives an empty string.
    std::string text;
    std::size_t p = pos_;
    std::size_t after = 0;  // where reading goes on once the name is read
    std::size_t limit = 0;  // every pointer must lead below this offset
    bool jumped = false;
    // Counts the name as if uncompressed: "hub.local" comes to 1 + 4 + 6 = 11. Labels reached
    // through pointers count too, so a short message cannot unfold into an endless name.
    std::size_t wire = 1;  // the final zero byte
    while (true) {
      // Once a pointer has been followed, the name continues in another part of the message, where
      // the end of this record's data means nothing.
      const std::size_t bound = jumped ? bytes_.size() : end;
      if (p >= bound) return commons::err("name runs past the end of its data");
      const std::uint8_t b = bytes_[p];
      if (b == 0) {
        if (!jumped) after = p + 1;
        break;
      }
      if ((b & 0xC0) == 0xC0) {
        if (p + 1 >= bound) return commons::err("name runs past the end of its data");
        const std::size_t target = (std::size_t{b & 0x3Fu} << 8) | bytes_[p + 1];
        // The first pointer must lead below its own position, each later one below the previous
        // target. After a pointer from offset 40 to 12, the next may reach 11 at most, so the
        // targets keep falling and the loop ends.
        if (target >= (jumped ? limit : p)) return commons::err("compression pointer does not lead backwards");
        if (!jumped) after = p + 2;
        jumped = true;
        limit = target;
        p = target;
        continue;
      }
      // Both top bits set was handled above, so this catches 01 and 10. What remains has them
      // clear, which limits the length to 63.
      if ((b & 0xC0) != 0) return commons::err("label of an unsupported type or longer than 63 bytes");
      const std::size_t len = b;
      static_assert(kMaxLabel == 0x3F);
      // p is below bound here, so the subtraction cannot wrap.
      if (len > bound - p - 1) return commons::err("label runs past the end of its data");
      wire += 1 + len;
      if (wire > kMaxName) return commons::err("name longer than 255 bytes");
      if (!text.empty()) text.push_back('.');
      text.append(reinterpret_cast<const char*>(bytes_.data() + p + 1), len);
      p += 1 + len;
    }
    // Goes on behind the final zero byte, or behind the first pointer if there was one, and not
    // where the last label was found.
    pos_ = after;
    return base::utf8::lossy(text);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Expects `end` to lie within the message and not before the cursor, as read_record ensures. On
// success the cursor is at or before `end`, never past it.
commons::Result<RecordKind> read_data(Cursor& c, std::uint16_t type, std::size_t end) {
  const std::size_t length = end - c.pos();
  auto name_to_end = [&]() -> commons::Result<std::string> { return c.name(end); };
  switch (type) {
    case kA: {
      if (length != 4) return commons::err("A record data is not 4 bytes");
      auto s = c.take(4);
      return RecordKind(kind::A{boost::asio::ip::address_v4({s[0], s[1], s[2], s[3]})});
    }
    case kAAAA: {
      if (length != 16) return commons::err("AAAA record data is not 16 bytes");
      auto s = c.take(16);
      boost::asio::ip::address_v6::bytes_type raw{};
      for (std::size_t i = 0; i < 16; ++i) raw[i] = s[i];
      return RecordKind(kind::AAAA{boost::asio::ip::address_v6(raw)});
    }
    case kCNAME:
    case kNS:
    case kPTR: {
      auto n = name_to_end();
      if (!n) return commons::err(std::move(n).error());
      if (type == kCNAME) return RecordKind(kind::CNAME{std::move(*n)});
      if (type == kNS) return RecordKind(kind::NS{std::move(*n)});
      return RecordKind(kind::PTR{std::move(*n)});
    }
    case kMX: {
      if (length < 2) return commons::err("MX record data too short");
      kind::MX mx;
      // The length check above guarantees these two bytes, so value() cannot fail. Data of exactly
      // 2 bytes passes that check and is then refused by name(), which finds no room for a name.
      mx.preference = c.u16("MX preference").value();
      auto n = name_to_end();
      if (!n) return commons::err(std::move(n).error());
      mx.exchange = std::move(*n);
      return RecordKind(std::move(mx));
    }
    case kSRV: {
      if (length < 6) return commons::err("SRV record data too short");
      kind::SRV srv;
      srv.priority = c.u16("SRV priority").value();
      srv.weight = c.u16("SRV weight").value();
      srv.port = c.u16("SRV port").value();
      auto n = name_to_end();
      if (!n) return commons::err(std::move(n).error());
      srv.target = std::move(*n);
      return RecordKind(std::move(srv));
    }
    case kTXT: {
      kind::TXT txt;
      while (c.pos() < end) {
        const std::size_t len = c.take(1)[0];
        // The length byte is already consumed, so `end - c.pos()` is what remains for the string
        // itself. Zero is allowed and adds an empty string; a record without data yields no
        // strings.
        if (len > end - c.pos()) return commons::err("TXT string runs past its record");
        auto s = c.take(len);
        txt.texts.push_back(base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(s.data()), s.size())));
      }
      return RecordKind(std::move(txt));
    }
    case kSOA:
      c.take(length);
      return RecordKind(kind::Unimplemented{std::vector<std::uint8_t>(kSoaNote.begin(), kSoaNote.end())});
    default: {
      auto s = c.take(length);
      return RecordKind(kind::Unimplemented{std::vector<std::uint8_t>(s.begin(), s.end())});
    }
  }
}

commons::Result<Record> read_record(Cursor& c) {
  auto name = c.name(c.size());
  if (!name) return commons::err(std::move(name).error());
  auto type = c.u16("record type");
  if (!type) return commons::err(std::move(type).error());
  auto cls = c.u16("record class");
  if (!cls) return commons::err(std::move(cls).error());
  auto ttl = c.u32("record TTL");
  if (!ttl) return commons::err(std::move(ttl).error());
  auto length = c.u16("record data length");
  if (!length) return commons::err(std::move(length).error());
  if (!c.has(*length)) return commons::err("record data runs past the end of the message");
  // Drops the top bit before the range check: 0x8001 becomes 1, class IN. The check also makes the
  // later cast to RecordClass land on a declared enumerator.
  const std::uint16_t class_value = *cls & 0x7FFF;
  if (class_value < 1 || class_value > 4) return commons::err(fmt::format("unknown record class {}", class_value));
  const std::size_t end = c.pos() + *length;
  auto data = read_data(c, *type, end);
  if (!data) return commons::err(std::move(data).error());
  // A name that ends before the record's data does leaves the rest unread; go on after the data.
  c.take(end - c.pos());
  return Record{std::move(*name), static_cast<RecordClass>(class_value), *ttl, std::move(*data)};
}

commons::Status read_section(Cursor& c, std::uint16_t count, std::vector<Record>& out) {
  // The count is not trusted: nothing is reserved for it, and reading stops at the first record
  // that does not fit.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto r = read_record(c);
    if (!r) return commons::err(std::move(r).error());
    // Records read before a failure stay in `out`, but read_message then returns the error and
    // drops its whole Message.
    out.push_back(std::move(*r));
  }
  return {};
}

const char* class_name(RecordClass c) {
  switch (c) {
    case RecordClass::IN:
      return "IN";
    case RecordClass::CS:
      return "CS";
    case RecordClass::CH:
      return "CH";
    case RecordClass::HS:
      return "HS";
  }
  return "?";
}

// The kind's debug form: a tuple-like "A(...)" or "TXT([...])", or a struct-like "MX { ... }".
void append_kind(std::string& out, const RecordKind& k) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const auto wrapped = [&](std::string_view name, const auto& inner) {
          out.append(name);
          out += '(';
          json::append_debug(out, inner);
          out += ')';
        };
        if constexpr (std::is_same_v<T, kind::A>) {
          out += "A(" + v.address.to_string() + ")";
        } else if constexpr (std::is_same_v<T, kind::AAAA>) {
          out += "AAAA(" + v.address.to_string() + ")";
        } else if constexpr (std::is_same_v<T, kind::CNAME>) {
          wrapped("CNAME", v.name);
        } else if constexpr (std::is_same_v<T, kind::NS>) {
          wrapped("NS", v.name);
        } else if constexpr (std::is_same_v<T, kind::PTR>) {
          wrapped("PTR", v.name);
        } else if constexpr (std::is_same_v<T, kind::MX>) {
          json::DebugStruct(out, "MX").field("preference", v.preference).field("exchange", v.exchange).finish();
        } else if constexpr (std::is_same_v<T, kind::SRV>) {
          json::DebugStruct(out, "SRV")
              .field("priority", v.priority)
              .field("weight", v.weight)
              .field("port", v.port)
              .field("target", v.target)
              .finish();
        } else if constexpr (std::is_same_v<T, kind::TXT>) {
          wrapped("TXT", v.texts);
        } else {
          // Reached by every alternative not named above, today Unimplemented alone. A new kind in
          // the variant needs its own branch, or it is printed under this name or fails to
          // compile.
          wrapped("Unimplemented", v.data);
        }
      },
      k);
}

}  // namespace

std::string debug_text(const Record& r) {
  // Built first as finished text, so that raw() can insert it into the record's form as it stands.
  std::string kind;
  append_kind(kind, r.kind);
  std::string out;
  json::DebugStruct(out, "Record")
      .field("name", r.name)
      .raw("class", class_name(r.record_class))
      .field("ttl", r.ttl)
      .raw("kind", kind)
      .finish();
  return out;
}

commons::Result<Message> read_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return commons::err("message shorter than a DNS header");
  Cursor c(bytes);
  Message m;
  // The size check covers all six 16-bit header fields, 12 bytes, so none of these value() calls
  // can fail. The calls must keep the wire order.
  m.id = c.u16("header").value();
  m.flags = c.u16("header").value();
  const std::uint16_t questions = c.u16("header").value();
  const std::uint16_t answers = c.u16("header").value();
  const std::uint16_t authorities = c.u16("header").value();
  const std::uint16_t additionals = c.u16("header").value();
  // Questions are not stored, but each must be walked, since names vary in length and the answers
  // begin only after the last one. The 4 bytes are the question's type and class.
  for (std::uint32_t i = 0; i < questions; ++i) {
    auto name = c.name(c.size());
    if (!name) return commons::err(std::move(name).error());
    if (!c.has(4)) return commons::err("message ends inside a question");
    c.take(4);
  }
  if (auto s = read_section(c, answers, m.answers); !s) return commons::err(std::move(s).error());
  if (auto s = read_section(c, authorities, m.authorities); !s) return commons::err(std::move(s).error());
  if (auto s = read_section(c, additionals, m.additionals); !s) return commons::err(std::move(s).error());
  return m;
}

}  // namespace hlvn::mdns::record
