#pragma once
// The users and access-management commands: the hub's user accounts, groups with their allow
// and deny policies, roles, labels, and the tokens the hub generates for a user. Each command is
// one REST call on behalf of the signed-in user: an info line first, then the session check
// (Other "session not initialized", nothing sent), then the call with its one success status;
// any other reply is the hub's problem record, or Other "error decoding response body". Lists
// are read as arrays of their records and written anew with the hub's one-letter keys. A user
// name or label id in a path is one encoded segment. Passwords and generated tokens never reach
// the log.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/iam.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::users::interface {

using commons::hhub::iam::Group;
using commons::hhub::iam::Label;
using commons::hhub::iam::Policy;
using commons::hhub::iam::Role;
using commons::hhub::iam::User;
using commons::hhub::problem::Error;
template <class T>
using HubAsync = boost::asio::awaitable<commons::Result<T, Error>>;

// The hub's reply to POST "v1/auth/gen": the token generated for the named user. Both members
// are required; `token_type` is read and not used. The token never shows in a diagnostic text.
struct Resp {
  std::string token_type;
  std::string refresh_token;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<Resp>);

// The reply to a token request that does not read.
inline constexpr std::string_view kTokenReadError = "Error reading response data";

// Users: GET/PUT/DELETE "v1/iam/users", PATCH "v1/iam/users/<name>".
HubAsync<std::vector<User>> users_get_users(const session::Session& session);
HubAsync<void> users_add_user(const session::Session& session, std::string username, std::string display_name,
                              std::string password);
HubAsync<void> users_delete_user(const session::Session& session, std::string username);
HubAsync<void> users_update_user_disp_name(const session::Session& session, std::string username,
                                           std::string display_name);
HubAsync<void> users_update_user_password(const session::Session& session, std::string username, std::string password);
HubAsync<void> users_update_user_flags(const session::Session& session, std::string username, std::uint32_t flags);
// Sends the groups' ids, in the order given, duplicates kept.
HubAsync<void> users_update_user_groups(const session::Session& session, std::string username,
                                        std::vector<Group> groups);
// POST "v1/auth/gen", 200: the generated token.
HubAsync<std::string> users_generate_token(const session::Session& session, std::string username);

// Groups: GET "v1/iam/groups", PUT "v1/iam/groups/" (answers the new id), PATCH and DELETE
// "v1/iam/groups" with the id in the body.
HubAsync<std::vector<Group>> users_get_groups(const session::Session& session);
HubAsync<std::uint32_t> users_add_group(const session::Session& session, std::string name);
HubAsync<void> users_update_group_name(const session::Session& session, std::uint32_t id, std::string name);
HubAsync<void> users_update_group_policies(const session::Session& session, std::uint32_t id, std::vector<Policy> allow,
                                           std::vector<Policy> deny);
HubAsync<void> users_delete_group(const session::Session& session, std::uint32_t id);

// Roles and labels: GET "v1/iam/roles", GET/PUT/DELETE "v1/iam/labels", PATCH "v1/iam/labels/<id>".
HubAsync<std::vector<Role>> users_get_roles(const session::Session& session);
HubAsync<std::vector<Label>> users_get_labels(const session::Session& session);
HubAsync<void> users_add_label(const session::Session& session, std::string name, std::string description);
HubAsync<void> users_update_label_description(const session::Session& session, std::string id, std::string description);
HubAsync<void> users_delete_label(const session::Session& session, std::string name);

}  // namespace hlvn::users::interface
