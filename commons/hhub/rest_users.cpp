/*
 * Sends partial changes of users and groups to the hub, each as one PATCH whose body lives in the
 * coroutine frame during the request. A user is addressed by a name in the path, a group by its
 * body alone, so only update_user can fail because of its identifier while the URL is built.
 */
#include "commons/hhub/rest_users.hpp"

#include "commons/hhub/url.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> user_url(const std::string& base, const std::string& name) {
  // A name such as "a/b" stays one segment, "a%2Fb"; an empty name is refused.
  return endpoint(base, {"v1", "iam", "users", name});
}

Result<std::string> groups_url(const std::string& base) { return endpoint(base, {"v1", "iam", "groups"}); }

}  // namespace

asio::awaitable<Result<void, Error>> update_user(std::string base_url, tls::TokenData token,
                                                 std::shared_ptr<const tls::HttpsClient> client, std::string user_name,
                                                 body::UserPatch patch) {
  co_return done(
      co_await call(std::move(client), tls::Method::patch, user_url(base_url, user_name), token, &patch, 204));
}

asio::awaitable<Result<void, Error>> update_group(std::string base_url, tls::TokenData token,
                                                  std::shared_ptr<const tls::HttpsClient> client,
                                                  body::GroupPatch patch) {
  co_return done(co_await call(std::move(client), tls::Method::patch, groups_url(base_url), token, &patch, 204));
}

}  // namespace commons::hhub::rest
