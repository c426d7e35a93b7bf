/*
 * Packs and compares firmware versions, reads firmware metadata from JSON and keeps the current
 * list of it. A version travels as one 64-bit number, which is split into fields for comparing and
 * joined again for output. The repository guards its list with a mutex and hands out tickets, so
 * that overlapping refreshes cannot replace newer results with older ones. A refresh takes its
 * ticket first, gathers the entries and then offers both to `replace`; readers get converted
 * copies.
 */
#include "commons/modules/firmware.hpp"

#include <tuple>
#include <utility>

#include "commons/json/value.hpp"
#include "commons/rfc3339_json.hpp"
#include "commons/rfc3339_local.hpp"

namespace commons::modules::firmware {

namespace {

// "component": a node type number; the read is the u32 reader's, then the node type check.
struct ComponentCodec {
  static constexpr std::string_view kRefused = ", expected one of: 1, 2, 3, 4, 5, 20";

  // For 7 the text is "invalid value: 7, expected one of: 1, 2, 3, 4, 5, 20". The list is fixed
  // text, so it has to be kept in step with what `node_type_from_number` accepts.
  static std::string refused(std::uint32_t n) {
    std::string e = "invalid value: ";
    json::append_u64(e, n);
    e += kRefused;
    return e;
  }
  static bool read(json::Reader& r, NodeType& out) {
    std::uint32_t n = 0;
    if (!json::Codec<std::uint32_t>::read(r, n)) return false;
    // The check comes before any conversion to `NodeType`, so `out` stays untouched when the
    // number is refused.
    auto t = model::node_type_from_number(n);
    if (!t) return r.fail(refused(n));
    out = *t;
    return true;
  }
  static bool read(const json::Value& v, NodeType& out, json::ValueCtx& ctx) {
    std::uint32_t n = 0;
    if (!json::Codec<std::uint32_t>::read(v, n, ctx)) return false;
    auto t = model::node_type_from_number(n);
    if (!t) return ctx.fail(refused(n));
    out = *t;
    return true;
  }
  static void write(json::Writer& w, NodeType t) { w.u64(static_cast<std::uint32_t>(t)); }
  static void to_value(json::Value& v, NodeType t) { v = static_cast<std::uint32_t>(t); }
  static void debug(std::string& out, NodeType t) { json::append_u64(out, static_cast<std::uint32_t>(t)); }
  static json::Shape shape() { return json::shape::integer(); }
};

// "version": the packed number, an unsigned 64-bit integer.
struct PackedVersionCodec {
  static bool read(json::Reader& r, FirmwareVersion& out) {
    std::uint64_t n = 0;
    if (!json::Codec<std::uint64_t>::read(r, n)) return false;
    // Unpacking cannot fail, so every unsigned 64-bit number is accepted as a version.
    out = FirmwareVersion::unpack(n);
    return true;
  }
  static bool read(const json::Value& v, FirmwareVersion& out, json::ValueCtx& ctx) {
    std::uint64_t n = 0;
    if (!json::Codec<std::uint64_t>::read(v, n, ctx)) return false;
    out = FirmwareVersion::unpack(n);
    return true;
  }
  static void write(json::Writer& w, const FirmwareVersion& f) { w.u64(f.pack()); }
  static void to_value(json::Value& v, const FirmwareVersion& f) { v = f.pack(); }
  static void debug(std::string& out, const FirmwareVersion& f) { json::append_u64(out, f.pack()); }
  static json::Shape shape() { return json::shape::integer(); }
};

}  // namespace

// From the top: major, minor and patch with 8 bits each, 3 unused bits, 13 bits of build and 24
// bits of hash. 0x0102030004ABCDEF gives 1, 2, 3, build 4 and hash 0xABCDEF. Bits 37 to 39 are
// dropped, so packing again yields them as zero.
FirmwareVersion FirmwareVersion::unpack(std::uint64_t v) noexcept {
  FirmwareVersion f;
  f.hash = static_cast<std::uint32_t>(v & 0xFFFFFF);
  f.build = static_cast<std::uint16_t>((v >> 24) & 0x1FFF);
  f.patch = static_cast<std::uint8_t>((v >> 40) & 0xFF);
  f.minor = static_cast<std::uint8_t>((v >> 48) & 0xFF);
  f.major = static_cast<std::uint8_t>(v >> 56);
  return f;
}

// Nothing is masked here: `hash` must fit 24 bits, or it would run into the build, and `build`
// must stay at or below 8191 to survive `unpack`. The fields are widened before the shift because
// shifting a narrower type this far would be undefined.
std::uint64_t FirmwareVersion::pack() const noexcept {
  return (std::uint64_t{major} << 56) | (std::uint64_t{minor} << 48) | (std::uint64_t{patch} << 40) |
         (std::uint64_t{build} << 24) | hash;
}

std::string FirmwareVersion::text() const { return model::version::text(pack()); }

std::string FirmwareVersion::hash_text() const { return model::version::hash_text(pack()); }

// The first differing field decides, so 1.2.0 build 9 comes before 1.3.0 build 1. The hash is left
// out: it has no order, and versions that differ only in it count as equal.
std::strong_ordering FirmwareVersion::cmp(const FirmwareVersion& a, const FirmwareVersion& b) noexcept {
  return std::tie(a.major, a.minor, a.patch, a.build) <=> std::tie(b.major, b.minor, b.patch, b.build);
}

FirmwareListEntry FirmwareListEntry::from_metadata(const Metadata& m) {
  FirmwareListEntry e;
  e.filename = m.filename;
  e.version = m.version.text();
  e.version_hash = m.version.hash_text();
  e.rel_date = rfc3339::format_local(m.rel_date);
  e.component = static_cast<std::uint32_t>(m.component);
  // The packed number goes along with the texts, since `version_hash` and `version` are for
  // display while `update_action` needs the number.
  e.ver_num = m.version.pack();
  return e;
}

// Both numbers are unpacked because comparing them raw would let the hash decide. Two builds that
// differ only in the low 24 bits give `NoChange`.
UpdateAction update_action(std::uint64_t current, std::uint64_t update) noexcept {
  const auto order = FirmwareVersion::cmp(FirmwareVersion::unpack(current), FirmwareVersion::unpack(update));
  if (order < 0) return UpdateAction::Upgrade;
  if (order > 0) return UpdateAction::Downgrade;
  return UpdateAction::NoChange;
}

// Call this before gathering the entries: the ticket records when a refresh began, not when it
// finished.
std::uint64_t FirmwareRepository::begin_refresh() {
  std::lock_guard lock(mutex_);
  return ++next_ticket_;
}

bool FirmwareRepository::replace(std::uint64_t ticket, std::vector<Metadata> entries) {
  std::lock_guard lock(mutex_);
  // If refresh 2 finishes before refresh 1, the kept ticket is 2 and the late list of 1 is refused
  // with false. In the usual order both are stored, the second over the first.
  if (ticket < kept_ticket_) return false;
  kept_ticket_ = ticket;
  entries_ = std::move(entries);
  return true;
}

// The conversion runs under the lock, so the result comes from one whole list and never from a mix
// of two refreshes.
std::vector<FirmwareListEntry> FirmwareRepository::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<FirmwareListEntry> out;
  out.reserve(entries_.size());
  for (const auto& m : entries_) out.push_back(FirmwareListEntry::from_metadata(m));
  return out;
}

const json::RecordDesc& json_record(json::Tag<Metadata>) {
  using R = Metadata;
  // `version` and `component` are plain numbers in the JSON, and their codecs do the unpacking and
  // the node type check. `FirmwareListEntry` needs no codecs because `from_metadata` has already
  // made texts and numbers of them.
  static const json::RecordDesc d = json::record<R>("Metadata")
                                        .field("filename", &R::filename)
                                        .field_with<rfc3339::JsonCodec>("rel_date", &R::rel_date)
                                        .field_with<ComponentCodec>("component", &R::component)
                                        .field_with<PackedVersionCodec>("version", &R::version);
  return d;
}

const json::RecordDesc& json_record(json::Tag<FirmwareListEntry>) {
  using R = FirmwareListEntry;
  static const json::RecordDesc d = json::record<R>("FirmwareListEntry")
                                        .field("filename", &R::filename)
                                        .field("version", &R::version)
                                        .field("version_hash", &R::version_hash)
                                        .field("rel_date", &R::rel_date)
                                        .field("component", &R::component)
                                        .field("ver_num", &R::ver_num);
  return d;
}

const json::EnumDesc& json_enum(json::Tag<UpdateAction>) {
  static const json::EnumDesc d = json::enumeration<UpdateAction>("UpdateAction")
                                      .variant(UpdateAction::Upgrade, "Upgrade", "Upgrade")
                                      .variant(UpdateAction::Downgrade, "Downgrade", "Downgrade")
                                      .variant(UpdateAction::NoChange, "NoChange", "NoChange");
  return d;
}

}  // namespace commons::modules::firmware
