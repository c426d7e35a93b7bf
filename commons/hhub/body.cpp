/*
 * Describes how each request body maps to JSON: every function ties keys to struct members for one
 * type, chosen by the json::Tag argument. Each description is a function-local static, built on
 * the first call, with concurrent first calls waiting for it, and returned by reference for the
 * rest of the program. The order of the field calls is the order of the written members, and a
 * modifier such as secret or null_when_none acts on the field just before it.
 */
#include "commons/hhub/body.hpp"

namespace commons::hhub::body {

// Passwords never show in a diagnostic text.

const json::RecordDesc& json_record(json::Tag<SignInRequest>) {
  using R = SignInRequest;
  // secret must directly follow passwd; moved after username it would hide the name and show the
  // password.
  static const json::RecordDesc d =
      json::record<R>("SignInRequest").field("username", &R::username).field("passwd", &R::passwd).secret();
  return d;
}

const json::RecordDesc& json_record(json::Tag<TokenRequest>) {
  using R = TokenRequest;
  static const json::RecordDesc d = json::record<R>("TokenRequest").field("u", &R::u);
  return d;
}

const json::RecordDesc& json_record(json::Tag<NewUser>) {
  using R = NewUser;
  static const json::RecordDesc d =
      json::record<R>("NewUser").field("i", &R::i).field("n", &R::n).field("p", &R::p).secret();
  return d;
}

const json::RecordDesc& json_record(json::Tag<UserPatch>) {
  using R = UserPatch;
  // secret covers p alone, as it stands before f and g are added. All four members are optional,
  // so a patch with only n set to "x" writes {"n":"x"}.
  static const json::RecordDesc d =
      json::record<R>("UserPatch").field("n", &R::n).field("p", &R::p).secret().field("f", &R::f).field("g", &R::g);
  return d;
}

const json::RecordDesc& json_record(json::Tag<NameRef>) {
  using R = NameRef;
  // Shares the key "i" with GroupRef and LogicConfigRef, but holds a string where those hold
  // numbers, so the struct must match the endpoint.
  static const json::RecordDesc d = json::record<R>("NameRef").field("i", &R::i);
  return d;
}

const json::RecordDesc& json_record(json::Tag<NewGroup>) {
  using R = NewGroup;
  static const json::RecordDesc d = json::record<R>("NewGroup").field("n", &R::n);
  return d;
}

const json::RecordDesc& json_record(json::Tag<GroupPatch>) {
  using R = GroupPatch;
  // Only i is not optional, so it is written even when left at its initial 0. With i 5 and n "x"
  // the body is {"i":5,"n":"x"}.
  static const json::RecordDesc d =
      json::record<R>("GroupPatch").field("i", &R::i).field("n", &R::n).field("a", &R::a).field("d", &R::d);
  return d;
}

const json::RecordDesc& json_record(json::Tag<GroupRef>) {
  using R = GroupRef;
  static const json::RecordDesc d = json::record<R>("GroupRef").field("i", &R::i);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LabelPatch>) {
  using R = LabelPatch;
  static const json::RecordDesc d = json::record<R>("LabelPatch").field("d", &R::d);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicConfigRef>) {
  using R = LogicConfigRef;
  static const json::RecordDesc d = json::record<R>("LogicConfigRef").field("i", &R::i);
  return d;
}

const json::RecordDesc& json_record(json::Tag<NewSchedule>) {
  using R = NewSchedule;
  static const json::RecordDesc d =
      json::record<R>("NewSchedule").field("t", &R::t).field("n", &R::n).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<RegisterWrite>) {
  using R = RegisterWrite;
  static const json::RecordDesc d = json::record<R>("RegisterWrite").field("i", &R::i).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<ConfigWrite>) {
  using R = ConfigWrite;
  // Without null_when_none an empty v would be left out. With k 3 and no value the body is
  // {"k":3,"v":null}.
  static const json::RecordDesc d = json::record<R>("ConfigWrite").field("k", &R::k).field("v", &R::v).null_when_none();
  return d;
}

const json::RecordDesc& json_record(json::Tag<ModulePatch>) {
  using R = ModulePatch;
  static const json::RecordDesc d = json::record<R>("ModulePatch").field("n", &R::n).field("a", &R::a);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicProgramVariable>) {
  using R = LogicProgramVariable;
  // The default d stays a string whatever the type t says, so a default of 5 is written as "5".
  static const json::RecordDesc d =
      json::record<R>("LogicProgramVariable").field("id", &R::id).field("t", &R::t).field("d", &R::d);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicProgramMetadata>) {
  using R = LogicProgramMetadata;
  // The four lists have the same element type, so swapping two member pointers would still compile
  // and send variables under the wrong key.
  static const json::RecordDesc d = json::record<R>("LogicProgramMetadata")
                                        .field("id", &R::id)
                                        .field("c", &R::c)
                                        .field("s", &R::s)
                                        .field("i", &R::i)
                                        .field("o", &R::o);
  return d;
}

const json::RecordDesc& json_record(json::Tag<LogicProgram>) {
  using R = LogicProgram;
  // Nests the metadata record under "mdata", beside the program text in "source".
  static const json::RecordDesc d =
      json::record<R>("LogicProgram").field("mdata", &R::mdata).field("source", &R::source);
  return d;
}

const json::RecordDesc& json_record(json::Tag<FirmwareUpload>) {
  using R = FirmwareUpload;
  static const json::RecordDesc d = json::record<R>("FirmwareUpload").field("fw", &R::fw);
  return d;
}

const json::EnumDesc& json_enum(json::Tag<FirmwareGroup>) {
  // Nothing here checks that the table is complete, so a new enumerator needs its own variant
  // line.
  static const json::EnumDesc d = json::enumeration<FirmwareGroup>("FirmwareGroup")
                                      .variant(FirmwareGroup::Prod, "prod", "Prod")
                                      .variant(FirmwareGroup::Beta, "beta", "Beta")
                                      .variant(FirmwareGroup::Dev, "dev", "Dev");
  return d;
}

const json::RecordDesc& json_record(json::Tag<FirmwareRequest>) {
  using R = FirmwareRequest;
  static const json::RecordDesc d = json::record<R>("FirmwareRequest").field("fw", &R::fw).field("g", &R::g);
  return d;
}

}  // namespace commons::hhub::body
