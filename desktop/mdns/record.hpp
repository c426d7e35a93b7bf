#pragma once
// DNS messages as multicast DNS carries them: a reader of the wire format (RFC 1035) that checks
// every length and offset against the message it reads, and the resource records it yields.
//
//   auto m = read_message(bytes);     // Result<Message>: a malformed message is an error text
//   for (const Record& r : m->additionals) ...
//
// The reader never reads outside the bytes it is given, follows a compression pointer only to an
// offset before every pointer followed so far for that name (so no name can loop), refuses labels
// over 63 bytes and names over 255, and takes no section count on trust.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "commons/result.hpp"

namespace hlvn::mdns::record {

// The record class, without the top bit of its field (the multicast DNS cache-flush bit).
enum class RecordClass : std::uint16_t { IN = 1, CS = 2, CH = 3, HS = 4 };

namespace kind {
struct A {
  boost::asio::ip::address_v4 address;
  friend bool operator==(const A&, const A&) = default;
};
struct AAAA {
  boost::asio::ip::address_v6 address;
  friend bool operator==(const AAAA&, const AAAA&) = default;
};
struct CNAME {
  std::string name;
  friend bool operator==(const CNAME&, const CNAME&) = default;
};
struct MX {
  std::uint16_t preference = 0;
  std::string exchange;
  friend bool operator==(const MX&, const MX&) = default;
};
struct NS {
  std::string name;
  friend bool operator==(const NS&, const NS&) = default;
};
struct SRV {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
  friend bool operator==(const SRV&, const SRV&) = default;
};
// Each character string of the record, as UTF-8 (invalid sequences replaced by U+FFFD).
struct TXT {
  std::vector<std::string> texts;
  friend bool operator==(const TXT&, const TXT&) = default;
};
struct PTR {
  std::string name;
  friend bool operator==(const PTR&, const PTR&) = default;
};
// SOA (its data replaced by a note that it is not handled) and every type not listed above (its
// raw data).
struct Unimplemented {
  std::vector<std::uint8_t> data;
  friend bool operator==(const Unimplemented&, const Unimplemented&) = default;
};
}  // namespace kind

using RecordKind = std::variant<kind::A, kind::AAAA, kind::CNAME, kind::MX, kind::NS, kind::SRV, kind::TXT, kind::PTR,
                                kind::Unimplemented>;

struct Record {
  // Owner name: the labels joined by "." without a final dot, as UTF-8 (invalid sequences
  // replaced by U+FFFD).
  std::string name;
  RecordClass record_class = RecordClass::IN;
  std::uint32_t ttl = 0;
  RecordKind kind;
  friend bool operator==(const Record&, const Record&) = default;
};

// The debug form used in log lines, e.g.
// Record { name: "hub-1.local", class: IN, ttl: 120, kind: A(192.168.1.20) }
std::string debug_text(const Record& r);

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
};

// Reads a whole DNS message. Fails on a truncated header or section, a name that is malformed
// (label over 63 bytes, name over 255, a pointer forward, onto itself or out of the message, an
// unknown label type), record data that does not fit its length, or a class outside IN, CS, CH
// and HS. Bytes after the last record are ignored.
commons::Result<Message> read_message(std::span<const std::uint8_t> bytes);

}  // namespace hlvn::mdns::record
