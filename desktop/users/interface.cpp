/*
 * Carries out the users commands as coroutines that turn typed arguments into hub requests and
 * replies into typed results. Small plain functions build the URLs and bodies first. Most commands
 * then pass through send, either by way of list, which decodes an array, or change, which drops
 * the reply body; user and group patches go through update_user and update_group instead. All of
 * these paths get token data from the session before making a request. The session is held by
 * reference, so it must outlive the awaited command.
 */
#include "desktop/users/interface.hpp"

#include <utility>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest_users.hpp"
#include "commons/hhub/url.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::users::interface {

namespace json = commons::json;
namespace log = commons::logger;
namespace rest = commons::hhub::rest;
namespace body = commons::hhub::body;
using commons::err;
using commons::Result;
using commons::tls::Method;

// The descriptor is a function-local static: it is built once, on first use, and the returned
// reference stays valid afterwards. Each string is the JSON key matched to the member beside it.
const json::RecordDesc& json_record(json::Tag<Resp>) {
  static const json::RecordDesc d = json::record<Resp>("Resp")
                                        .field("token_type", &Resp::token_type)
                                        .field("refresh_token", &Resp::refresh_token)
                                        .secret();
  return d;
}

namespace {

constexpr std::string_view kTarget = "hlvn::users::interface";

// The URLs, built outside the coroutines: GCC 12 miscompiles an initializer list inside a
// coroutine frame.
Result<std::string> iam_url(const std::string& base, std::string_view kind) {
  return commons::hhub::endpoint(base, {"v1", "iam", kind});
}
// The id is a segment of its own, so id "a1" gives a path ending in v1/iam/labels/a1. The second
// parameter keeps this function from fitting the url pointer that send takes.
Result<std::string> label_url(const std::string& base, const std::string& id) {
  return commons::hhub::endpoint(base, {"v1", "iam", "labels", id});
}
Result<std::string> token_url(const std::string& base) { return commons::hhub::endpoint(base, {"v1", "auth", "gen"}); }
// The creation path of a group ends in a slash.
Result<std::string> new_group_url(const std::string& base) {
  auto url = iam_url(base, "groups");
  // The slash is added only to a URL that was built; a failed result passes through unchanged for
  // the caller to report.
  if (url) *url += '/';
  return url;
}

// The request bodies, built outside the coroutines: GCC 12 destroys a braced temporary handed
// to a coroutine twice.
body::NewUser new_user(std::string name, std::string display_name, std::string password) {
  return body::NewUser{std::move(name), std::move(display_name), std::move(password)};
}
// Shared by user and label deletion, which both name their target in the body and not in the path.
body::NameRef name_ref(std::string name) { return body::NameRef{std::move(name)}; }
body::TokenRequest token_request(std::string user) { return body::TokenRequest{std::move(user)}; }
body::NewGroup new_group(std::string name) { return body::NewGroup{std::move(name)}; }
body::GroupRef group_ref(std::uint32_t id) { return body::GroupRef{id}; }
Label new_label(std::string name, std::string description) { return Label{std::move(name), std::move(description)}; }
body::LabelPatch label_patch(std::string description) { return body::LabelPatch{std::move(description)}; }

// This and the three patch builders below each fill one member and leave the others as
// constructed, so one update carries one change.
body::UserPatch name_patch(std::string name) {
  body::UserPatch p;
  p.n = std::move(name);
  return p;
}
body::UserPatch password_patch(std::string password) {
  body::UserPatch p;
  p.p = std::move(password);
  return p;
}
body::UserPatch flags_patch(std::uint32_t flags) {
  body::UserPatch p;
  p.f = flags;
  return p;
}
// Reduces the groups to their ids: groups with ids 3, 7, 3 give the list 3, 7, 3. An empty input
// still assigns an empty list, which differs from the other patches, where this member is not
// touched.
body::UserPatch groups_patch(const std::vector<Group>& groups) {
  std::vector<std::uint32_t> ids;
  ids.reserve(groups.size());
  for (const auto& g : groups) ids.push_back(g.i);
  body::UserPatch p;
  p.g = std::move(ids);
  return p;
}
// The id is set beside the change because a group patch names its group in the body; update_group
// gets no separate id.
body::GroupPatch group_name_patch(std::uint32_t id, std::string name) {
  body::GroupPatch p;
  p.i = id;
  p.n = std::move(name);
  return p;
}
// Both lists are assigned together, even when empty, so a caller changing one must also supply the
// other.
body::GroupPatch group_policies_patch(std::uint32_t id, std::vector<Policy> allow, std::vector<Policy> deny) {
  body::GroupPatch p;
  p.i = id;
  p.a = std::move(allow);
  p.d = std::move(deny);
  return p;
}

// One call with the session's token data; nothing is sent without it.
template <class Body>
boost::asio::awaitable<Result<commons::tls::HttpResponse, Error>> send(const session::Session& session, Method method,
                                                                       Result<std::string> (*url)(const std::string&),
                                                                       const Body* request, unsigned success) {
  // This check comes before the URL is built, so a missing session is the error reported even if
  // the URL would fail too.
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The URL result is handed over unopened, leaving a build failure to rest::call. The token and
  // session are passed from this frame, which stays alive while the call is suspended.
  co_return co_await rest::call(session.http_client(), method, url(session.get_url()), *token, request, success);
}

// For calls whose answer matters only as success or failure. The body is taken by value so that it
// lives in this coroutine's frame, and the pointer given to send stays valid until the reply
// arrives.
template <class Body>
HubAsync<void> change(const session::Session& session, Method method, Result<std::string> (*url)(const std::string&),
                      Body request, unsigned success) {
  auto reply = co_await send(session, method, url, &request, success);
  if (!reply) co_return err(std::move(reply).error());
  // The awaitable carries a Result even for void, so success has to be returned as an explicit
  // empty value.
  co_return Result<void, Error>{};
}

// Fetches a whole collection with one GET and reads the reply as a vector of T. T cannot be
// deduced from the arguments, so callers name it, as in list<User>.
template <class T>
HubAsync<std::vector<T>> list(const session::Session& session, Result<std::string> (*url)(const std::string&)) {
  // The cast gives the null pointer a type from which send deduces Body; a bare nullptr would not
  // compile.
  auto reply = co_await send(session, Method::get, url, static_cast<const rest::NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto items = json::from_text<std::vector<T>>(reply->body);
  // The parser's own error is replaced by the fixed decode text, so callers see the same message
  // whichever record type failed to read.
  if (!items) co_return err(Error::other(std::string(rest::kDecodeError)));
  co_return std::move(items).value();
}

// Common path of the four user patches. It passes the base URL and the name separately, leaving
// the full path and the success status to rest::update_user.
HubAsync<void> update_user(const session::Session& session, std::string username, body::UserPatch patch) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The token result is local and not used again, so its value can be moved into the call.
  co_return co_await rest::update_user(session.get_url(), std::move(token).value(), session.http_client(),
                                       std::move(username), std::move(patch));
}

// Counterpart of update_user for groups, with the target id already inside the patch.
HubAsync<void> update_group(const session::Session& session, body::GroupPatch patch) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  co_return co_await rest::update_group(session.get_url(), std::move(token).value(), session.http_client(),
                                        std::move(patch));
}

// These four wrappers fix the collection name, giving one-argument functions whose addresses fit
// the url parameter of send, list and change.
Result<std::string> users_url(const std::string& base) { return iam_url(base, "users"); }
Result<std::string> groups_url(const std::string& base) { return iam_url(base, "groups"); }
Result<std::string> roles_url(const std::string& base) { return iam_url(base, "roles"); }
Result<std::string> labels_url(const std::string& base) { return iam_url(base, "labels"); }

}  // namespace

HubAsync<std::vector<User>> users_get_users(const session::Session& session) {
  log::info(kTarget, "get all users");
  co_return co_await list<User>(session, &users_url);
}

HubAsync<void> users_add_user(const session::Session& session, std::string username, std::string display_name,
                              std::string password) {
  log::info(kTarget, "add user");
  co_return co_await change(session, Method::put, &users_url,
                            new_user(std::move(username), std::move(display_name), std::move(password)), 201);
}

HubAsync<void> users_delete_user(const session::Session& session, std::string username) {
  log::info(kTarget, "delete user");
  // The username goes in the request body, and the URL is that of the whole collection.
  co_return co_await change(session, Method::delete_, &users_url, name_ref(std::move(username)), 204);
}

HubAsync<void> users_update_user_disp_name(const session::Session& session, std::string username,
                                           std::string display_name) {
  log::info(kTarget, "update user display name");
  co_return co_await update_user(session, std::move(username), name_patch(std::move(display_name)));
}

HubAsync<void> users_update_user_password(const session::Session& session, std::string username, std::string password) {
  log::info(kTarget, "update user password");
  co_return co_await update_user(session, std::move(username), password_patch(std::move(password)));
}

HubAsync<void> users_update_user_flags(const session::Session& session, std::string username, std::uint32_t flags) {
  log::info(kTarget, "update user");
  co_return co_await update_user(session, std::move(username), flags_patch(flags));
}

HubAsync<void> users_update_user_groups(const session::Session& session, std::string username,
                                        std::vector<Group> groups) {
  // The text is made before username is moved on the next line; logging after the move could show
  // an empty name.
  log::info(kTarget, "update user groups: {}, {}", username, json::debug_text(groups));
  co_return co_await update_user(session, std::move(username), groups_patch(groups));
}

HubAsync<std::string> users_generate_token(const session::Session& session, std::string username) {
  log::info(kTarget, "generate token for user: {}", username);
  // Kept as a named local because send takes a pointer to it, which must hold across the
  // suspension. The username has been logged by now and can be moved.
  const auto request = token_request(std::move(username));
  auto reply = co_await send(session, Method::post, &token_url, &request, 200);
  if (!reply) co_return err(std::move(reply).error());
  auto read = json::from_text<Resp>(reply->body);
  // An unreadable token reply has its own message, unlike the decode text used by the other
  // commands.
  if (!read) co_return err(Error::other(std::string(kTokenReadError)));
  co_return std::move(read->refresh_token);
}

HubAsync<std::vector<Group>> users_get_groups(const session::Session& session) {
  log::info(kTarget, "get all groups");
  co_return co_await list<Group>(session, &groups_url);
}

// Calls send directly, not change, because the reply body is needed: the new group's id is read
// from it.
HubAsync<std::uint32_t> users_add_group(const session::Session& session, std::string name) {
  log::info(kTarget, "add group");
  const auto request = new_group(std::move(name));
  // Creation expects 201 and uses the URL with the trailing slash, while listing and deleting
  // groups use groups_url without it.
  auto reply = co_await send(session, Method::put, &new_group_url, &request, 201);
  if (!reply) co_return err(std::move(reply).error());
  auto read = json::from_text<commons::hhub::iam::GroupResponse>(reply->body);
  if (!read) co_return err(Error::other(std::string(rest::kDecodeError)));
  co_return read->i;
}

HubAsync<void> users_update_group_name(const session::Session& session, std::uint32_t id, std::string name) {
  log::info(kTarget, "update group name");
  co_return co_await update_group(session, group_name_patch(id, std::move(name)));
}

HubAsync<void> users_update_group_policies(const session::Session& session, std::uint32_t id, std::vector<Policy> allow,
                                           std::vector<Policy> deny) {
  // Both policy lists are turned into text here, before the next line moves them into the patch.
  log::info(kTarget, "update group policies: {}, {}, {}", id, json::debug_text(allow), json::debug_text(deny));
  co_return co_await update_group(session, group_policies_patch(id, std::move(allow), std::move(deny)));
}

HubAsync<void> users_delete_group(const session::Session& session, std::uint32_t id) {
  log::info(kTarget, "delete group");
  co_return co_await change(session, Method::delete_, &groups_url, group_ref(id), 204);
}

HubAsync<std::vector<Role>> users_get_roles(const session::Session& session) {
  log::info(kTarget, "get all roles");
  co_return co_await list<Role>(session, &roles_url);
}

HubAsync<std::vector<Label>> users_get_labels(const session::Session& session) {
  log::info(kTarget, "get all labels");
  co_return co_await list<Label>(session, &labels_url);
}

HubAsync<void> users_add_label(const session::Session& session, std::string name, std::string description) {
  log::info(kTarget, "add label");
  co_return co_await change(session, Method::put, &labels_url, new_label(std::move(name), std::move(description)), 201);
}

// Repeats the token check of send because label_url needs the id as well as the base URL, which
// send's url pointer cannot supply.
HubAsync<void> users_update_label_description(const session::Session& session, std::string id,
                                              std::string description) {
  log::info(kTarget, "update label description");
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // Built only once the session check has passed, and kept in the frame because rest::call
  // receives its address.
  const auto request = label_patch(std::move(description));
  auto reply = co_await rest::call(session.http_client(), Method::patch, label_url(session.get_url(), id), *token,
                                   &request, 204);
  if (!reply) co_return err(std::move(reply).error());
  co_return Result<void, Error>{};
}

HubAsync<void> users_delete_label(const session::Session& session, std::string name) {
  log::info(kTarget, "delete label");
  // Deletion identifies the label by name in the body, whereas the description update puts an id
  // in the path.
  co_return co_await change(session, Method::delete_, &labels_url, name_ref(std::move(name)), 204);
}

}  // namespace hlvn::users::interface
