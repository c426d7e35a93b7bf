#include "commons/modules/model.hpp"

namespace commons::modules::model {

namespace json = commons::json;

const json::EnumDesc& json_enum(json::Tag<WsKind>) {
  static const json::EnumDesc d = json::enumeration<WsKind>("WsKind")
                                      .variant(WsKind::Module, "h", "Module")
                                      .variant(WsKind::Event, "e", "Event")
                                      .variant(WsKind::RegistryUpdate, "r", "RegistryUpdate")
                                      .variant(WsKind::ConfigUpdate, "c", "ConfigUpdate")
                                      .variant(WsKind::RegisterName, "a", "RegisterName")
                                      // The long names some hubs send; written, a kind is its letter.
                                      .variant(WsKind::Module, "MbedModule", "Module")
                                      .variant(WsKind::Event, "Event", "Event")
                                      .variant(WsKind::RegistryUpdate, "MbedRegistryUpdate", "RegistryUpdate")
                                      .variant(WsKind::ConfigUpdate, "MbedConfigUpdate", "ConfigUpdate")
                                      .variant(WsKind::RegisterName, "MbedRegisterNameUpdate", "RegisterName");
  return d;
}

bool is_unknown_kind(std::string_view error) {
  return error.starts_with("unknown variant `") &&
         error.find(json_enum(json::Tag<WsKind>{}).expected) != std::string_view::npos;
}

const json::RecordDesc& json_record(json::Tag<MbedModuleRegister>) {
  using R = MbedModuleRegister;
  static const json::RecordDesc d = json::record<R>("MbedModuleRegister").field("i", &R::i).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedModuleConfig>) {
  using R = MbedModuleConfig;
  static const json::RecordDesc d = json::record<R>("MbedModuleConfig").field("k", &R::k).field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegistryAlias>) {
  using R = MbedRegistryAlias;
  static const json::RecordDesc d = json::record<R>("MbedRegistryAlias").field("i", &R::i).field("n", &R::n);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedModule>) {
  using R = MbedModule;
  static const json::RecordDesc d = json::record<R>("MbedModule")
                                        .field("i", &R::i)
                                        .field("n", &R::n)
                                        .field("ra", &R::ra)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("fw", &R::fw)
                                        .field("fwt", &R::fwt)
                                        .field("hw", &R::hw)
                                        .field("pd", &R::pd)
                                        .field("r", &R::r, json::Default)
                                        .field("c", &R::c, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegistryUpdate>) {
  using R = MbedRegistryUpdate;
  static const json::RecordDesc d = json::record<R>("MbedRegistryUpdate")
                                        .field("i", &R::i)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("r", &R::r, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedConfigUpdate>) {
  using R = MbedConfigUpdate;
  static const json::RecordDesc d = json::record<R>("MbedConfigUpdate")
                                        .field("i", &R::i)
                                        .field("up", &R::up)
                                        .field("ls", &R::ls)
                                        .field("t", &R::t)
                                        .field("c", &R::c, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<MbedRegisterNameUpdate>) {
  using R = MbedRegisterNameUpdate;
  static const json::RecordDesc d =
      json::record<R>("MbedRegisterNameUpdate").field("m", &R::m).field("i", &R::i).field("n", &R::n);
  return d;
}

namespace {

constexpr std::string_view kEnvelope = "adjacently tagged enum WsMessage";

template <std::size_t I>
bool read_alternative(json::Reader& r, WsMessage& out) {
  return json::read(r, out.payload.emplace<I>());
}

bool read_payload(json::Reader& r, WsKind kind, WsMessage& out) {
  switch (kind) {
    case WsKind::Module:
      return read_alternative<0>(r, out);
    case WsKind::Event:
      return read_alternative<1>(r, out);
    case WsKind::RegistryUpdate:
      return read_alternative<2>(r, out);
    case WsKind::ConfigUpdate:
      return read_alternative<3>(r, out);
    case WsKind::RegisterName:
      return read_alternative<4>(r, out);
  }
  return r.fail("unknown message kind");
}

bool read_object_form(json::Reader& r, WsMessage& out) {
  if (!r.begin_object()) return false;
  std::optional<WsKind> kind;
  bool have_payload = false;
  // A payload that comes before its kind: checked where it stands, read once the kind is known.
  std::optional<json::Reader::Mark> held;
  std::string_view key;
  for (;;) {
    const int k = r.next_key(key);
    if (k < 0) return false;
    if (k == 0) break;
    if (key == "t") {
      if (kind) return r.fail_at_key("duplicate field `t`");
      if (!json::read(r, kind.emplace())) return false;
      if (held) {
        json::Reader again = r.resume(*held);
        if (!read_payload(again, *kind, out)) return r.adopt_error(again);
        held.reset();
      }
    } else if (key == "v") {
      if (have_payload) return r.fail_at_key("duplicate field `v`");
      have_payload = true;
      if (kind) {
        if (!read_payload(r, *kind, out)) return false;
      } else {
        held = r.mark();
        if (!r.skip_value()) return false;
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!kind) return r.fail("missing field `t`");
  if (!have_payload) return r.fail("missing field `v`");
  return true;
}

bool read_array_form(json::Reader& r, WsMessage& out) {
  if (!r.begin_array()) return false;
  int e = r.next_element();
  if (e < 0) return false;
  if (e == 0) return r.fail("invalid length 0, expected " + std::string(kEnvelope));
  if (r.peek() != '"') return r.invalid_type("variant identifier");
  WsKind kind{};
  if (!json::read(r, kind)) return false;
  e = r.next_element();
  if (e < 0) return false;
  if (e == 0) return r.fail("invalid length 1, expected " + std::string(kEnvelope));
  if (!read_payload(r, kind, out)) return false;
  return r.end_array_exact();
}

}  // namespace

Result<WsMessage> read_ws_message(std::string_view text) {
  json::Reader r(text);
  WsMessage out;
  const int c = r.peek();
  bool ok = false;
  if (c == '{') {
    ok = read_object_form(r, out);
  } else if (c == '[') {
    ok = read_array_form(r, out);
  } else {
    ok = r.invalid_type(kEnvelope);
  }
  if (!ok || !r.finish()) return err(r.error());
  return out;
}

}  // namespace commons::modules::model
