#include "commons/hhub/rest.hpp"

// GCC 12 reports a mismatched operator delete inside Asio's coroutine frames; a known false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

Result<void, Error> done(Result<tls::HttpResponse, Error> reply) {
  if (!reply) return err(std::move(reply).error());
  return {};
}

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> user_url(const std::string& base, const std::string& name) {
  return endpoint(base, {"v1", "iam", "users", name});
}
Result<std::string> groups_url(const std::string& base) { return endpoint(base, {"v1", "iam", "groups"}); }
Result<std::string> module_url(const std::string& base, const std::string& id) {
  return endpoint(base, {"v1", "modules", id});
}
Result<std::string> module_part_url(const std::string& base, const std::string& id, std::string_view part) {
  return endpoint(base, {"v1", "modules", id, part});
}
Result<std::string> locate_url(const std::string& base, const std::string& id) {
  return endpoint(base, {"v1", "locate", id});
}
Result<std::string> modes_url(const std::string& base) { return endpoint(base, {"v1", "modes"}); }
Result<std::string> schedules_url(const std::string& base) { return endpoint(base, {"v1", "schedules"}); }
Result<std::string> timezones_url(const std::string& base) { return endpoint(base, {"v1", "timezones"}); }

// GET of a list: a 200 reply's body read as a JSON array of records.
template <class T>
asio::awaitable<Result<std::vector<T>, Error>> get_list(std::shared_ptr<const tls::HttpsClient> client,
                                                        Result<std::string> url, tls::TokenData token) {
  auto reply = co_await call(std::move(client), tls::Method::get, std::move(url), token,
                             static_cast<const NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto items = json::from_text<std::vector<T>>(reply->body);
  if (!items) co_return err(Error::other(std::string(kDecodeError)));
  co_return std::move(items).value();
}

}  // namespace

Error read_problem(tls::HttpResponse reply) {
  auto parsed = problem::parse_problem_details(reply.body);
  if (!parsed) return Error::other(std::string(kDecodeError));
  return Error::problem(std::move(parsed).value());
}

Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, Success success) {
  if (!reply) return err(Error::from_failure(reply.error()));
  if (!success.accepts(reply->status)) return err(read_problem(std::move(reply).value()));
  return std::move(reply).value();
}

asio::awaitable<Result<void, Error>> update_user(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client,
                                                 std::string user_name, body::UserPatch patch) {
  co_return done(co_await call(std::move(client), tls::Method::patch,
                               user_url(base_url, user_name), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> update_group(std::string base_url, tls::TokenData token,
                                                  std::shared_ptr<const tls::HttpsClient> client,
                                                  body::GroupPatch patch) {
  co_return done(co_await call(std::move(client), tls::Method::patch, groups_url(base_url),
                               token, &patch, 204));
}

asio::awaitable<Result<void, Error>> update_module(std::string base_url, tls::TokenData token,
                                                   std::shared_ptr<const tls::HttpsClient> client,
                                                   std::string module_id, body::ModulePatch patch) {
  co_return done(co_await call(std::move(client), tls::Method::patch,
                               module_url(base_url, module_id), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> write_register(std::shared_ptr<const tls::HttpsClient> client,
                                                    std::string base_url, tls::TokenData token,
                                                    std::string module_id, std::uint8_t index, std::int64_t value) {
  const body::RegisterWrite write{index, value};
  co_return done(co_await call(std::move(client), tls::Method::patch,
                               module_part_url(base_url, module_id, "registers"), token, &write, Success(200, 204)));
}

asio::awaitable<Result<void, Error>> write_config(std::shared_ptr<const tls::HttpsClient> client,
                                                  std::string base_url, tls::TokenData token, std::string module_id,
                                                  std::uint8_t key, std::optional<std::int64_t> value) {
  const body::ConfigWrite write{key, value};
  co_return done(co_await call(std::move(client), tls::Method::patch,
                               module_part_url(base_url, module_id, "configs"), token, &write, 204));
}

asio::awaitable<Result<void, Error>> reboot_module(std::shared_ptr<const tls::HttpsClient> client,
                                                   std::string base_url, tls::TokenData token,
                                                   std::string module_id) {
  co_return done(co_await call(std::move(client), tls::Method::post, module_part_url(base_url, module_id, "reboot"),
                               token, static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> locate_module(std::shared_ptr<const tls::HttpsClient> client,
                                                   std::string base_url, tls::TokenData token,
                                                   std::string module_id) {
  co_return done(co_await call(std::move(client), tls::Method::post, locate_url(base_url, module_id), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<std::vector<OperationMode>, Error>> get_modes(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<OperationMode>(std::move(client), modes_url(base_url), std::move(token));
}

asio::awaitable<Result<void, Error>> add_mode(std::string base_url, tls::TokenData token,
                                              std::shared_ptr<const tls::HttpsClient> client, body::NewGroup mode) {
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
                                                     std::shared_ptr<const tls::HttpsClient> client, Schedule schedule) {
  co_return done(co_await call(std::move(client), tls::Method::patch, schedules_url(base_url), token, &schedule, 204));
}

asio::awaitable<Result<void, Error>> delete_schedule(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     body::LogicConfigRef schedule) {
  co_return done(
      co_await call(std::move(client), tls::Method::delete_, schedules_url(base_url), token, &schedule, 204));
}

asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(std::string base_url, tls::TokenData token,
                                                                    std::shared_ptr<const tls::HttpsClient> client) {
  co_return co_await get_list<Timezone>(std::move(client), timezones_url(base_url), std::move(token));
}

}  // namespace commons::hhub::rest
