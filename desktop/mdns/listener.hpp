#pragma once
// The discovery listener: at start-up it opens one multicast DNS socket per IPv4 interface
// address, sends the query for the hubs' service once from each, and starts a receiver per socket
// that reads the answers and the hubs' later announcements for the rest of the run.
//
// Sockets follow Linux: each is bound to the group (224.0.0.251:5353), joined to it on its
// interface only (and told not to receive the group's traffic of other interfaces), sends on that
// interface, and does not receive its own packets back. A failure on one interface is logged and
// the others go on. A receiver admits only datagrams from its interface's subnet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "commons/result.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/mdns/record.hpp"

namespace hlvn::mdns {
class MdnsRepository;
}

namespace hlvn::mdns::listener {

inline constexpr std::string_view kServiceName = "_halvane._tcp.local";
inline constexpr std::string_view kGroup = "224.0.0.251";
inline constexpr std::uint16_t kPort = 5353;
// Receive buffer: the largest datagram multicast DNS allows; a longer one is not evaluated.
inline constexpr std::size_t kReceiveBuffer = 9000;
inline constexpr std::size_t kMaxQuery = 512;

// One address of a network interface. IPv6 addresses are listed too (and passed over).
struct InterfaceAddress {
  std::string name;
  boost::asio::ip::address address;
  // The IPv4 netmask (0.0.0.0 for IPv6 entries).
  boost::asio::ip::address_v4 netmask;
};

// Where the listener learns the machine's interface addresses. Tests choose their own.
using InterfaceSource = std::function<commons::Result<std::vector<InterfaceAddress>>()>;

// Every address of every interface of the machine, in the order the system lists them.
commons::Result<std::vector<InterfaceAddress>> system_interfaces();

// The machine's addresses (as system_interfaces lists them) of the interfaces named in `names`
// only; none when `names` is empty.
InterfaceSource named_interfaces(std::vector<std::string> names);

struct ListenerOptions {
  // No source: no interface, so nothing is sent (what set-up gets unless the process entry gives
  // it the system's interfaces).
  InterfaceSource interfaces;
  // Period of the receivers' tick, which only logs.
  commons::runtime::Duration tick = std::chrono::seconds(5);
};

// The query message: ID 0, flags 0, one question for `name` (type PTR, class IN, unicast-response
// bit clear). Fails with "query too large" over 512 bytes, and on a label that is empty or over
// 63 bytes.
commons::Result<std::vector<std::uint8_t>> build_mdns_query(std::string_view name);

// A UDP socket on `executor` for the interface's IPv4 address, set up as described above. An
// IPv6 address fails with "expected IPv4". A failed bind is logged and the socket is kept unbound.
commons::Result<boost::asio::ip::udp::socket> bind_multicast_socket(commons::runtime::Executor executor,
                                                                    const InterfaceAddress& iface);

// The additional records of an answer to the query: nothing when no answer record is named
// exactly "_halvane._tcp.local"; an error text when the bytes are no DNS message.
commons::Result<std::optional<std::vector<record::Record>>> parse_mdns_response(std::span<const std::uint8_t> bytes);

// True when `source` lies in the subnet of the interface's IPv4 address.
bool in_subnet(const InterfaceAddress& iface, const boost::asio::ip::address& source);

// What a receiver does with one datagram from `source`: ignored when empty, from another subnet,
// not a DNS message or no answer to the query; "no device id in TXT" logged when the answer names
// no device; otherwise the hub goes to the repository.
void handle_datagram(const MdnsRepository& repo, const InterfaceAddress& iface, const boost::asio::ip::address& source,
                     std::span<const std::uint8_t> bytes);

// The one pass of discovery (see MdnsRepository::start_listener).
boost::asio::awaitable<void> mdns_listener_task(MdnsRepository repo, ListenerOptions options);

// Reads the socket until `stop` ends; logs "mDNS timed out" at every tick.
boost::asio::awaitable<void> mdns_receiver_task(boost::asio::ip::udp::socket socket, InterfaceAddress iface,
                                                MdnsRepository repo, commons::runtime::Receiver<std::monostate> stop,
                                                commons::runtime::Duration tick);

}  // namespace hlvn::mdns::listener
