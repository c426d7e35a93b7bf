#pragma once
// The firmware commands: the catalogue of a release group from the firmware server, the kept
// list as the interface shows it, whether going from one version to another is an upgrade, and
// the update of the connected hub (download, upload, flash, reboot) with a "progress" event after
// each step that was reached: the empty string for a step that succeeded, the failure's text
// (download) or the command error (hub steps) for the step that failed.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/cloud/client.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/event.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::firmware::interface {

// After each step of an update: the empty text; a failed download: its text; a failed upload,
// flash or reboot: the command error.
commons::json::Shape progress_shape();
inline constexpr dispatch::Event kProgressEvent{"progress", &progress_shape};

using commons::cloud::client::FirmwareGroup;
using commons::cloud::client::FirmwareServer;
using commons::hhub::problem::Error;
using commons::modules::firmware::FirmwareListEntry;
using commons::modules::firmware::FirmwareRepository;
using commons::modules::firmware::UpdateAction;

// The group's catalogue becomes the kept list (a 204 empties it); a failure leaves the list as
// it was and answers its text. Of overlapping refreshes the one called last is kept.
boost::asio::awaitable<commons::Result<void>> refresh_firmware(FirmwareRepository& repo, FirmwareServer& server,
                                                               FirmwareGroup group);

std::vector<FirmwareListEntry> get_firmware_list(FirmwareRepository& repo);

UpdateAction get_update_action(std::uint64_t current, std::uint64_t update);

// Without a session: Other "session not initialized", no event, no request. The firmware server
// answering 204: Other "no such firmware", no event. Later steps are not sent after a failed one.
boost::asio::awaitable<commons::Result<void, Error>> update_firmware(const session::Session& session,
                                                                     FirmwareServer& server, std::string filename,
                                                                     FirmwareGroup group, app_handle::AppHandle& app);

}  // namespace hlvn::firmware::interface
