#include "commons/modules/timezones.hpp"

#include "commons/hhub/rest.hpp"

namespace commons::modules::timezones {

const json::RecordDesc& json_record(json::Tag<Timezone>) {
  using R = Timezone;
  static const json::RecordDesc d = json::record<R>("Timezone").field("i", &R::i).field("n", &R::n);
  return d;
}

boost::asio::awaitable<Result<std::vector<Timezone>, TimezoneService::Error>> TimezoneService::get_timezones(
    std::string url, tls::TokenData token, Client client) {
  auto hub = token.hhub_id;
  co_return co_await timezones_.get_or_fetch(std::move(hub),
                                             [&] { return hhub::rest::get_timezones(url, token, client); });
}

}  // namespace commons::modules::timezones
