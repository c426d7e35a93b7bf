#pragma once
// The firmware catalogue: the packed firmware version, one catalogue entry as the firmware server
// lists it, the entry as the interface shows it, and the shared list of the last catalogue fetched.
//
//   auto entries = json::from_text<std::vector<Metadata>>(reply.body);   // strict: see Metadata
//   repo.replace(ticket, std::move(entries).value());
//   auto shown = repo.entries();                                         // FirmwareListEntry each
//   update_action(current, update);                                      // Upgrade, ...

#include <compare>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/modules/module.hpp"
#include "commons/rfc3339.hpp"

namespace commons::modules::firmware {

using model::NodeType;

// A version packed into 64 bits: major (bits 56-63), minor (48-55), patch (40-47), bits 37-39
// unused, build (24-36), hash (0-23).
struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;
  std::uint16_t build = 0;  // 13 bits
  std::uint32_t hash = 0;   // 24 bits

  // The unused bits are dropped.
  static FirmwareVersion unpack(std::uint64_t packed) noexcept;
  // The unused bits are zero.
  std::uint64_t pack() const noexcept;
  // "major.minor.patch"
  std::string text() const;
  // The hash in lower-case hexadecimal without leading zeros ("0" for zero).
  std::string hash_text() const;

  // By major, minor, patch and build; the hash takes no part.
  static std::strong_ordering cmp(const FirmwareVersion& a, const FirmwareVersion& b) noexcept;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// One entry of the firmware server's catalogue; read only. The four keys are required and may
// stand once each; other keys are passed over. "rel_date" is an RFC 3339 date and time with a
// zone (held in UTC); "component" a node type ("invalid value: 7, expected one of: 1, 2, 3, 4, 5,
// 20" for any other number); "version" the packed version, an unsigned 64-bit number.
struct Metadata {
  std::string filename;
  rfc3339::UtcTime rel_date;
  NodeType component = NodeType::Hub;
  FirmwareVersion version;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// One entry as the interface receives it; written only, keys in this order.
struct FirmwareListEntry {
  std::string filename;
  std::string version;       // "1.2.3"
  std::string version_hash;  // "abcdef"
  std::string rel_date;      // RFC 3339 in the local time zone ("Z" for a zero offset)
  std::uint32_t component = 0;
  std::uint64_t ver_num = 0;  // the packed version, unused bits zero

  static FirmwareListEntry from_metadata(const Metadata& m);
};

enum class UpdateAction : std::uint8_t { Upgrade, Downgrade, NoChange };

// Going from `current` to `update` (both packed): Upgrade when current is lower, Downgrade when
// it is higher, NoChange when they differ at most in the hash.
UpdateAction update_action(std::uint64_t current, std::uint64_t update) noexcept;

// The entries of the last catalogue fetched, in the server's order; empty at first. Of refreshes
// that overlap, the one that began last wins: each refresh takes a ticket before it asks the
// server, and a list whose ticket is older than the list kept is dropped.
class FirmwareRepository {
 public:
  std::uint64_t begin_refresh();
  // Keeps the list unless a newer refresh's list is kept already; true when kept.
  bool replace(std::uint64_t ticket, std::vector<Metadata> entries);
  // The kept entries, each made a FirmwareListEntry under the lock.
  std::vector<FirmwareListEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Metadata> entries_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t kept_ticket_ = 0;
};

const json::RecordDesc& json_record(json::Tag<Metadata>);
const json::RecordDesc& json_record(json::Tag<FirmwareListEntry>);
const json::EnumDesc& json_enum(json::Tag<UpdateAction>);

}  // namespace commons::modules::firmware
