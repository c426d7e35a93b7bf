/*
 * Sends the hub's per-module requests: each coroutine puts the module id into the URL path, passes
 * the URL Result straight to call, and turns the outcome into plain success or error through done.
 * Bodies are passed by pointer to objects held in the coroutine frame, which lives on while the
 * request is awaited. update_module takes the base URL first, while the other four take the client
 * first, so check the argument order when adding a caller.
 */
#include "commons/hhub/rest_modules.hpp"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> module_url(const std::string& base, const std::string& id) {
  // The id is encoded as one segment, so "a/b" becomes "a%2Fb"; an empty id, "." or ".." turns the
  // whole URL into an error.
  return endpoint(base, {"v1", "modules", id});
}

Result<std::string> module_part_url(const std::string& base, const std::string& id, std::string_view part) {
  return endpoint(base, {"v1", "modules", id, part});
}

Result<std::string> locate_url(const std::string& base, const std::string& id) {
  // The id follows "locate" directly here, not "modules" as in the other paths.
  return endpoint(base, {"v1", "locate", id});
}

}  // namespace

asio::awaitable<Result<void, Error>> update_module(std::string base_url, tls::TokenData token,
                                                   std::shared_ptr<const tls::HttpsClient> client,
                                                   std::string module_id, body::ModulePatch patch) {
  co_return done(
      co_await call(std::move(client), tls::Method::patch, module_url(base_url, module_id), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> write_register(std::shared_ptr<const tls::HttpsClient> client,
                                                    std::string base_url, tls::TokenData token, std::string module_id,
                                                    std::uint8_t index, std::int64_t value) {
  // A named local is needed because call gets its address and uses it across a suspension.
  const body::RegisterWrite write{index, value};
  co_return done(co_await call(std::move(client), tls::Method::patch, module_part_url(base_url, module_id, "registers"),
                               token, &write, Success(200, 204)));
}

asio::awaitable<Result<void, Error>> write_config(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                  tls::TokenData token, std::string module_id, std::uint8_t key,
                                                  std::optional<std::int64_t> value) {
  const body::ConfigWrite write{key, value};
  co_return done(co_await call(std::move(client), tls::Method::patch, module_part_url(base_url, module_id, "configs"),
                               token, &write, 204));
}

asio::awaitable<Result<void, Error>> reboot_module(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                   tls::TokenData token, std::string module_id) {
  // The cast gives the null pointer a body type, which a bare nullptr does not carry.
  co_return done(co_await call(std::move(client), tls::Method::post, module_part_url(base_url, module_id, "reboot"),
                               token, static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> locate_module(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                   tls::TokenData token, std::string module_id) {
  co_return done(co_await call(std::move(client), tls::Method::post, locate_url(base_url, module_id), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

}  // namespace commons::hhub::rest
