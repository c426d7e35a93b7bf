/*
 * Refreshes and lists the firmware held in the repository, and carries a chosen file from the
 * firmware server onto the hub. An update awaits download, upload, flash and reboot strictly in
 * that order, and the first failure ends it. The window follows along through one progress event,
 * which carries an empty text after a finished step and the error when a request fails.
 */
#include "desktop/firmware/interface.hpp"

#include <utility>

#include "commons/hhub/rest.hpp"
#include "commons/json/json.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::firmware::interface {

namespace log = commons::logger;
namespace client = commons::cloud::client;
namespace rest = commons::hhub::rest;
using commons::err;

namespace {

constexpr std::string_view kTarget = "hlvn::firmware::interface";
constexpr std::string_view kProgress = kProgressEvent.name;

// The payload is JSON text, so an empty string has to be written as its two quotes.
void progress_done(app_handle::AppHandle& app) { app.emit(std::string(kProgress), "\"\""); }

// A failed hub step: its log line, its event, then the error ends the run.
Error step_failed(app_handle::AppHandle& app, std::string_view line, Error error) {
  log::error(kTarget, "{}{}", line, error.display());
  app.emit(std::string(kProgress), error.to_json());
  return error;
}

}  // namespace

commons::json::Shape progress_shape() {
  namespace shape = commons::json::shape;
  // A finished step and a failed download send text; a failed upload, flash or reboot sends an
  // Error object.
  return shape::one_of({shape::text(), commons::json::shape_of<Error>()});
}

boost::asio::awaitable<commons::Result<void>> refresh_firmware(FirmwareRepository& repo, FirmwareServer& server,
                                                               FirmwareGroup group) {
  // Taken before the wait, so that the ticket marks when this refresh began and not when its
  // answer arrived. A failed fetch returns without calling replace.
  const auto ticket = repo.begin_refresh();
  auto list = co_await client::fetch_firmware_list(server, group);
  if (!list) co_return err(std::move(list).error());
  repo.replace(ticket, std::move(list).value());
  co_return commons::Result<void>{};
}

std::vector<FirmwareListEntry> get_firmware_list(FirmwareRepository& repo) { return repo.entries(); }

UpdateAction get_update_action(std::uint64_t current, std::uint64_t update) {
  return commons::modules::firmware::update_action(current, update);
}

boost::asio::awaitable<commons::Result<void, Error>> update_firmware(const session::Session& session,
                                                                     FirmwareServer& server, std::string filename,
                                                                     FirmwareGroup group, app_handle::AppHandle& app) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  log::debug(kTarget, "downloading firmware...");
  // Copied before the first wait, so that upload, flash and reboot go to the same hub even if the
  // session's URL changes meanwhile.
  const std::string base_url = session.get_url();
  // A firmware server URL that does not parse ends the run before any event.
  if (auto url = client::download_url(server); !url) co_return err(Error::other(std::move(url).error()));

  auto file = co_await client::download_firmware(server, std::move(filename), group);
  if (!file) {
    log::error(kTarget, "download firmware failed: {}", file.error());
    app.emit(std::string(kProgress), commons::json::to_json(file.error()));
    co_return err(Error::other(std::move(file).error()));
  }
  // The outer result tells whether the download worked, the inner one whether there was such a
  // file. A missing file ends the run with an error but no progress event.
  if (!*file) co_return err(Error::other("no such firmware"));
  // A full run gets here and to the three calls below, four empty texts in all. When flashing
  // fails, the window has seen two of them and then the error.
  progress_done(app);

  auto uploaded = co_await rest::upload_firmware(session.http_client(), base_url, *token, std::move(**file));
  if (!uploaded) co_return err(step_failed(app, "upload firmware failed: ", std::move(uploaded).error()));
  progress_done(app);

  // No file is passed here: the call builds on the upload before it, so the two cannot change
  // places.
  auto flashed = co_await rest::flash_firmware(session.http_client(), base_url, *token);
  if (!flashed) co_return err(step_failed(app, "flashing firmware failed: ", std::move(flashed).error()));
  progress_done(app);

  auto rebooted = co_await rest::reboot_hub(session.http_client(), base_url, *token);
  if (!rebooted) co_return err(step_failed(app, "rebooting failed: ", std::move(rebooted).error()));
  progress_done(app);
  co_return commons::Result<void, Error>{};
}

}  // namespace hlvn::firmware::interface
