/*
 * Maps the hub's account and access records to their one-letter JSON keys, one static description
 * for each type. Group nests Policy in its allow and deny lists, and the group patch body reuses
 * Policy too, so a key changed there alters both replies read and requests sent.
 */
#include "commons/hhub/iam.hpp"

namespace commons::hhub::iam {

const json::RecordDesc& json_record(json::Tag<User>) {
  using R = User;
  static const json::RecordDesc d =
      json::record<R>("User").field("i", &R::i).field("n", &R::n).field("f", &R::f).field("g", &R::g, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Role>) {
  using R = Role;
  static const json::RecordDesc d =
      json::record<R>("Role").field("i", &R::i).field("r", &R::r, json::Default).field("p", &R::p, json::Default);
  return d;
}

// The long names show in the diagnostic text that commands log.
const json::RecordDesc& json_record(json::Tag<Policy>) {
  using R = Policy;
  // named gives the field just before it a long name for diagnostics; the JSON keys stay "r" and
  // "l".
  static const json::RecordDesc d =
      json::record<R>("Policy").field("r", &R::r).named("role").field("l", &R::l, json::Default).named("labels");
  return d;
}

const json::RecordDesc& json_record(json::Tag<Group>) {
  using R = Group;
  static const json::RecordDesc d = json::record<R>("Group")
                                        .field("i", &R::i)
                                        .named("id")
                                        .field("n", &R::n)
                                        .named("name")
                                        .field("a", &R::a, json::Default)
                                        .named("allow")
                                        .field("d", &R::d, json::Default)
                                        .named("deny");
  return d;
}

const json::RecordDesc& json_record(json::Tag<Label>) {
  using R = Label;
  // Both members are strings, so exchanged pointers would compile and swap name and description.
  static const json::RecordDesc d = json::record<R>("Label").field("i", &R::i).field("d", &R::d);
  return d;
}

const json::RecordDesc& json_record(json::Tag<GroupResponse>) {
  using R = GroupResponse;
  // The number has the same type as the ids in GroupPatch and GroupRef, so it fits them without
  // conversion.
  static const json::RecordDesc d = json::record<R>("GroupResponse").field("i", &R::i);
  return d;
}

}  // namespace commons::hhub::iam
