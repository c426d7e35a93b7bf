/*
 * Sends the three firmware requests, upload, flash and reboot, each through the shared call helper
 * and reduced to success or an error. The functions do not chain or wait for one another's effect,
 * so the order is up to the caller.
 */
#include "commons/hhub/rest_firmware.hpp"

#include "commons/base64.hpp"
#include "commons/hhub/url.hpp"
#include "commons/logger/log.hpp"

namespace commons::hhub::rest {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "commons::hhub::rest";

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
Result<std::string> firmware_url(const std::string& base, std::string_view step) {
  return endpoint(base, {"fw", step});
}

Result<std::string> reboot_url(const std::string& base) { return endpoint(base, {"reboot"}); }

}  // namespace

asio::awaitable<Result<void, Error>> upload_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                     std::string base_url, tls::TokenData token, std::string file) {
  // Logged before encoding, so the count is of raw image bytes; Base64 makes 4 characters of every
  // 3.
  logger::debug(kTarget, "uploading {} bytes", file.size());
  body::FirmwareUpload upload{base64::encode(file)};
  file = {};
  // `call` takes the token by reference and the body by pointer; both live in this coroutine's
  // frame, which lasts until the awaited call is finished.
  co_return done(
      co_await call(std::move(client), tls::Method::put, firmware_url(base_url, "upload"), token, &upload, 204));
}

asio::awaitable<Result<void, Error>> flash_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                    std::string base_url, tls::TokenData token) {
  // The typed null pointer selects NoBody, for which `call` leaves out the JSON step.
  co_return done(co_await call(std::move(client), tls::Method::post, firmware_url(base_url, "flash"), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

asio::awaitable<Result<void, Error>> reboot_hub(std::shared_ptr<const tls::HttpsClient> client, std::string base_url,
                                                tls::TokenData token) {
  // Success means the hub answered 204, not that it is running again.
  co_return done(co_await call(std::move(client), tls::Method::post, reboot_url(base_url), token,
                               static_cast<const NoBody*>(nullptr), 204));
}

}  // namespace commons::hhub::rest
