/*
 * Finds hubs by multicast DNS. `mdns_listener_task` lists the interface addresses, binds a socket
 * for each usable one, sends the query and passes the socket to the repository, which spawns
 * `mdns_receiver_task` for it. Each receiver feeds its datagrams to `handle_datagram`, which
 * filters by subnet, parses the message, builds a device and adds it to the repository. The
 * repository is the state the receivers share; a socket belongs to one task at a time and moves
 * from the listener to its receiver.
 */
#include "desktop/mdns/listener.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/logger/log.hpp"
#include "commons/runtime/select.hpp"
#include "desktop/mdns/mdns.hpp"

namespace hlvn::mdns::listener {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::string_view kTarget = "hlvn::mdns::listener";
constexpr std::string_view kMdnsTarget = "hlvn::mdns";

asio::ip::address_v4 group() { return asio::ip::make_address_v4(std::string(kGroup)); }

std::string endpoint_text(const udp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

commons::Result<std::vector<InterfaceAddress>> system_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return commons::err(std::string("cannot list the network interfaces: ") + std::strerror(errno));
  // Takes ownership at once, so the system's list is freed on every way out, including an
  // exception while `out` grows.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // The system may list an interface without an address; reading its family would dereference
    // null.
    if (a->ifa_addr == nullptr) continue;
    InterfaceAddress entry;
    entry.name = a->ifa_name ? a->ifa_name : "";
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      // The system stores the address in network byte order, while `address_v4` takes a host-order
      // number, hence `ntohl`.
      entry.address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
      if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET) {
        entry.netmask =
            asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
      }
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      asio::ip::address_v6::bytes_type raw{};
      std::memcpy(raw.data(), &in6->sin6_addr, raw.size());
      // The scope id is kept because a link-local IPv6 address is ambiguous without its interface.
      entry.address = asio::ip::address_v6(raw, in6->sin6_scope_id);
    } else {
      // Other families, such as link-layer entries, carry no IP address and are left out.
      continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

InterfaceSource named_interfaces(std::vector<std::string> names) {
  // The names are moved into the returned function, and the system is asked anew at each call, so
  // a call sees the interfaces as they are then. An interface with several addresses yields
  // several entries.
  return [names = std::move(names)]() -> commons::Result<std::vector<InterfaceAddress>> {
    auto all = system_interfaces();
    if (!all) return all;
    std::vector<InterfaceAddress> chosen;
    for (auto& iface : *all) {
      if (std::find(names.begin(), names.end(), iface.name) != names.end()) chosen.push_back(std::move(iface));
    }
    return chosen;
  };
}

commons::Result<std::vector<std::uint8_t>> build_mdns_query(std::string_view name) {
  // Header: ID 0, flags 0, QDCOUNT 1, no other records.
  std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  // Uses `<=` so that an empty name or a trailing dot still gives one last, empty label, which is
  // refused below. After the final label `start` is the size plus one, which ends the loop.
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const auto label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return commons::err("invalid service name");
    // Each label is written as a length byte and its text: "_tcp" becomes 4 and four characters.
    // For "_halvane._tcp.local" the labels take 9 + 5 + 6 = 20 bytes, so with the 12-byte header
    // and 5 closing bytes the query has 37.
    q.push_back(static_cast<std::uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    if (q.size() > kMaxQuery) return commons::err("query too large");
    start = dot + 1;
  }
  // End of name, QTYPE 12 (PTR), QCLASS 1 (IN) with the unicast-response bit clear.
  for (std::uint8_t b : {0, 0, 12, 0, 1}) q.push_back(b);
  // Checked again because the five closing bytes can push a name that passed the check in the loop
  // over the limit.
  if (q.size() > kMaxQuery) return commons::err("query too large");
  return q;
}

commons::Result<udp::socket> bind_multicast_socket(commons::runtime::Executor executor, const InterfaceAddress& iface) {
  if (!iface.address.is_v4()) return commons::err("expected IPv4");
  const auto address = iface.address.to_v4();
  udp::socket socket(std::move(executor));
  boost::system::error_code ec;
  // Copies the message out of `ec` first and closes with a separate error code, so the reported
  // text is that of the step that failed.
  auto failed = [&]() -> commons::Result<udp::socket> {
    std::string text = ec.message();
    boost::system::error_code ignored;
    socket.close(ignored);
    return commons::err(std::move(text));
  };
  if (socket.open(udp::v4(), ec)) return failed();
  // Must be set before the bind, so that the port can be shared with other multicast DNS programs
  // and with the sockets of the other interfaces.
  if (socket.set_option(udp::socket::reuse_address(true), ec)) return failed();
  if (socket.non_blocking(true, ec)) return failed();
  // Naming the local address ties the membership to this interface; otherwise the system would
  // choose one.
  if (socket.set_option(asio::ip::multicast::join_group(group(), address), ec)) return failed();
  // Linux hands a socket bound to the group the group's traffic of every interface unless told
  // to keep to the memberships of the socket itself.
  const int all = 0;
  if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) != 0) {
    // `setsockopt` reports through `errno`, which is put into `ec` so that `failed` can read it
    // like the other errors.
    ec.assign(errno, boost::system::system_category());
    return failed();
  }
  if (socket.set_option(asio::ip::multicast::outbound_interface(address), ec)) return failed();
  if (socket.set_option(asio::ip::multicast::enable_loopback(false), ec)) return failed();
  const udp::endpoint at(group(), kPort);
  if (socket.bind(at, ec)) {
    commons::logger::error(kMdnsTarget, "failed to bind to: {}. {}", endpoint_text(at), ec.message());
  }
  return socket;
}

commons::Result<std::optional<std::vector<record::Record>>> parse_mdns_response(std::span<const std::uint8_t> bytes) {
  auto message = record::read_message(bytes);
  if (!message) return commons::err(std::move(message).error());
  bool answered = false;
  for (const auto& r : message->answers) {
    // One matching answer is enough; the details of the hub are then taken from the additional
    // records, not from the answers.
    if (r.name == kServiceName) {
      answered = true;
      break;
    }
  }
  // An empty optional is a success that means "not our service", kept apart from the error of an
  // unreadable message.
  if (!answered) return std::optional<std::vector<record::Record>>();
  return std::optional<std::vector<record::Record>>(std::move(message->additionals));
}

bool in_subnet(const InterfaceAddress& iface, const asio::ip::address& source) {
  if (!iface.address.is_v4() || !source.is_v4()) return false;
  const auto mask = iface.netmask.to_uint();
  return (source.to_v4().to_uint() & mask) == (iface.address.to_v4().to_uint() & mask);
}

void handle_datagram(const MdnsRepository& repo, const InterfaceAddress& iface, const asio::ip::address& source,
                     std::span<const std::uint8_t> bytes) {
  // Runs before parsing, so bytes from another subnet never reach the message reader.
  if (bytes.empty() || !in_subnet(iface, source)) return;
  auto records = parse_mdns_response(bytes);
  // Foreign and unreadable messages are passed over in silence, since the group carries the
  // traffic of other services too.
  if (!records || !records->has_value()) return;
  auto device = model::device_from_records(**records);
  if (!device) {
    commons::logger::error(kTarget, "{}", device.error());
    return;
  }
  // Repeated announcements are expected; `add` ignores a hub that is already listed, so its result
  // is not needed.
  repo.add(*device);
}

namespace {

// The receiver's tick, on its own so that a tick never races a datagram: logs until `stop` ends.
asio::awaitable<void> tick_task(commons::runtime::Receiver<std::monostate> stop, commons::runtime::Duration period) {
  commons::runtime::Interval ticks(co_await asio::this_coro::executor, period);
  while (true) {
    auto event = co_await commons::runtime::select(stop, ticks.tick());
    // Index 0 is the stop, listed first in the select.
    if (event.index() == 0) break;
    commons::logger::debug(kTarget, "mDNS timed out");
  }
}

}  // namespace

asio::awaitable<void> mdns_receiver_task(udp::socket socket, InterfaceAddress iface, MdnsRepository repo,
                                         commons::runtime::Receiver<std::monostate> stop,
                                         commons::runtime::Duration tick) {
  auto executor = co_await asio::this_coro::executor;
  // This second channel belongs to the receiver alone: it ends the ticker on every way out of the
  // loop, also when a socket error and not `stop` was the cause.
  auto [ticks_stop, ticks_stopped] = commons::runtime::channel<std::monostate>(1);
  auto ticker = commons::runtime::spawn(executor, tick_task(std::move(ticks_stopped), tick));
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  // Only the log text depends on `ec`; a socket without a readable local address still goes on to
  // the loop.
  commons::logger::debug(kTarget, "Listening on {}",
                         ec ? "Err(" + ec.message() + ")" : "Ok(" + endpoint_text(local) + ")");
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  udp::endpoint from;
  while (true) {
    // Only the stop may cancel a receive (a datagram it had taken is of no use then).
    // MSG_TRUNC: the datagram's real length is reported, so a longer one is recognised.
    auto event = co_await commons::runtime::select(
        stop, socket.async_receive_from(asio::buffer(buffer), from, MSG_TRUNC, asio::as_tuple(asio::use_awaitable)));
    if (event.index() == 0) break;
    auto [error, size] = std::get<1>(event);
    // These errors mean the socket is closed or its operation cancelled, so another receive would
    // fail again at once.
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) break;
    if (error) {
      commons::logger::error(kTarget, "mDNS error: {}", error.message());
      // Other errors are taken as passing, and the same socket is read again.
      continue;
    }
    // The real length may exceed what was stored: a datagram of 9001 bytes reports 9001 while the
    // buffer holds 9000. Dropping it here also keeps the span below inside the buffer.
    if (size > buffer.size()) continue;
    handle_datagram(repo, iface, from.address(), std::span<const std::uint8_t>(buffer.data(), size));
  }
  socket.close(ec);
  // Dropping the sender ends the ticker and must come before the join, which would otherwise wait
  // forever. After the join no part of this receiver is still running.
  ticks_stop.reset();
  co_await ticker.join();
}

asio::awaitable<void> mdns_listener_task(MdnsRepository repo, ListenerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  // Calling an empty `std::function` would throw, so a missing source is turned into an empty
  // list.
  auto listed = options.interfaces ? options.interfaces() : commons::Result<std::vector<InterfaceAddress>>({});
  if (!listed) {
    commons::logger::error(kTarget, "mDNS listener error: {}", listed.error());
    co_return;
  }
  auto query = build_mdns_query(kServiceName);
  if (!query) {
    commons::logger::error(kTarget, "mDNS listener error: {}", query.error());
    co_return;
  }
  std::vector<std::pair<udp::socket, InterfaceAddress>> sockets;
  for (const auto& iface : *listed) {
    // Loopback addresses (127.x.x.x) are skipped along with IPv6, as no other machine can be
    // reached through them.
    if (!iface.address.is_v4() || iface.address.to_v4().to_bytes()[0] == 127) continue;
    auto socket = bind_multicast_socket(executor, iface);
    if (!socket) {
      // One interface that cannot take part does not stop discovery on the others.
      commons::logger::error(kTarget, "mDNS listener error: {} ({}): {}", iface.address.to_string(), iface.name,
                             socket.error());
      continue;
    }
    // The sockets are all set up before the first send, so the references taken in the loop below
    // are not invalidated by growth of the vector.
    sockets.emplace_back(std::move(*socket), iface);
  }
  const udp::endpoint to(group(), kPort);
  for (auto& [socket, iface] : sockets) {
    // A failed send is not logged; the receiver still hears the hubs' own announcements.
    co_await socket.async_send_to(asio::buffer(*query), to, asio::as_tuple(asio::use_awaitable));
    // The socket is moved only after its send has completed. False means discovery was stopped:
    // the task ends, and the sockets not yet handed over are closed as the vector is destroyed.
    if (!repo.start_receiver(executor, std::move(socket), iface, options.tick)) co_return;
  }
}

}  // namespace hlvn::mdns::listener
