#pragma once
// The hub's accounts and access rules under "v1/iam/": users, roles, groups with their policies,
// resource labels, and the reply to the creation of a group. Lists are read from the hub's
// replies and written back to the interface with the same one-letter keys; `Group` and `Policy`
// lists are also read from command arguments.
//
//   json::from_text<std::vector<User>>(body);         json::to_json(users);
//   json::from_value<std::vector<Group>>(args["groups"]);
//   json::debug_text(group);   // Group { id: 5, name: "x", allow: [...], deny: [] }

#include <cstdint>
#include <string>
#include <vector>

#include "commons/json/json.hpp"

namespace commons::hhub::iam {

// Bit 0 of `User::f`: the account is locked. The other bits are carried unchanged.
inline constexpr std::uint32_t kUserLocked = 1;

struct User {
  std::string i;                 // user name, the account's identifier
  std::string n;                 // display name
  std::uint32_t f = 0;           // flags
  std::vector<std::uint32_t> g;  // group ids, in the hub's order

  bool locked() const noexcept { return (f & kUserLocked) != 0; }
  friend bool operator==(const User&, const User&) = default;
};

struct Role {
  std::string i;
  std::vector<std::string> r;  // included roles
  std::vector<std::string> p;  // included permissions

  friend bool operator==(const Role&, const Role&) = default;
};

// One entry of a group's allow or deny list.
struct Policy {
  std::string r;               // role id
  std::vector<std::string> l;  // label names

  friend bool operator==(const Policy&, const Policy&) = default;
};

struct Group {
  std::uint32_t i = 0;
  std::string n;
  std::vector<Policy> a;  // allowed roles
  std::vector<Policy> d;  // denied roles

  friend bool operator==(const Group&, const Group&) = default;
};

struct Label {
  std::string i;  // label name, the label's identifier
  std::string d;  // description

  friend bool operator==(const Label&, const Label&) = default;
};

// The hub's reply to PUT "v1/iam/groups/".
struct GroupResponse {
  std::uint32_t i = 0;

  friend bool operator==(const GroupResponse&, const GroupResponse&) = default;
};

const json::RecordDesc& json_record(json::Tag<User>);
const json::RecordDesc& json_record(json::Tag<Role>);
const json::RecordDesc& json_record(json::Tag<Policy>);
const json::RecordDesc& json_record(json::Tag<Group>);
const json::RecordDesc& json_record(json::Tag<Label>);
const json::RecordDesc& json_record(json::Tag<GroupResponse>);

}  // namespace commons::hhub::iam
