/*
 * Keeps the discovered hubs and the lifetime of the discovery tasks. Receivers call `add`, which
 * stores a new hub and emits its event, while readers take a copy under the same locks. Tasks are
 * guarded by a separate mutex: the listener registers each receiver there, and `stop_listener`
 * first ends the listener, then the receivers, so none can be added after the list of receivers is
 * taken.
 */
#include "desktop/mdns/mdns.hpp"

#include <optional>
#include <utility>

#include "commons/logger/log.hpp"
#include "desktop/mdns/events_emitter.hpp"

namespace hlvn::mdns {

struct MdnsRepository::Tasks {
  std::mutex mutex;
  // Once set, it makes `start_receiver` refuse further sockets.
  bool stopped = false;
  std::optional<commons::runtime::JoinHandle<void>> listener;
  // One stop channel per receiver: dropping its sender ends the receiver.
  std::vector<commons::runtime::Sender<std::monostate>> stops;
  // Grows together with `stops` under the mutex, one entry in each per receiver.
  std::vector<commons::runtime::JoinHandle<void>> receivers;
};

MdnsRepository::MdnsRepository(std::shared_ptr<app_handle::AppHandle> app)
    : app_(std::move(app)), tasks_(std::make_shared<Tasks>()) {}

bool MdnsRepository::add(const MdnsDevice& device) const {
  const auto id = model::device_id(device.txt);
  if (!id) return false;
  std::unique_lock outer(list_->outer);
  std::lock_guard inner(list_->inner);
  for (const auto& listed : list_->devices) {
    // Only the device id decides, so a listed hub that announces other data keeps its first entry.
    if (model::device_id(listed.txt) == id) return false;
  }
  if (list_->devices.size() >= kMaxHubs) {
    // The flag limits the warning to one, however many further hubs answer.
    if (!list_->full_logged) {
      list_->full_logged = true;
      commons::logger::warn("hlvn::mdns::listener", "{} hubs discovered; further hubs are not listed", kMaxHubs);
    }
    return false;
  }
  list_->devices.push_back(device);
  // Without an application handle the hub is still listed, only no event is sent.
  if (app_) events_emitter::emit_discovered(*app_, device);
  return true;
}

void MdnsRepository::start_listener(commons::runtime::Executor executor, listener::ListenerOptions options) const {
  // The task gets a copy of the repository, which keeps the shared list and tasks alive while it
  // runs.
  auto handle = commons::runtime::spawn(executor, listener::mdns_listener_task(*this, std::move(options)));
  std::lock_guard lock(tasks_->mutex);
  tasks_->listener.emplace(std::move(handle));
}

bool MdnsRepository::start_receiver(commons::runtime::Executor executor, boost::asio::ip::udp::socket socket,
                                    listener::InterfaceAddress iface, commons::runtime::Duration tick) const {
  std::lock_guard lock(tasks_->mutex);
  // Checked under the same lock that registers the receiver, so a stop comes either before this
  // check or after the receiver can be found.
  if (tasks_->stopped) return false;
  auto [stop_tx, stop_rx] = commons::runtime::channel<std::monostate>(1);
  tasks_->receivers.push_back(commons::runtime::spawn(
      executor, listener::mdns_receiver_task(std::move(socket), std::move(iface), *this, std::move(stop_rx), tick)));
  tasks_->stops.push_back(std::move(stop_tx));
  return true;
}

void MdnsRepository::stop_listener() const {
  std::optional<commons::runtime::JoinHandle<void>> listener;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->stopped = true;
    listener = std::move(tasks_->listener);
    // A moved-from optional still counts as holding a value; the reset makes a second stop find
    // nothing to join.
    tasks_->listener.reset();
  }
  // The listener starts no receiver once it sees the stop; wait until it has seen it.
  if (listener) listener->blocking_join();
  std::vector<commons::runtime::Sender<std::monostate>> stops;
  std::vector<commons::runtime::JoinHandle<void>> receivers;
  {
    std::lock_guard lock(tasks_->mutex);
    stops.swap(tasks_->stops);
    receivers.swap(tasks_->receivers);
  }
  // All senders are dropped before the first join, so the receivers end side by side and no join
  // waits for one that was not told to stop.
  stops.clear();
  for (auto& r : receivers) r.blocking_join();
}

std::vector<MdnsDevice> discovered_servers_snapshot(const MdnsRepository& repo) {
  // Takes the locks in the same order as `add`, outer then inner, so the two cannot deadlock.
  std::shared_lock outer(repo.list_->outer);
  std::lock_guard inner(repo.list_->inner);
  return repo.list_->devices;
}

std::vector<MdnsDevice> get_servers(const MdnsRepository& repo) { return discovered_servers_snapshot(repo); }

}  // namespace hlvn::mdns
