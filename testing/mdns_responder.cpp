/*
 * Writes DNS messages byte by byte and exchanges them over a multicast UDP socket. The name and
 * data writers produce encoded parts, record wraps them with type, class and length, and message
 * puts the header with its counts in front; hub_answer shows the whole path. Responder::start sets
 * up the socket and hands the descriptor to the object, whose destructor closes it.
 */
#include "testing/mdns_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace halvane::testing::dns {

// DNS integers go high byte first: 0x1234 is written as 12 34.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// "hub-1.local" becomes 5, "hub-1", 5, "local", 0, which is 13 bytes. An empty string gives just
// the zero byte, the root name, and one trailing dot changes nothing. Labels must be 1 to 63 bytes
// long, because the top two bits of a length byte mark a pointer.
Bytes name(std::string_view dotted) {
  Bytes out;
  while (!dotted.empty()) {
    auto dot = dotted.find('.');
    auto label = dotted.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  out.push_back(0);
  return out;
}

// The two top bits flag a pointer and the other 14 hold the offset from the start of the message,
// so the offset must be below 0x4000. Offset 12, just past the header, gives C0 0C.
Bytes pointer(std::uint16_t offset) {
  return {static_cast<std::uint8_t>(0xC0 | (offset >> 8)), static_cast<std::uint8_t>(offset)};
}

// The owner is already encoded, so it can come from name or from pointer.
Bytes record(const Bytes& owner, std::uint16_t type, const Bytes& data, std::uint16_t cls) {
  Bytes out = owner;
  put16(out, type);
  put16(out, cls);
  put32(out, 120);
  put16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes a_data(std::string_view dotted_quad) {
  in_addr a{};
  ::inet_pton(AF_INET, std::string(dotted_quad).c_str(), &a);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  return Bytes(p, p + 4);
}

Bytes srv_data(std::uint16_t port, const Bytes& target) {
  Bytes out;
  // Priority and weight, both zero, come before the port.
  put16(out, 0);
  put16(out, 0);
  put16(out, port);
  out.insert(out.end(), target.begin(), target.end());
  return out;
}

Bytes txt_data(const std::vector<std::string>& texts) {
  Bytes out;
  for (const auto& t : texts) {
    // One length byte per text limits each to 255 bytes; an empty text is a single zero byte.
    out.push_back(static_cast<std::uint8_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

Bytes message(const std::vector<Bytes>& answers, const std::vector<Bytes>& additionals,
              const std::vector<Bytes>& questions, std::uint16_t flags) {
  Bytes out;
  put16(out, 0);
  put16(out, flags);
  put16(out, static_cast<std::uint16_t>(questions.size()));
  put16(out, static_cast<std::uint16_t>(answers.size()));
  // No authority records are written, so their count is zero.
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(additionals.size()));
  // The sections must follow the order of the counts in the header, since a reader tells them
  // apart only by counting.
  for (const auto* section : {&questions, &answers, &additionals}) {
    for (const auto& r : *section) out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes hub_answer(const Hub& hub) {
  const std::string instance = hub.instance + "._halvane._tcp.local";
  // The PTR record keeps the plain class because several hubs share that name. The others belong
  // to one hub and carry the cache-flush bit, so their class is 0x8001.
  return message({record(name("_halvane._tcp.local"), PTR, name(instance))},
                 {record(name(instance), SRV, srv_data(hub.port, name(hub.host)), kIn | kCacheFlush),
                  record(name(instance), TXT, txt_data(hub.txt), kIn | kCacheFlush),
                  record(name(hub.host), A, a_data(hub.address), kIn | kCacheFlush)});
}

commons::Result<std::unique_ptr<Responder>> Responder::start(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return commons::err(std::string("socket: ") + std::strerror(errno));
  auto fail = [fd](const char* what) -> commons::Result<std::unique_ptr<Responder>> {
    // The error text is taken before close, which may change errno.
    std::string text = std::string(what) + ": " + std::strerror(errno);
    ::close(fd);
    return commons::err(std::move(text));
  };
  in_addr iface{};
  ::inet_pton(AF_INET, address.c_str(), &iface);
  ip_mreq mreq{};
  ::inet_pton(AF_INET, "224.0.0.251", &mreq.imr_multiaddr);
  mreq.imr_interface = iface;
  const int on = 1, off = 0;
  // Must be set before bind, so that the port can be shared with another socket that also allows
  // it.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("SO_REUSEADDR");
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return fail("IP_ADD_MEMBERSHIP");
  // Without this, Linux also delivers datagrams for groups that other sockets on the host have
  // joined.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) return fail("IP_MULTICAST_ALL");
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) return fail("IP_MULTICAST_IF");
  const unsigned char no_loop = 0;
  // Keeps the responder's own datagrams from being looped back to this host.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &no_loop, sizeof no_loop) != 0) return fail("IP_MULTICAST_LOOP");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(5353);
  // Binding to the group address instead of the wildcard leaves out datagrams sent to the host's
  // unicast address.
  at.sin_addr = mreq.imr_multiaddr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("bind");
  return std::unique_ptr<Responder>(new Responder(fd));
}

Responder::~Responder() { ::close(fd_); }

std::optional<Datagram> Responder::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both give nothing; a negative timeout waits without limit.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Bytes buffer(9000);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  // An empty datagram still counts as received and gives empty bytes; one longer than 9000 bytes
  // is cut to the buffer.
  buffer.resize(static_cast<std::size_t>(n));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return Datagram{std::string(text) + ":" + std::to_string(ntohs(from.sin_port)), std::move(buffer)};
}

bool Responder::send(const Bytes& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  ::inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace halvane::testing::dns
