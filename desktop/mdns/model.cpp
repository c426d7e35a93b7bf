#include "desktop/mdns/model.hpp"

namespace hlvn::mdns::model {

namespace json = commons::json;

Ipv4Address::Ipv4Address(std::string text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v4(text, ec);
  if (!ec) address_ = a;
}

const json::RecordDesc& json_record(json::Tag<MdnsDevice>) {
  static const json::RecordDesc d = json::record<MdnsDevice>("MdnsDevice")
                                        .field("host", &MdnsDevice::host)
                                        .field("port", &MdnsDevice::port)
                                        .field("address", &MdnsDevice::address)
                                        .field("txt", &MdnsDevice::txt);
  return d;
}

}  // namespace hlvn::mdns::model
