/*
 * Keeps firmware images and a reboot count in memory: an upload fills uploaded_, a flash copies it
 * to flashed_, and the accessors read both under the same mutex as the handlers.
 */
#include "testing/fake_hub_firmware.hpp"

#include <utility>

#include "commons/base64.hpp"
#include "commons/json/value.hpp"
#include "testing/fake_hub.hpp"

namespace halvane::testing {

namespace json = commons::json;

namespace {

Reply problem(std::string_view detail) { return Reply{400, FakeHub::problem_body(400, 10, detail)}; }

// Standard Base64 with "=" padding: whole groups of four, padding only at the end.
std::optional<std::string> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" are cut off. "TWE=" has one, so "TWE" goes to the decoder and gives the two
  // bytes "Ma".
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  auto bytes = commons::base64::decode_nopad(text.substr(0, text.size() - pad));
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

std::optional<std::string> FakeHubFirmware::uploaded() const {
  std::lock_guard lock(mutex_);
  return uploaded_;
}

std::optional<std::string> FakeHubFirmware::flashed() const {
  std::lock_guard lock(mutex_);
  return flashed_;
}

std::size_t FakeHubFirmware::reboots() const {
  std::lock_guard lock(mutex_);
  return reboots_;
}

// The handlers hold a plain pointer to this object, so it must outlive the serving; FakeHub
// declares server_ last and so destroys it first.
void FakeHubFirmware::install(FakeHub& hub) {
  hub.route("PUT", "/fw/upload", [this](const LoggedRequest& r) {
    auto body = json::parse_value(r.body);
    if (!body || !body->is_object() || !(*body)["fw"].is_string()) return problem("bad upload body");
    auto image = decode_padded((*body)["fw"].get<std::string>());
    if (!image) return problem("bad firmware image");
    // Reached only with a decoded image, so a refused upload leaves the earlier one in place.
    std::lock_guard lock(mutex_);
    uploaded_ = std::move(image);
    return Reply{204};
  });
  hub.route("POST", "/fw/flash", [this](const LoggedRequest&) {
    std::lock_guard lock(mutex_);
    if (!uploaded_) return problem("no firmware uploaded");
    // Copied, not moved, so the same upload can be flashed again.
    flashed_ = uploaded_;
    return Reply{204};
  });
  hub.route("POST", "/reboot", [this](const LoggedRequest&) {
    std::lock_guard lock(mutex_);
    ++reboots_;
    return Reply{204};
  });
}

}  // namespace halvane::testing
