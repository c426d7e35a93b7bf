/*
 * Lists, adds, changes and deletes the hub's schedules with coroutines that share one URL and
 * differ in HTTP method, body and expected status. The URL is built as a Result and handed on
 * unchecked, so a base URL that does not parse reaches the request helper as an error value.
 * Parameters are taken by value because a coroutine may outlive the caller's arguments; the frame
 * then owns them until the request ends.
 */
#include "commons/hhub/rest_schedules.hpp"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> schedules_url(const std::string& base) { return endpoint(base, {"v1", "schedules"}); }

}  // namespace

asio::awaitable<Result<std::vector<Schedule>, Error>> get_schedules(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<Schedule>(std::move(client), schedules_url(base_url), std::move(token));
}

asio::awaitable<Result<void, Error>> add_schedule(std::string base_url, tls::TokenData token,
                                                  std::shared_ptr<const tls::HttpsClient> client,
                                                  body::NewSchedule schedule) {
  co_return done(co_await call(std::move(client), tls::Method::put, schedules_url(base_url), token, &schedule, 201));
}

asio::awaitable<Result<void, Error>> update_schedule(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     Schedule schedule) {
  // The body has the same type that get_schedules returns, so a listed record can be edited and
  // sent back.
  co_return done(co_await call(std::move(client), tls::Method::patch, schedules_url(base_url), token, &schedule, 204));
}

asio::awaitable<Result<void, Error>> delete_schedule(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     body::LogicConfigRef schedule) {
  co_return done(
      co_await call(std::move(client), tls::Method::delete_, schedules_url(base_url), token, &schedule, 204));
}

}  // namespace commons::hhub::rest
