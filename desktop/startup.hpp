#pragma once
// Start-up of the studio: the main sequence that prepares everything the application is handed
// (directories, logger, banner, remote block repository, store, settings, trust material, the
// shared HTTPS client) and then hands over to the shell, which runs for the life of the
// application.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/version.hpp"
#include "commons/config/config.hpp"
#include "commons/config/installation.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/trust.hpp"
#include "desktop/settings/settings.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace hlvn::startup {

inline constexpr std::string_view kTarget = "hlvn_app";
inline constexpr std::string_view kAppVersion = base::kVersion;
// Exit code of a start-up that stopped on a failure.
inline constexpr int kStartupFailed = 1;

// Two line feeds, a line of 65 hyphens, the application and language versions, the hyphens again.
std::string startup_banner();

// What the main sequence hands to the shell.
struct ShellInputs {
  settings::Settings settings;
  std::shared_ptr<commons::storage::Storage> storage;
  std::shared_ptr<const commons::tls::HttpsClient> http_client;
  commons::config::SharedConfig config;
  commons::config::Installation installation;
  // The trust anchor and client identity the shared client was built with (the firmware client
  // presents the same).
  std::optional<commons::tls::TrustMaterial> trust = std::nullopt;
};

// Assembles and runs the shell; returns the process exit code when the application ends.
class ShellRunner {
 public:
  virtual ~ShellRunner() = default;
  virtual int run(ShellInputs inputs) = 0;
  // Called once the data directory is known, before the rest of the sequence: a shell with a
  // window may start opening it, so that it loads while the sequence runs; run shows it.
  virtual void prepare(const std::filesystem::path& /*data_dir*/) {}
  // Shows a start-up failure that the user can act on (a headline and what to do), where a
  // display is available; returns when the user has seen it. No window is shown at that point.
  virtual void show_failure(const std::string& headline, const std::string& detail) = 0;
};

// What the user is told when the store cannot be opened: the headline and the detail (which
// file, the cause, what to do).
std::pair<std::string, std::string> store_failure_text(const std::string& file, const std::string& cause);

// The main sequence. Returns the exit code: the shell's when it ran, kStartupFailed when a step
// failed (reported on the error stream before the logger exists, in the log afterwards).
int main_sequence(ShellRunner& shell);

}  // namespace hlvn::startup
