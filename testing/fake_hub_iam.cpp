/*
 * Serves users, groups, roles, labels and generated tokens from JSON arrays held in memory. A
 * changing handler checks the request before it touches a list, and does its lookup and its change
 * under one hold of the shared mutex. install wraps these handlers so that a 2xx reply leads to
 * changed, which hands the observer a snapshot of the lists made by all. Roles have no changing
 * route here; they come from set_roles or load.
 */
#include "testing/fake_hub_iam.hpp"

#include "testing/fake_hub.hpp"
#include "testing/fake_hub_records.hpp"

namespace halvane::testing {

namespace json = commons::json;
using records::find;
using records::object_body;
using records::problem;

namespace {

// A negative number or a fraction is not stored as unsigned by the JSON library, so it fails
// before the range test. 4294967295 passes, 4294967296 does not.
bool is_u32(const json::Value& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu; }
// The value is const here, and operator[] on a const object must not be used with a missing key,
// so contains has to come first. It is also false for a value that is not an object.
bool is_text(const json::Value& v, const char* key) { return v.contains(key) && v[key].is_string(); }

// An empty array passes.
bool is_texts(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
  }
  return true;
}
// Each policy needs a text "r" and a list of texts "l", as in {"r":"x","l":[]}; other keys are not
// looked at. An empty array of policies passes, which lets a patch clear them.
bool is_policies(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& p : v) {
    if (!p.is_object() || !is_text(p, "r") || !p.contains("l") || !is_texts(p["l"])) return false;
  }
  return true;
}

// The last path segment, percent-decoded.
std::string last_segment(const LoggedRequest& r) {
  const auto path = r.path();
  // The path is split before it is decoded, so an encoded slash stays inside the name:
  // "/v1/iam/users/a%2Fb" gives "a%2Fb" here and "a/b" in the end.
  const auto raw = path.substr(path.rfind('/') + 1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    // A "%" without two hex digits after it is kept as it stands, so "50%" stays "50%". "%41"
    // gives 4 * 16 + 1 = 65, which is "A"; the loop then skips the two digits.
    if (raw[k] == '%' && k + 2 < raw.size() && hex(raw[k + 1]) >= 0 && hex(raw[k + 2]) >= 0) {
      out += static_cast<char>(hex(raw[k + 1]) * 16 + hex(raw[k + 2]));
      k += 2;
    } else {
      out += raw[k];
    }
  }
  return out;
}

}  // namespace

// The list is one of this object's own arrays, passed by reference and written only under the
// lock. The text is parsed before that, so requests wait only for the move.
void FakeHubIam::set(json::Value& list, std::string_view json_array) {
  auto v = records::array_from(json_array, "fake hub iam");
  std::lock_guard lock(mutex_);
  list = std::move(v);
}
// Returns by value, because a reference would be read after the lock is released.
json::Value FakeHubIam::copy(const json::Value& list) const {
  std::lock_guard lock(mutex_);
  return list;
}

void FakeHubIam::set_users(std::string_view json_array) { set(users_, json_array); }
void FakeHubIam::set_groups(std::string_view json_array) { set(groups_, json_array); }
void FakeHubIam::set_roles(std::string_view json_array) { set(roles_, json_array); }
void FakeHubIam::set_labels(std::string_view json_array) { set(labels_, json_array); }
json::Value FakeHubIam::users() const { return copy(users_); }
json::Value FakeHubIam::groups() const { return copy(groups_); }
json::Value FakeHubIam::roles() const { return copy(roles_); }
json::Value FakeHubIam::labels() const { return copy(labels_); }
// set_users and load leave passwords_ as it is, so a user they bring in has a password only if an
// add or patch request stored one under that name.
std::optional<std::string> FakeHubIam::password(std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = passwords_.find(user);
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::pair<std::string, std::string>> FakeHubIam::generated() const {
  std::lock_guard lock(mutex_);
  return generated_;
}

// Replaces all four lists: a key that is missing or holds no array empties its list. Passwords and
// generated tokens stay as they are, and the observer is not called.
void FakeHubIam::load(const json::Value& all) {
  auto list = [&](const char* key) {
    return all.contains(key) && all[key].is_array() ? all[key] : json::Value::array();
  };
  std::lock_guard lock(mutex_);
  users_ = list("users");
  groups_ = list("groups");
  roles_ = list("roles");
  labels_ = list("labels");
}

// One lock covers the whole snapshot, so the lists in it belong to the same moment. Passwords are
// left out; "generated" is written here but not read back by load.
json::Value FakeHubIam::all() const {
  std::lock_guard lock(mutex_);
  json::Value v = json::Value::object();
  v["users"] = users_;
  v["groups"] = groups_;
  v["roles"] = roles_;
  v["labels"] = labels_;
  json::Value generated = json::Value::array();
  for (const auto& [user, token] : generated_) {
    json::Value entry = json::Value::object();
    entry["u"] = user;
    entry["t"] = token;
    generated.push_back(std::move(entry));
  }
  v["generated"] = std::move(generated);
  return v;
}

void FakeHubIam::on_change(std::function<void(const json::Value&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// The observer is copied under the lock and called without it, because all takes the same mutex
// and the observer may use the accessors too. With requests running at the same time, the snapshot
// may already hold a later change.
void FakeHubIam::changed() {
  std::function<void(const json::Value&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(all());
}

Reply FakeHubIam::get(const json::Value& list) const { return Reply{200, json::write_value(copy(list))}; }

Reply FakeHubIam::add_user(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "i") || !is_text(*body, "n") || !is_text(*body, "p")) return problem(400, "bad body");
  // Held from the lookup to the insert, so two requests cannot both find the id free and add it
  // twice.
  std::lock_guard lock(mutex_);
  if (find(users_, (*body)["i"])) return problem(409, "user exists");
  json::Value user = json::Value::object();
  user["i"] = (*body)["i"];
  user["n"] = (*body)["n"];
  user["f"] = 0;
  user["g"] = json::Value::array();
  users_.push_back(std::move(user));
  // Kept apart from the user record, so that neither the user list nor the observer's snapshot
  // shows it.
  passwords_[(*body)["i"].get<std::string>()] = (*body)["p"].get<std::string>();
  return Reply{201};
}

Reply FakeHubIam::patch_user(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body) return problem(400, "bad body");
  const auto name = last_segment(r);
  std::lock_guard lock(mutex_);
  auto at = find(users_, json::Value(name));
  // An unknown user is reported before the fields are checked, so a bad "f" for a missing user
  // gives 404, not 400.
  if (!at) return problem(404, "no such user");
  if (body->contains("n") && !is_text(*body, "n")) return problem(400, "bad body");
  if (body->contains("p") && !is_text(*body, "p")) return problem(400, "bad body");
  if (body->contains("f") && !is_u32((*body)["f"])) return problem(400, "bad body");
  if (body->contains("g")) {
    if (!(*body)["g"].is_array()) return problem(400, "bad body");
    for (const auto& g : (*body)["g"]) {
      if (!is_u32(g)) return problem(400, "bad body");
    }
  }
  // All fields sent have been checked by now, so a refused patch changes nothing. Keys left out
  // keep their values, and "g" replaces the whole list of groups instead of adding to it.
  auto& user = users_[*at];
  if (body->contains("n")) user["n"] = (*body)["n"];
  if (body->contains("f")) user["f"] = (*body)["f"];
  if (body->contains("g")) user["g"] = (*body)["g"];
  if (body->contains("p")) passwords_[name] = (*body)["p"].get<std::string>();
  return Reply{204};
}

Reply FakeHubIam::delete_user(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "i")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  auto at = find(users_, (*body)["i"]);
  if (!at) return problem(404, "no such user");
  // The index from find is good only while the lock is held, since another request could shift the
  // array.
  users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(*at));
  // Without this, password() would still answer for a user who is gone.
  passwords_.erase((*body)["i"].get<std::string>());
  return Reply{204};
}

// The new group takes one more than the highest id held.
Reply FakeHubIam::add_group(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "n")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  // Ids 1 and 4 give 5, and an empty list gives 1. Records without a usable id are passed over. If
  // group 4 is deleted, the next group gets 2, so an id can come back.
  std::uint64_t id = 1;
  for (const auto& g : groups_) {
    if (g.contains("i") && is_u32(g["i"])) id = std::max(id, g["i"].get<std::uint64_t>() + 1);
  }
  json::Value group = json::Value::object();
  // The id is an unsigned integer and is stored as such; is_u32 would pass over a signed one in
  // the next search for the highest id.
  group["i"] = id;
  group["n"] = (*body)["n"];
  group["a"] = json::Value::array();
  group["d"] = json::Value::array();
  groups_.push_back(std::move(group));
  json::Value reply = json::Value::object();
  reply["i"] = id;
  return Reply{201, json::write_value(reply)};
}

Reply FakeHubIam::patch_group(const LoggedRequest& r) {
  auto body = object_body(r);
  // The body is not const, so operator[] adds a null for a missing "i", and the null then fails
  // the check.
  if (!body || !is_u32((*body)["i"])) return problem(400, "bad body");
  if (body->contains("n") && !is_text(*body, "n")) return problem(400, "bad body");
  for (const char* key : {"a", "d"}) {
    if (body->contains(key) && !is_policies((*body)[key])) return problem(400, "bad body");
  }
  std::lock_guard lock(mutex_);
  auto at = find(groups_, (*body)["i"]);
  if (!at) return problem(404, "no such group");
  // Both policy lists were checked before the lock, so this loop cannot stop halfway with a
  // refusal. A key that is sent replaces the old value whole.
  for (const char* key : {"n", "a", "d"}) {
    if (body->contains(key)) groups_[*at][key] = (*body)[key];
  }
  return Reply{204};
}

Reply FakeHubIam::delete_group(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_u32((*body)["i"])) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  auto at = find(groups_, (*body)["i"]);
  if (!at) return problem(404, "no such group");
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(*at));
  return Reply{204};
}

Reply FakeHubIam::add_label(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "i") || !is_text(*body, "d")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  if (find(labels_, (*body)["i"])) return problem(409, "label exists");
  json::Value label = json::Value::object();
  label["i"] = (*body)["i"];
  label["d"] = (*body)["d"];
  labels_.push_back(std::move(label));
  return Reply{201};
}

Reply FakeHubIam::patch_label(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "d")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  // The label's id comes from the path, so only the description can change; the body's "i", if
  // sent, is ignored.
  auto at = find(labels_, json::Value(last_segment(r)));
  if (!at) return problem(404, "no such label");
  labels_[*at]["d"] = (*body)["d"];
  return Reply{204};
}

Reply FakeHubIam::delete_label(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "i")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  auto at = find(labels_, (*body)["i"]);
  if (!at) return problem(404, "no such label");
  labels_.erase(labels_.begin() + static_cast<std::ptrdiff_t>(*at));
  return Reply{204};
}

Reply FakeHubIam::generate(const LoggedRequest& r) {
  auto body = object_body(r);
  if (!body || !is_text(*body, "u")) return problem(400, "bad body");
  std::lock_guard lock(mutex_);
  const auto user = (*body)["u"].get<std::string>();
  if (!find(users_, json::Value(user))) return problem(404, "no such user");
  // Numbered by the count of tokens so far: the first for "alice" is "gen-1-alice", the next
  // "gen-2-alice". Handlers only append to generated_, even when a user is deleted, so no number
  // comes twice.
  auto token = "gen-" + std::to_string(generated_.size() + 1) + "-" + user;
  generated_.emplace_back(user, token);
  json::Value reply = json::Value::object();
  reply["token_type"] = "Bearer";
  reply["refresh_token"] = token;
  return Reply{200, json::write_value(reply)};
}

void FakeHubIam::install(FakeHub& hub) {
  // A change that the hub accepted is announced once its lock is released.
  auto changing = [this](Reply (FakeHubIam::*handle)(const LoggedRequest&)) {
    // The member pointer is captured by value because the returned handler outlives install. The
    // object itself is held by plain pointer and must last as long as the hub serves.
    return [this, handle](const LoggedRequest& r) {
      Reply reply = (this->*handle)(r);
      if (reply.status >= 200 && reply.status < 300) changed();
      return reply;
    };
  };
  // Passing users_ by reference reads nothing yet; copy takes the lock before the array is
  // touched.
  hub.route("GET", "/v1/iam/users", [this](const LoggedRequest&) { return get(users_); });
  hub.route("PUT", "/v1/iam/users", changing(&FakeHubIam::add_user));
  hub.route("PATCH", "/v1/iam/users/*", changing(&FakeHubIam::patch_user));
  hub.route("DELETE", "/v1/iam/users", changing(&FakeHubIam::delete_user));
  hub.route("GET", "/v1/iam/groups", [this](const LoggedRequest&) { return get(groups_); });
  // Adding a group uses a path with a slash at the end, unlike the other group routes, so its
  // pattern is a different one.
  hub.route("PUT", "/v1/iam/groups/", changing(&FakeHubIam::add_group));
  hub.route("PATCH", "/v1/iam/groups", changing(&FakeHubIam::patch_group));
  hub.route("DELETE", "/v1/iam/groups", changing(&FakeHubIam::delete_group));
  hub.route("GET", "/v1/iam/roles", [this](const LoggedRequest&) { return get(roles_); });
  hub.route("GET", "/v1/iam/labels", [this](const LoggedRequest&) { return get(labels_); });
  hub.route("PUT", "/v1/iam/labels", changing(&FakeHubIam::add_label));
  hub.route("PATCH", "/v1/iam/labels/*", changing(&FakeHubIam::patch_label));
  hub.route("DELETE", "/v1/iam/labels", changing(&FakeHubIam::delete_label));
  // Counts as a change because the snapshot for the observer includes the generated tokens.
  hub.route("POST", "/v1/auth/gen", changing(&FakeHubIam::generate));
}

}  // namespace halvane::testing
