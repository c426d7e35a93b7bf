#pragma once
// Discovery of hubs on the local network: the repository of discovered hubs, shared by the
// discovery tasks and the get_servers command, in the order of discovery.

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "commons/result.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/mdns/model.hpp"

namespace hlvn::mdns {

using model::MdnsDevice;

// At most this many hubs are listed; answers of further hubs are dropped.
inline constexpr std::size_t kMaxHubs = 256;

// The discovered-hub list behind a reader/writer lock around a mutual-exclusion lock (always
// taken in that order), the application handle through which new hubs are announced, and the
// discovery tasks. Copies share all three.
class MdnsRepository {
 public:
  explicit MdnsRepository(std::shared_ptr<app_handle::AppHandle> app);

  // Adds the hub unless a listed hub has the same device id entry, or the list is full; a hub
  // without one is not added. A hub added is announced to the window as the event "mdns" while
  // the list is still held, so events leave in list order. True when the hub was added.
  bool add(const MdnsDevice& device) const;
  std::shared_ptr<app_handle::AppHandle> app() const { return app_; }

  // Starts the discovery listener on `executor` and returns at once.
  void start_listener(commons::runtime::Executor executor, listener::ListenerOptions options) const;
  // Stops the listener and every receiver it started and waits until they have ended (their
  // sockets closed). For the end of the application; not on a runtime worker. Idempotent.
  void stop_listener() const;

  friend std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo);
  friend boost::asio::awaitable<void> listener::mdns_listener_task(MdnsRepository repo,
                                                                   listener::ListenerOptions options);

 private:
  // Starts a receiver for the socket, unless the listener was stopped (then the socket is
  // closed). False when stopped.
  bool start_receiver(commons::runtime::Executor executor, boost::asio::ip::udp::socket socket,
                      listener::InterfaceAddress iface, commons::runtime::Duration tick) const;

  struct List {
    std::shared_mutex outer;
    std::mutex inner;
    std::vector<MdnsDevice> devices;
    bool full_logged = false;
  };
  struct Tasks;
  std::shared_ptr<List> list_ = std::make_shared<List>();
  std::shared_ptr<app_handle::AppHandle> app_;
  std::shared_ptr<Tasks> tasks_;
};

// A copy of the discovered-hub list.
std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo);

// The command: every discovered hub, in discovery order. Never fails.
std::vector<MdnsDevice> get_servers(const MdnsRepository& repo);

}  // namespace hlvn::mdns
