#include "desktop/startup.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/storage/sqlite.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/trust.hpp"
#include "halang/lib.hpp"

namespace hlvn::startup {

namespace log = commons::logger;

std::string startup_banner() {
  const std::string rule(65, '-');
  return fmt::format("\n\n{0}\n* Starting Halvane Desktop Application (ver. {1})\n* Halang ver. {2}\n{0}\n", rule,
                     kAppVersion, halang::version());
}

std::pair<std::string, std::string> store_failure_text(const std::string& file, const std::string& cause) {
  return {"Halvane Studio cannot start: its local store cannot be opened.",
          fmt::format("The local store {} could not be opened: {}.\n\n"
                      "The file has been left as it is. Check that you can read and write it and its folder. "
                      "If the file is damaged, move it aside or replace it with a backup copy, then start the "
                      "studio again: without the file the studio starts with a new, empty store, and its "
                      "settings, saved hubs and logic layouts have to be set up again.",
                      file, cause)};
}

int main_sequence(ShellRunner& shell) {
  // The installation configuration comes first: it names the remote block repository.
  auto installation = commons::config::load_installation();
  if (!installation) {
    std::fputs("Unable to initialize config\n", stderr);
    std::fprintf(stderr, "%s\n", installation.error().c_str());
    return kStartupFailed;
  }

  // 1. Application directories.
  auto created = commons::config::Config::create(installation->remote_repo_url);
  if (!created) {
    std::fputs("Unable to initialize config\n", stderr);
    return kStartupFailed;
  }
  auto config = std::make_shared<commons::RwLock<commons::config::Config>>(std::move(created).value());
  // The window's web processes start while the steps below run.
  shell.prepare(config->read()->data_dir());

  // 2. Logger settings.
  log::LoggerConfig logger_config;
  {
    auto c = config->read();
    logger_config = logger_config.with_dir(c->logs_dir());
  }

  // 3. Logger.
  auto handle = log::init(logger_config, log::studio_modules());
  if (!handle) {
    std::fprintf(stderr, "logger initialization error: %s\n", handle.error().c_str());
    return kStartupFailed;
  }
  log::install_language_sink();

  // 4. Banner.
  if (log::enabled(log::Level::Info, kTarget)) log::info(kTarget, "{}", startup_banner());

  // 5. Remote block repository. A failed first clone is logged where it happens; the studio
  // starts with an empty remote library and the next start tries again.
  {
    auto c = config->write();
    (void)c->init_remote_repo();
  }

  // 6. Store.
  auto store = commons::storage::Sqlite::open(config);
  if (!store) {
    log::error(kTarget, "failed to open local storage: {}", store.error());
    // The log alone would leave the user with nothing to see: say it on the error stream and
    // on the screen as well.
    const auto file = (config->read()->data_dir() / commons::storage::Sqlite::kFileName).string();
    const auto [headline, detail] = store_failure_text(file, store.error());
    std::fprintf(stderr, "%s\n%s\n", headline.c_str(), detail.c_str());
    shell.show_failure(headline, detail);
    return kStartupFailed;
  }

  // 7. Settings, with the stored verbosity applied.
  std::shared_ptr<commons::storage::Storage> storage = std::move(store).value();
  settings::Settings settings(logger_config, storage, handle.value());
  settings.apply_logger_verbose();

  // 8. Trust anchor.
  auto anchor = commons::tls::load_trust_anchor(*installation);
  if (!anchor) {
    log::error(kTarget, "failed to read CA_ROOT: {}", anchor.error());
    return kStartupFailed;
  }

  // 9. Client identity.
  auto identity = commons::tls::load_client_identity(*installation);
  if (!identity) {
    log::error(kTarget, "failed to read PEM key: {}", identity.error());
    return kStartupFailed;
  }

  // 10. The shared HTTPS client.
  commons::tls::TrustMaterial trust{std::move(anchor).value(), std::move(identity).value()};
  auto client = commons::tls::create_hub_client(trust, *installation);
  if (!client) {
    log::error(kTarget, "failed to create http client: {}", client.error());
    return kStartupFailed;
  }

  // 11. The shell, for the life of the application.
  return shell.run(ShellInputs{std::move(settings), storage, std::move(client).value(), config,
                               std::move(installation).value(), std::move(trust)});
}

}  // namespace hlvn::startup
