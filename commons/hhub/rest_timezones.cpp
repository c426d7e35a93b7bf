#include "commons/hhub/rest_timezones.hpp"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> timezones_url(const std::string& base) { return endpoint(base, {"v1", "timezones"}); }

}  // namespace

asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<Timezone>(std::move(client), timezones_url(base_url), std::move(token));
}

}  // namespace commons::hhub::rest
