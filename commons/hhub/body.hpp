#pragma once
// The JSON bodies of the requests the studio sends: to the hub's REST API and, for
// `FirmwareRequest`, to the firmware server. Written only, compactly, members in declared order;
// a member that may lack a value is left out when it has none (a `ConfigWrite` without a value
// writes "v":null). `Label`, `OperationMode` and `Schedule` double as bodies and live with their
// own records.
//
//   std::string buffer;  buffer.reserve(128);
//   json::write_json(buffer, body::UserPatch{.f = 1});   // {"f":1}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commons/descriptors/block.hpp"
#include "commons/hhub/iam.hpp"
#include "commons/json/json.hpp"
#include "commons/modules/model.hpp"

namespace commons::hhub::body {

// POST "v1/auth".
struct SignInRequest {
  std::string username;
  std::string passwd;
};

// POST "v1/auth/gen": a token for the named user.
struct TokenRequest {
  std::string u;
};

// PUT "v1/iam/users".
struct NewUser {
  std::string i;
  std::string n;
  std::string p;  // initial password
};

// PATCH "v1/iam/users/<name>": each member only when set; nothing set writes {}.
struct UserPatch {
  std::optional<std::string> n;
  std::optional<std::string> p;
  std::optional<std::uint32_t> f;
  std::optional<std::vector<std::uint32_t>> g;
};

// DELETE "v1/iam/users", DELETE "v1/iam/labels".
struct NameRef {
  std::string i;
};

// PUT "v1/iam/groups/", PUT "v1/modes".
struct NewGroup {
  std::string n;
};

// PATCH "v1/iam/groups": the id always, the rest when set.
struct GroupPatch {
  std::uint32_t i = 0;
  std::optional<std::string> n;
  std::optional<std::vector<iam::Policy>> a;
  std::optional<std::vector<iam::Policy>> d;
};

// DELETE "v1/iam/groups".
struct GroupRef {
  std::uint32_t i = 0;
};

// PATCH "v1/iam/labels/<name>".
struct LabelPatch {
  std::string d;
};

// DELETE "v1/modes", DELETE "v1/schedules".
struct LogicConfigRef {
  std::uint8_t i = 0;
};

// PUT "v1/schedules": the hub gives the number; the schedule starts without modes and entries.
struct NewSchedule {
  std::uint8_t t = 0;
  std::string n;
  std::int32_t v = 0;
};

// PATCH "v1/modules/<id>/registers".
struct RegisterWrite {
  std::uint8_t i = 0;
  std::int64_t v = 0;
};

// PATCH "v1/modules/<id>/configs": no value writes "v":null.
struct ConfigWrite {
  std::uint8_t k = 0;
  std::optional<std::int64_t> v;
};

// PATCH "v1/modules/<id>": a new label or one register alias {"i":..,"n":..}.
struct ModulePatch {
  std::optional<std::string> n;
  std::optional<modules::model::MbedRegistryAlias> a;
};

struct LogicProgramVariable {
  std::string id;
  descriptors::block::LogicBlockDescriptorVariableType t{};
  std::string d;  // default value, as text
};

struct LogicProgramMetadata {
  std::string id;  // lower-case UUID text derived from the descriptor's identity
  std::vector<LogicProgramVariable> c;
  std::vector<LogicProgramVariable> s;
  std::vector<LogicProgramVariable> i;
  std::vector<LogicProgramVariable> o;
};

// PUT "v1/config/deploy/program": one block program of a deployment.
struct LogicProgram {
  LogicProgramMetadata mdata;
  std::string source;
};

// PUT "fw/upload": the image in standard Base64 with padding.
struct FirmwareUpload {
  std::string fw;
};

enum class FirmwareGroup : std::uint8_t { Prod, Beta, Dev };

// POST "/api/v1/firmware" on the firmware server.
struct FirmwareRequest {
  std::string fw;
  FirmwareGroup g{};
};

const json::RecordDesc& json_record(json::Tag<SignInRequest>);
const json::RecordDesc& json_record(json::Tag<TokenRequest>);
const json::RecordDesc& json_record(json::Tag<NewUser>);
const json::RecordDesc& json_record(json::Tag<UserPatch>);
const json::RecordDesc& json_record(json::Tag<NameRef>);
const json::RecordDesc& json_record(json::Tag<NewGroup>);
const json::RecordDesc& json_record(json::Tag<GroupPatch>);
const json::RecordDesc& json_record(json::Tag<GroupRef>);
const json::RecordDesc& json_record(json::Tag<LabelPatch>);
const json::RecordDesc& json_record(json::Tag<LogicConfigRef>);
const json::RecordDesc& json_record(json::Tag<NewSchedule>);
const json::RecordDesc& json_record(json::Tag<RegisterWrite>);
const json::RecordDesc& json_record(json::Tag<ConfigWrite>);
const json::RecordDesc& json_record(json::Tag<ModulePatch>);
const json::RecordDesc& json_record(json::Tag<LogicProgramVariable>);
const json::RecordDesc& json_record(json::Tag<LogicProgramMetadata>);
const json::RecordDesc& json_record(json::Tag<LogicProgram>);
const json::RecordDesc& json_record(json::Tag<FirmwareUpload>);
const json::EnumDesc& json_enum(json::Tag<FirmwareGroup>);
const json::RecordDesc& json_record(json::Tag<FirmwareRequest>);

}  // namespace commons::hhub::body
