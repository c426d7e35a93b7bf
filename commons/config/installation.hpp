#pragma once
// The installation configuration: the settings that belong to an installation rather than to a
// user (the remote block repository, the hub certificate name, the cloud relay and firmware hosts,
// the trust material). One JSON file, read once at start-up from the path in HALVANE_STUDIO_CONFIG,
// else "halvane-studio.json" beside the executable. No file at the default place means every
// default. Relative paths inside the file are taken relative to the file's own directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commons/json/json.hpp"
#include "commons/result.hpp"

namespace commons::config {

inline constexpr std::string_view kConfigEnv = "HALVANE_STUDIO_CONFIG";
inline constexpr std::string_view kConfigFileName = "halvane-studio.json";

inline constexpr std::string_view kDefaultHubCertName = "hub.halvane.invalid";
inline constexpr std::string_view kDefaultRelayHost = "relay.halvane.invalid";
inline constexpr std::string_view kDefaultFirmwareUrl = "https://firmware.halvane.invalid";

struct Installation {
  // Absent: the studio clones no remote block repository.
  std::optional<std::string> remote_repo_url;
  // The DNS name that every hub and relay certificate must carry in its subject alternative names.
  std::string hub_cert_name{kDefaultHubCertName};
  std::string relay_host{kDefaultRelayHost};
  std::string firmware_url{kDefaultFirmwareUrl};
  // A DER certificate replacing the built-in trust anchor.
  std::optional<std::filesystem::path> trust_anchor;
  // The client identity: the EC private key block and the certificate block, both PEM. No default.
  std::optional<std::filesystem::path> client_key;
  std::optional<std::filesystem::path> client_cert;

  bool operator==(const Installation&) const = default;
};

// The file's record: every key may be absent or null (its default); a given value is a non-empty
// string; keys it does not know are passed over.
const commons::json::RecordDesc& json_record(commons::json::Tag<Installation>);

// Where the configuration is looked for: the environment override when set and not empty,
// otherwise the file beside the running executable.
struct ConfigLocation {
  std::filesystem::path path;
  bool from_environment = false;
};
ConfigLocation installation_config_location();

// Reads one configuration file. A missing file gives the defaults when `required` is false and
// an error when it is true (a path named explicitly must exist). A file that cannot be read or
// parsed, or a key with a value of the wrong kind, is an error naming the file and the line and
// column of the fault.
Result<Installation> read_installation(const std::filesystem::path& file, bool required = false);

// The configuration of this process: read_installation at installation_config_location().
Result<Installation> load_installation();

}  // namespace commons::config
