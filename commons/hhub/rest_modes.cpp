/*
 * Reads and changes the hub's mode list over HTTPS with four coroutines that share one URL. Each
 * builds that URL from the caller's base with endpoint() and passes the Result on unopened, so a
 * bad base URL travels as an error value into the request helper. The read leaves the rest to
 * get_list, while the three changes go through call and reduce its outcome to success or error
 * with done.
 */
#include "commons/hhub/rest_modes.hpp"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> modes_url(const std::string& base) { return endpoint(base, {"v1", "modes"}); }

}  // namespace

asio::awaitable<Result<std::vector<OperationMode>, Error>> get_modes(std::string base_url, tls::TokenData token,
                                                                     std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<OperationMode>(std::move(client), modes_url(base_url), std::move(token));
}

asio::awaitable<Result<void, Error>> add_mode(std::string base_url, tls::TokenData token,
                                              std::shared_ptr<const tls::HttpsClient> client, body::NewGroup mode) {
  // The by-value parameter lives in the coroutine frame, so &mode stays valid while the request is
  // suspended.
  co_return done(co_await call(std::move(client), tls::Method::put, modes_url(base_url), token, &mode, 201));
}

asio::awaitable<Result<void, Error>> update_mode(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client, OperationMode mode) {
  co_return done(co_await call(std::move(client), tls::Method::patch, modes_url(base_url), token, &mode, 204));
}

asio::awaitable<Result<void, Error>> delete_mode(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client,
                                                 body::LogicConfigRef mode) {
  co_return done(co_await call(std::move(client), tls::Method::delete_, modes_url(base_url), token, &mode, 204));
}

}  // namespace commons::hhub::rest
