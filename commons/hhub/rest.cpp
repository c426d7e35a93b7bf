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

}  // namespace

Error read_problem(tls::HttpResponse reply) {
  auto parsed = problem::parse_problem_details(reply.body);
  if (!parsed) return Error::other(std::string(kDecodeError));
  return Error::problem(std::move(parsed).value());
}

Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, unsigned success) {
  if (!reply) return err(Error::from_failure(reply.error()));
  if (reply->status != success) return err(read_problem(std::move(reply).value()));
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

}  // namespace commons::hhub::rest
