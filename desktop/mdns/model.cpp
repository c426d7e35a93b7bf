/*
 * Turns the resource records of a multicast DNS answer into one MdnsDevice and describes that
 * struct's JSON form. device_from_records walks the records once, a later match overwriting what
 * an earlier one set, and then asks device_id whether the collected text entries make the result a
 * hub.
 */
#include "desktop/mdns/model.hpp"

#include "commons/logger/log.hpp"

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

std::optional<std::string_view> device_id(const std::vector<std::string>& txt) {
  for (const auto& entry : txt) {
    // The view covers the whole entry, prefix included, and points into `txt`, so it is valid only
    // while that vector and its strings stay unchanged.
    if (entry.starts_with("did=")) return std::string_view(entry);
  }
  return std::nullopt;
}

commons::Result<MdnsDevice> device_from_records(std::span<const record::Record> records) {
  namespace kind = record::kind;
  MdnsDevice device;
  for (const auto& r : records) {
    if (const auto* a = std::get_if<kind::A>(&r.kind)) {
      device.address = Ipv4Address(a->address);
    } else if (const auto* srv = std::get_if<kind::SRV>(&r.kind)) {
      device.host = srv->target;
      device.port = srv->port;
    } else if (const auto* txt = std::get_if<kind::TXT>(&r.kind)) {
      device.txt = txt->texts;
    } else {
      commons::logger::debug("hlvn::mdns::model", "Other {}", record::debug_text(r));
    }
  }
  // Tested after the loop because a later TXT record replaces the entries of an earlier one.
  if (!device_id(device.txt)) return commons::err("no device id in TXT");
  return device;
}

}  // namespace hlvn::mdns::model
