#pragma once
// The fake hub's firmware routes, in every FakeHub:
//   PUT  /fw/upload  {"fw": the image in standard Base64 with padding}   keeps the image, 204
//   POST /fw/flash   flashes the image kept (204), 400 when none was uploaded
//   POST /reboot     204
// A body that does not read (or Base64 that is not the padded standard form) answers 400 with a
// problem record. A test replaces a step's answer with hub.route(...) for the same method and path.
//
//   EXPECT_EQ(hub.firmware().uploaded(), served_bytes);

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace halvane::testing {

class FakeHub;

class FakeHubFirmware {
 public:
  // The image of the last upload, decoded; none before the first.
  std::optional<std::string> uploaded() const;
  // The image the last flash took; none before the first.
  std::optional<std::string> flashed() const;
  std::size_t reboots() const;

  // Serves the routes on `hub` (its constructor does).
  void install(FakeHub& hub);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> uploaded_;
  std::optional<std::string> flashed_;
  std::size_t reboots_ = 0;
};

}  // namespace halvane::testing
