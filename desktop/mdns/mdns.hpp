#pragma once
// Discovery of hubs on the local network: the repository of discovered hubs, shared by the
// discovery tasks and the get_servers command, in the order of discovery.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "commons/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/mdns/model.hpp"

namespace hlvn::mdns {

using model::MdnsDevice;

// The discovered-hub list behind a reader/writer lock around a mutual-exclusion lock (always
// taken in that order), and the application handle through which new hubs are announced.
class MdnsRepository {
 public:
  explicit MdnsRepository(std::shared_ptr<app_handle::AppHandle> app);

  // Appends a hub (the caller has checked that it is new).
  void add(MdnsDevice device);
  std::shared_ptr<app_handle::AppHandle> app() const { return app_; }

  friend std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo);

 private:
  struct List {
    std::shared_mutex outer;
    std::mutex inner;
    std::vector<MdnsDevice> devices;
  };
  std::shared_ptr<List> list_ = std::make_shared<List>();
  std::shared_ptr<app_handle::AppHandle> app_;
};

// A copy of the discovered-hub list.
std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo);

// The command: every discovered hub, in discovery order. Never fails.
std::vector<MdnsDevice> get_servers(const MdnsRepository& repo);

}  // namespace hlvn::mdns
