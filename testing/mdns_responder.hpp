#pragma once
// Multicast DNS as hubs speak it, for tests: answers written field by field (nothing here comes
// from the studio's own reader or query builder), and a responder that listens on one interface
// of a network namespace the test made and records every datagram it receives.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.hpp"

namespace halvane::testing::dns {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v);
void put32(Bytes& b, std::uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);

// Uncompressed name: each label with its length byte, then the zero byte.
Bytes name(std::string_view dotted);
// A compression pointer to `offset`.
Bytes pointer(std::uint16_t offset);

enum Type : std::uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33 };
constexpr std::uint16_t kIn = 1;
constexpr std::uint16_t kCacheFlush = 0x8000;

// One resource record: owner, type, class, TTL 120, data length, data.
Bytes record(const Bytes& owner, std::uint16_t type, const Bytes& data, std::uint16_t cls = kIn);
Bytes a_data(std::string_view dotted_quad);
Bytes srv_data(std::uint16_t port, const Bytes& target);
Bytes txt_data(const std::vector<std::string>& texts);

// A message (by default a response, flags 0x8400) with the records given and their counts.
// Questions are written as raw bytes.
Bytes message(const std::vector<Bytes>& answers, const std::vector<Bytes>& additionals = {},
              const std::vector<Bytes>& questions = {}, std::uint16_t flags = 0x8400);

// What a hub announces: the PTR answer for "_halvane._tcp.local" and, as additional records,
// its SRV (host, port), TXT and A records.
struct Hub {
  std::string instance;  // "hub-1"
  std::string host;      // "hub-1.local"
  std::uint16_t port = 443;
  std::string address;  // "192.168.1.20"
  std::vector<std::string> txt;
};
Bytes hub_answer(const Hub& hub);

struct Datagram {
  std::string from;  // "address:port"
  Bytes bytes;
};

// Listens on 224.0.0.251:5353, joined on the interface with `address` only, and sends to the
// group from there. For use inside a test's own network namespace only.
class Responder {
 public:
  static commons::Result<std::unique_ptr<Responder>> start(const std::string& address);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // The next datagram, or nothing when none arrives in time.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);
  // Sends to the group; false when the system refused.
  bool send(const Bytes& bytes);

 private:
  explicit Responder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace halvane::testing::dns
