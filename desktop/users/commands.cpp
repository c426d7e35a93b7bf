/*
 * Builds the table that exposes the users commands to the dispatcher. Each row ties a command name
 * to one handler in the interface namespace and lists where the handler's arguments come from:
 * first the session service, then named arguments. No request is made here; the handlers do that
 * work when a command runs.
 */
#include "desktop/users/commands.hpp"

#include "desktop/session/session.hpp"
#include "desktop/users/interface.hpp"

namespace hlvn::users::commands {

// The vector is built anew on each call. Every row repeats its handler's name as the command
// string, so renaming a handler means changing both by hand.
std::vector<dispatch::Command> rows() {
  using namespace interface;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::task;
  using session::Session;
  // Each row calls this lambda for its own session source, which keeps the service key "session"
  // in one place.
  auto session = [] { return service<Session>("session"); };
  // Arguments stand in the handler's parameter order. For users_update_group_policies that is
  // session, id, allow, deny; as allow and deny share a type, swapping them would still compile.
  // Labels are named by "id" when updated but by "name" when deleted.
  return {
      task("users_get_users", &users_get_users, session()),
      task("users_add_user", &users_add_user, session(), arg<std::string>("username"), arg<std::string>("displayName"),
           arg<std::string>("password")),
      task("users_delete_user", &users_delete_user, session(), arg<std::string>("username")),
      task("users_update_user_disp_name", &users_update_user_disp_name, session(), arg<std::string>("username"),
           arg<std::string>("displayName")),
      task("users_update_user_password", &users_update_user_password, session(), arg<std::string>("username"),
           arg<std::string>("password")),
      task("users_update_user_flags", &users_update_user_flags, session(), arg<std::string>("username"),
           arg<std::uint32_t>("flags")),
      task("users_update_user_groups", &users_update_user_groups, session(), arg<std::string>("username"),
           arg<std::vector<Group>>("groups")),
      task("users_generate_token", &users_generate_token, session(), arg<std::string>("username")),
      task("users_get_groups", &users_get_groups, session()),
      task("users_add_group", &users_add_group, session(), arg<std::string>("name")),
      task("users_update_group_name", &users_update_group_name, session(), arg<std::uint32_t>("id"),
           arg<std::string>("name")),
      task("users_update_group_policies", &users_update_group_policies, session(), arg<std::uint32_t>("id"),
           arg<std::vector<Policy>>("allow"), arg<std::vector<Policy>>("deny")),
      task("users_delete_group", &users_delete_group, session(), arg<std::uint32_t>("id")),
      task("users_get_roles", &users_get_roles, session()),
      task("users_get_labels", &users_get_labels, session()),
      task("users_add_label", &users_add_label, session(), arg<std::string>("name"), arg<std::string>("description")),
      task("users_update_label_description", &users_update_label_description, session(), arg<std::string>("id"),
           arg<std::string>("description")),
      task("users_delete_label", &users_delete_label, session(), arg<std::string>("name")),
  };
}

}  // namespace hlvn::users::commands
