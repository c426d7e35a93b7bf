#pragma once
// One hub found on the local network by multicast DNS, as get_servers lists it and the "mdns"
// event carries it: {"host", "port", "address" (dotted decimal), "txt"}.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "desktop/mdns/record.hpp"

namespace hlvn::mdns::model {

// An IPv4 address whose JSON form is its dotted-decimal text.
class Ipv4Address {
 public:
  Ipv4Address() = default;
  explicit Ipv4Address(boost::asio::ip::address_v4 a) : address_(a) {}
  // Text that is no dotted-decimal address reads as 0.0.0.0.
  explicit Ipv4Address(std::string text);
  std::string str() const { return address_.to_string(); }
  boost::asio::ip::address_v4 address() const noexcept { return address_; }
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;

 private:
  boost::asio::ip::address_v4 address_{};
};

struct MdnsDevice {
  std::string host;
  std::uint16_t port = 0;
  Ipv4Address address;
  std::vector<std::string> txt;
  friend bool operator==(const MdnsDevice&, const MdnsDevice&) = default;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<MdnsDevice>);

// The hub's device id entry: the first text entry that begins with "did=". It both admits a hub
// and tells two hubs apart (the whole entry is compared).
std::optional<std::string_view> device_id(const std::vector<std::string>& txt);

// The hub that the additional records of an answer describe: the last A record gives the
// address, the last SRV record the host and port, the last TXT record the text entries; other
// records are logged (debug) and passed over. Fails with "no device id in TXT".
commons::Result<MdnsDevice> device_from_records(std::span<const record::Record> records);

}  // namespace hlvn::mdns::model

template <>
struct commons::json::Codec<hlvn::mdns::model::Ipv4Address>
    : commons::json::StringWrapper<hlvn::mdns::model::Ipv4Address, "Ipv4Address"> {};
