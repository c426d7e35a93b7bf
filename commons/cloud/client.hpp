#pragma once
// The firmware server client: the catalogue of a release group and the download of one firmware
// file. Every request goes to the installation's firmware server URL with the path replaced, over
// a client of its own made by tls::create_client (the trust anchor, the client identity, the
// server certificate checked against the dialled host); no bearer token is sent.
//
//   FirmwareServer server{installation.firmware_url, trust};
//   auto list = co_await fetch_firmware_list(server, FirmwareGroup::Beta);   // GET /api/v1/info/beta
//   auto file = co_await download_firmware(server, "relay-1.2.bin", FirmwareGroup::Beta);
//
// A reply other than 200 or 204 fails with "request failed: <status> <reason>".

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/json/json.hpp"
#include "commons/modules/firmware.hpp"
#include "commons/result.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/trust.hpp"

namespace commons::cloud::client {

using hhub::body::FirmwareGroup;
using modules::firmware::Metadata;

// Where the firmware server is and what the studio shows it.
struct FirmwareServer {
  // "https://<host>[:<port>]"; any path it has is replaced.
  std::string url;
  // None: no client can be made ("no client identity for the firmware server").
  std::optional<tls::TrustMaterial> trust;
  // The longest wait for the next bytes of a reply, at any point of it.
  std::chrono::milliseconds idle_time = tls::kDefaultReadTimeout;
};

// Files larger than this are refused.
inline constexpr std::size_t kMaxFirmwareSize = 32u * 1024 * 1024;
// The largest download reply read: a file of kMaxFirmwareSize in Base64 with room for its record.
inline constexpr std::size_t kMaxDownloadReply = (kMaxFirmwareSize + 2) / 3 * 4 + 64u * 1024;

// The download reply: the whole file in standard Base64 without padding. Read only; other keys
// are passed over.
struct ResponseFirmware {
  std::string data;
};
const json::RecordDesc& json_record(json::Tag<ResponseFirmware>);

// GET the group's catalogue ("/api/v1/info/prod", ".../beta", ".../dev"): 200 a JSON array of Metadata (any element
// that does not read fails the whole list), 204 an empty list.
boost::asio::awaitable<Result<std::vector<Metadata>>> fetch_firmware_list(FirmwareServer server, FirmwareGroup group);

// The download's URL on the server: fails with the URL's own fault before anything is sent.
Result<std::string> download_url(const FirmwareServer& server);

// POST "/api/v1/firmware" with {"fw": filename, "g": group}: 200 the file's bytes (the "data" of
// the reply decoded strictly), 204 none (the server has no such file). The size and SHA-256 of
// each file are logged; a file over kMaxFirmwareSize fails with "firmware file too large: <n>
// bytes, at most 33554432", a reply too long to hold such a file fails while it streams, as soon
// as it passes kMaxDownloadReply, and an empty file fails with "the firmware file is empty". A
// server that sends nothing for the idle time, before or within the body, fails as a silent one.
boost::asio::awaitable<Result<std::optional<std::string>>> download_firmware(FirmwareServer server,
                                                                             std::string filename, FirmwareGroup group);

}  // namespace commons::cloud::client
